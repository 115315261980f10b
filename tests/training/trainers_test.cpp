// The CRF training loop on worker threads and MIRA training, on tiny
// corpora made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/training_corpus.h"
#include "training/encoder.h"

namespace ORVEL {
namespace {

using testing::TrainingCorpus;

// Names, places and other characters, each labelled by its context as
// much as by itself, so that the bigram weights matter.
const char kCorpus[] =
    "W B-PER\nang I-PER\nsaw O\nBei B-LOC\njing I-LOC\n\n"
    "Li B-PER\nwent O\nto O\nShang B-LOC\nhai I-LOC\n\n"
    "Bei B-LOC\njing I-LOC\nsaw O\nLi B-PER\nang I-PER\n\n"
    "to O\nW B-PER\nent I-PER\n\n"
    "Shang B-LOC\nhai I-LOC\nwent O\nto O\nBei B-LOC\n\n"
    "saw O\nLi B-PER\n";

// Output of the training loops in the learner's number format.
class CaptureOutput {
 public:
  CaptureOutput()
      : old_(std::cout.rdbuf(text_.rdbuf())),
        flags_(std::cout.flags()),
        precision_(std::cout.precision()) {
    std::cout.setf(std::ios::fixed, std::ios::floatfield);
    std::cout.precision(5);
  }
  ~CaptureOutput() {
    std::cout.rdbuf(old_);
    std::cout.flags(flags_);
    std::cout.precision(precision_);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream is(text_.str());
    for (std::string line; std::getline(is, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
  std::ios::fmtflags flags_;
  std::streamsize precision_;
};

// Beyond two workers the weights that each keeps for itself end where the
// shared ones begin, on a feature's first weight, and take half a total's
// worth of memory together however many workers there are (-p -1 reads
// as 65,535).
TEST(TrainCRFTest, WorkersOwnWeightsTakeHalfATotalWhateverTheThreadCount) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  const size_t n = corpus.index().size();
  const size_t L = corpus.index().ysize();
  // Every feature's first weight and its width.
  std::vector<size_t> width(n + 1, 0);
  for (TaggerImpl* t : corpus.taggers()) {
    const int* const* lists =
        corpus.index().feature_cache().data() + t->feature_id();
    for (size_t k = 0; k + 1 < 2 * t->size(); ++k)
      for (const int* f = lists[k]; *f != -1; ++f)
        width[*f] = k < t->size() ? L : L * L;
  }
  for (unsigned threads : {1u, 2u, 3u, 4u, 8u, 64u, 65535u}) {
    SCOPED_TRACE(threads);
    const size_t split = sharedSplit(corpus.taggers(),
                                     corpus.index().feature_cache(), n,
                                     static_cast<unsigned short>(threads));
    if (threads <= 2) {
      EXPECT_EQ(n, split);
      continue;
    }
    ASSERT_LE(split, n);
    EXPECT_TRUE(split == n || width[split] != 0) << split;
    const size_t own = split * (threads - 1);
    EXPECT_GE(2 * own, n);
    // The first feature past the bound, so no wider than the widest.
    EXPECT_LE(2 * own, n + 2 * (threads - 1) * L * L);
    for (size_t at = 0; at < split; ++at)
      EXPECT_LE(at + width[at], split) << "feature at " << at;
  }
}

// Decodes every sentence with the current weights; the tokens wrong.
unsigned int trainingErrors(TrainingCorpus& corpus) {
  std::vector<double> scratch(corpus.index().size(), 0.0);
  unsigned int errors = 0;
  for (TaggerImpl* t : corpus.taggers()) {
    t->perceptronDelta(scratch.data());
    errors += t->countErrors();
  }
  return errors;
}

bool trainCRFOn(TrainingCorpus& corpus, size_t maxitr, float C,
                unsigned short threads, bool orthant) {
  return trainCRF(corpus.taggers(), &corpus.index(), corpus.weights().data(),
                  maxitr, C, 0.0001, 20, threads, orthant);
}

TEST(TrainCRFTest, LearnsTinyCorpusToZeroErrors) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  ASSERT_GT(trainingErrors(corpus), 0u);
  CaptureOutput out;
  EXPECT_TRUE(trainCRFOn(corpus, 200, 10.0f, 1, false));
  EXPECT_EQ(0u, trainingErrors(corpus));
  const std::vector<std::string> lines = out.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), 200u);
  EXPECT_NE(std::string::npos, lines.back().find(" terr=0.00000 serr=0.00000"))
      << lines.back();
}

TEST(TrainCRFTest, FirstLineOfZeroWeights) {
  // Two labels, five tokens, three answered with label 0 (a).
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load("x a\ny b\nx a\n\ny b\nx a\n")) << corpus.error();
  CaptureOutput out;
  trainCRFOn(corpus, 1, 1.0f, 1, false);
  // Every sequence scores 0: the objective is 5 log 2, Viterbi says a.
  const std::string act = std::to_string(corpus.index().size());
  ASSERT_EQ(1u, out.lines().size());
  EXPECT_EQ("iter=0 terr=0.40000 serr=1.00000 act=" + act +
                " obj=3.46574 diff=1.00000",
            out.lines()[0]);
}

TEST(TrainCRFTest, L1CountsNonZeroWeightsAsActive) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  CaptureOutput out;
  trainCRFOn(corpus, 15, 1.0f, 1, true);
  const std::vector<std::string> lines = out.lines();
  ASSERT_EQ(15u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" act=0 "));
  const size_t nonzero = static_cast<size_t>(
      std::count_if(corpus.weights().begin(), corpus.weights().end(),
                    [](double w) { return w != 0.0; }));
  EXPECT_GT(nonzero, 0u);
  EXPECT_LT(nonzero, corpus.weights().size());
}

// The L1 objective of a corpus at its current weights: the loss summed
// over the sentences plus sum |w| / C; `g` receives the loss gradient.
double l1Objective(TrainingCorpus& corpus, double C, std::vector<double>* g) {
  double f = corpus.loss(g);
  for (double w : corpus.weights()) f += std::fabs(w) / C;
  return f;
}

// The L1 optimum by cyclic coordinate descent, independent of the
// optimiser: each weight in turn goes to the zero of its subgradient,
// found by bisection on the loss slope, until a sweep moves nothing.
void coordinateOptimum(TrainingCorpus& corpus, double C) {
  std::vector<double>& w = corpus.weights();
  std::vector<double> g;
  const double band = 1.0 / C;
  for (int sweep = 0; sweep < 1000; ++sweep) {
    double moved = 0.0;
    for (size_t i = 0; i < w.size(); ++i) {
      const double old = w[i];
      auto slope = [&](double v) {
        w[i] = v;
        l1Objective(corpus, C, &g);
        return g[i];
      };
      const double at_zero = slope(0.0);
      double v = 0.0;
      if (std::fabs(at_zero) > band) {
        // The optimum lies on the side the slope at 0 points away from,
        // where the subgradient is the loss slope plus or minus the band.
        const double side = at_zero > 0.0 ? -1.0 : 1.0;
        // Along that side the subgradient, turned to rise from below zero.
        auto h = [&](double t) { return side * slope(side * t) + band; };
        double lo = 0.0, hi = 1.0;
        while (h(hi) < 0.0) hi *= 2.0;
        for (int k = 0; k < 80; ++k) {
          const double mid = 0.5 * (lo + hi);
          (h(mid) < 0.0 ? lo : hi) = mid;
        }
        v = side * 0.5 * (lo + hi);
      }
      w[i] = v;
      moved = std::max(moved, std::fabs(v - old));
    }
    if (moved < 1e-10) break;
  }
}

// Two labels over three words; some weights are worth their L1 price at
// C = 1 and some are not.
const char kTwoLabelCorpus[] =
    "x a\ny b\nz a\n\n"
    "y b\nx a\n\n"
    "z b\nz a\nx a\n\n"
    "y a\ny b\n\n"
    "x b\ny b\nz a\n\n"
    "x a\n";
const char kTwoLabelTemplates[] = "U00:%x[0,0]\nB\n";

TEST(TrainCRFTest, L1ReachesTheOptimumOfACoordinateMethod) {
  const double C = 1.0;
  TrainingCorpus reference;
  ASSERT_TRUE(reference.load(kTwoLabelCorpus, 1, 1, 1, kTwoLabelTemplates))
      << reference.error();
  coordinateOptimum(reference, C);
  std::vector<double> g;
  const double optimum = l1Objective(reference, C, &g);
  // The loss sees a unigram feature's weights only through the difference
  // of its two labels' weights, so the optimal weights are not unique (any
  // split of the difference with the same |sum| costs the same); the
  // objective and the differences are.
  const char* const features[] = {"U00:x", "U00:y", "U00:z"};
  auto difference = [](TrainingCorpus& c, const char* feature) {
    return c.weights()[c.position(feature, 0)] -
           c.weights()[c.position(feature, 1)];
  };
  std::vector<double> want;
  size_t zeros = 0;
  for (const char* f : features) {
    ASSERT_GE(reference.position(f, 0), 0) << f;
    want.push_back(difference(reference, f));
    if (std::fabs(want.back()) < 1e-12) ++zeros;
  }
  // Only a test of sparsity when the optimum has zeros and non-zeros.
  ASSERT_GT(zeros, 0u);
  ASSERT_LT(zeros, want.size());

  for (unsigned short threads : {1, 3}) {
    SCOPED_TRACE(threads);
    TrainingCorpus corpus;
    ASSERT_TRUE(corpus.load(kTwoLabelCorpus, threads, 1, 1, kTwoLabelTemplates))
        << corpus.error();
    CaptureOutput out;
    EXPECT_TRUE(trainCRF(corpus.taggers(), &corpus.index(),
                         corpus.weights().data(), 1000, static_cast<float>(C),
                         1e-12, 20, threads, true));
    EXPECT_LT(out.lines().size(), 1000u);
    EXPECT_NEAR(optimum, l1Objective(corpus, C, &g), 1e-9 * optimum);
    for (size_t k = 0; k < want.size(); ++k) {
      const char* f = features[k];
      if (std::fabs(want[k]) < 1e-12) {
        // Not worth its price: both weights exactly 0.
        EXPECT_EQ(0.0, corpus.weights()[corpus.position(f, 0)]) << f;
        EXPECT_EQ(0.0, corpus.weights()[corpus.position(f, 1)]) << f;
      } else {
        EXPECT_NEAR(want[k], difference(corpus, f), 1e-5) << f;
      }
    }
  }
}

TEST(TrainCRFTest, ZeroIterationsPrintNothingAndKeepZeroWeights) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  CaptureOutput out;
  EXPECT_TRUE(trainCRFOn(corpus, 0, 1.0f, 2, false));
  EXPECT_TRUE(out.lines().empty());
  for (double w : corpus.weights()) EXPECT_EQ(0.0, w);
}

// Each weight of `b` within `relative` of `a`'s (absolute below 1).
void expectSameWeights(TrainingCorpus& a, TrainingCorpus& b,
                       double relative) {
  ASSERT_EQ(a.weights().size(), b.weights().size());
  for (size_t k = 0; k < a.weights().size(); ++k)
    EXPECT_NEAR(a.weights()[k], b.weights()[k],
                relative * std::max(1.0, std::fabs(a.weights()[k])))
        << k;
}

TEST(TrainCRFTest, OneAndThreeThreadsGiveTheSameWeights) {
  TrainingCorpus one, three;
  ASSERT_TRUE(one.load(kCorpus, 1)) << one.error();
  ASSERT_TRUE(three.load(kCorpus, 3)) << three.error();
  ASSERT_EQ(one.weights().size(), three.weights().size());
  CaptureOutput out;
  EXPECT_TRUE(trainCRFOn(one, 30, 4.0f, 1, false));
  EXPECT_TRUE(trainCRFOn(three, 30, 4.0f, 3, false));
  expectSameWeights(one, three, 1e-7);
}

TEST(TrainCRFTest, ThreadsBeyondTheSentencesContributeNothing) {
  // Six sentences: six and nine workers sum the same terms in the same
  // order, the extra workers adding zeros.
  TrainingCorpus six, nine;
  ASSERT_TRUE(six.load(kCorpus, 6)) << six.error();
  ASSERT_TRUE(nine.load(kCorpus, 9)) << nine.error();
  ASSERT_EQ(6u, six.taggers().size());
  CaptureOutput out;
  EXPECT_TRUE(trainCRFOn(six, 10, 1.0f, 6, false));
  EXPECT_TRUE(trainCRFOn(nine, 10, 1.0f, 9, false));
  EXPECT_EQ(six.weights(), nine.weights());
}

// Transition costs beyond the probability domain's bound send every
// sentence of more than one row through the log-domain lattice, whose
// nodes come from per-worker pools: several workers must still sum what
// one does (and, under the thread sanitizer, share no pool).
TEST(TrainCRFTest, LogDomainSentencesOnSeveralWorkersMatchOneWorker) {
  TrainingCorpus one, three;
  ASSERT_TRUE(one.load(kCorpus, 1)) << one.error();
  ASSERT_TRUE(three.load(kCorpus, 3)) << three.error();
  for (TrainingCorpus* corpus : {&one, &three}) {
    const long base = corpus->position("B", 0);
    ASSERT_GE(base, 0);
    const size_t L = corpus->index().ysize();
    for (size_t k = 0; k < L * L; ++k)
      corpus->weights()[base + k] = k % 2 ? 400.0 : -400.0;
  }
  std::vector<double> scratch(one.index().size(), 0.0);
  for (TaggerImpl* t : one.taggers()) {
    t->gradient(scratch.data());
    if (t->size() > 1) {
      EXPECT_FALSE(t->lastGradientScaled());
    }
  }
  CaptureOutput out;
  EXPECT_TRUE(trainCRFOn(one, 5, 4.0f, 1, false));
  EXPECT_TRUE(trainCRFOn(three, 5, 4.0f, 3, false));
  expectSameWeights(one, three, 1e-9);
}

bool refuseSecondWorker(CRFEncoderThread* worker) {
  return worker->member != 1 && worker->start();
}

TEST(TrainCRFTest, WorkerThatCannotStartFailsTraining) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus, 3)) << corpus.error();
  setWorkerStart(refuseSecondWorker);
  ::testing::internal::CaptureStderr();
  CaptureOutput out;
  const bool trained = trainCRFOn(corpus, 10, 1.0f, 3, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  setWorkerStart(nullptr);
  EXPECT_FALSE(trained);
  EXPECT_EQ("cannot start worker thread 1 of 3\n", err);
  EXPECT_TRUE(out.lines().empty());
  for (double w : corpus.weights()) EXPECT_EQ(0.0, w);
}

TEST(TrainCRFTest, NothingToTrainIsRefused) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  std::vector<TaggerImpl*> none;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(trainCRF(none, &corpus.index(), corpus.weights().data(), 10,
                        1.0f, 0.0001, 20, 1, false));
  EXPECT_FALSE(trainCRF(corpus.taggers(), &corpus.index(),
                        corpus.weights().data(), 10, 1.0f, 0.0001, 20, 0,
                        false));
  EXPECT_EQ("nothing to train: 0 sentences, " +
                std::to_string(corpus.index().size()) +
                " weights, 1 threads\n"
                "nothing to train: 6 sentences, " +
                std::to_string(corpus.index().size()) + " weights, 0 threads\n",
            ::testing::internal::GetCapturedStderr());
}

bool trainMIRAOn(TrainingCorpus& corpus, size_t maxitr, float C,
                 unsigned short shrinking_size) {
  return trainMIRA(corpus.taggers(), &corpus.index(), corpus.weights().data(),
                   maxitr, C, 0.0001, shrinking_size, 1);
}

TEST(TrainMIRATest, LearnsTinyCorpusToZeroErrorsAndStops) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  CaptureOutput out;
  EXPECT_TRUE(trainMIRAOn(corpus, 100, 1.0f, 20));
  EXPECT_EQ(0u, trainingErrors(corpus));
  const std::vector<std::string> lines = out.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LT(lines.size(), 100u);
  // Two passes in a row without violation end the training.
  for (size_t k = lines.size() - 2; k < lines.size(); ++k)
    EXPECT_NE(std::string::npos, lines[k].find(" kkt=0.00000")) << lines[k];
  EXPECT_EQ(0u, lines[0].find("iter=0 terr="));
  EXPECT_NE(std::string::npos, lines[0].find(" act=6 uact="));
}

TEST(TrainMIRATest, StableSentencesAreShrunkAway) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  CaptureOutput out;
  trainMIRAOn(corpus, 100, 1.0f, 1);
  // With shrinking size 1 a sentence decoded right sits out the next
  // pass, so some pass visits fewer than all six.
  bool fewer = false;
  for (const std::string& line : out.lines())
    fewer = fewer || line.find(" act=6 ") == std::string::npos;
  EXPECT_TRUE(fewer);
}

TEST(TrainMIRATest, ZeroIterationsKeepZeroWeights) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  CaptureOutput out;
  EXPECT_TRUE(trainMIRAOn(corpus, 0, 1.0f, 20));
  EXPECT_TRUE(out.lines().empty());
  for (double w : corpus.weights()) EXPECT_EQ(0.0, w);
}

// A one-row sentence whose features are all rarer than the threshold is
// decoded wrong with no feature difference to move along: its update is
// skipped, so it neither takes an (infinite) step cut down to C nor counts
// as bound, and the weights stay finite.
TEST(TrainMIRATest, SentenceWithoutFeatureDifferenceIsSkipped) {
  std::string train;
  for (int k = 0; k < 4; ++k) train += "x a\nx a\nx a\n\n";
  train += "z b\n";
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(train, 1, 1, 6)) << corpus.error();
  ASSERT_GT(corpus.index().size(), 0u);
  TaggerImpl* lone = corpus.taggers().back();
  ASSERT_EQ(1u, lone->size());
  ASSERT_EQ(-1, corpus.index().feature_cache()[lone->feature_id()][0]);
  CaptureOutput out;
  EXPECT_TRUE(trainMIRAOn(corpus, 50, 1.0f, 20));
  for (double w : corpus.weights()) EXPECT_TRUE(std::isfinite(w));
  const std::vector<std::string> lines = out.lines();
  EXPECT_EQ(2u, lines.size());
  for (const std::string& line : lines) {
    EXPECT_NE(std::string::npos, line.find(" serr=0.20000 act=5 uact=0 "))
        << line;
    EXPECT_NE(std::string::npos, line.find(" kkt=0.00000")) << line;
  }
}

}  // namespace
}  // namespace ORVEL
