// The probability-domain gradient against the log-domain lattice it
// replaces: objective, gradient, Viterbi labels and every lattice accessor,
// on a hand-made corpus and on a slice of the msra training file; and the
// fall-back for costs the probability domain cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/training_corpus.h"
#include "training/dense_lattice.h"
#include "training/encoder.h"
#include "training/gradient_grid.h"
#include "training/lbfgs.h"

namespace ORVEL {
namespace {

using testing::TrainingCorpus;

// Three labels, sentences of one to six rows, repeated contexts, so that
// unigram and bigram features both occur several times.
const char kCorpus[] =
    "x a\ny b\nz a\nw c\nx b\ny a\n\n"
    "z c\n\n"
    "x b\nz a\n\n"
    "y a\nx a\ny c\nz b\n\n"
    "w c\nw c\nx a\n";

// The first `count` sentences of the msra training file, or "" when the
// corpus is not there.
std::string msraSlice(size_t count) {
  return testing::corpusSlice("msra/train.bio", 0, count);
}

void randomWeights(TrainingCorpus& corpus, double scale, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-scale, scale);
  for (double& w : corpus.weights()) w = uniform(random);
}

// The progress lines of trainCRF, which goes to standard output.
std::vector<std::string> trainQuietly(TrainingCorpus& corpus, size_t maxitr,
                                      unsigned short threads,
                                      float C = 1.0f, bool l1 = false) {
  std::ostringstream progress;
  std::streambuf* old = std::cout.rdbuf(progress.rdbuf());
  const std::ios::fmtflags flags = std::cout.flags();
  const std::streamsize precision = std::cout.precision();
  std::cout.setf(std::ios::fixed, std::ios::floatfield);
  std::cout.precision(5);
  const bool trained =
      trainCRF(corpus.taggers(), &corpus.index(), corpus.weights().data(),
               maxitr, C, 0.0001, 20, threads, l1);
  std::cout.rdbuf(old);
  std::cout.flags(flags);
  std::cout.precision(precision);
  EXPECT_TRUE(trained);
  std::vector<std::string> lines;
  std::istringstream is(progress.str());
  for (std::string line; std::getline(is, line);) lines.push_back(line);
  return lines;
}

struct Evaluation {
  double objective = 0.0;
  std::vector<double> gradient;
  std::vector<std::vector<size_t> > labels;
  std::vector<double> costs;
  size_t scaled = 0;  // sentences that took the probability domain
};

// Objective and gradient summed over the corpus the way one worker sums
// them, by the fast path or by the log-domain lattice.
Evaluation evaluate(TrainingCorpus& corpus, bool fast) {
  Evaluation e;
  e.gradient.assign(corpus.index().size(), 0.0);
  for (TaggerImpl* t : corpus.taggers()) {
    e.objective += fast ? t->gradient(e.gradient.data())
                        : t->gradientOverLattice(e.gradient.data());
    if (fast && t->lastGradientScaled()) ++e.scaled;
    std::vector<size_t> labels;
    for (size_t i = 0; i < t->size(); ++i) labels.push_back(t->result(i));
    e.labels.push_back(labels);
    e.costs.push_back(t->cost());
  }
  return e;
}

// Sentences of one worker share its lattice pool: a sentence's lattice is
// made again before its records are read.
void remakeLattice(TrainingCorpus& corpus, TaggerImpl* t) {
  std::vector<double> scratch(corpus.index().size(), 0.0);
  t->gradientOverLattice(scratch.data());
}

// The answers' feature counts at every weight position: the observed part
// of the gradient, which is expected minus observed counts.
std::vector<double> observedCounts(TrainingCorpus& corpus) {
  std::vector<double> counts(corpus.index().size(), 0.0);
  const size_t L = corpus.index().ysize();
  for (TaggerImpl* t : corpus.taggers()) {
    remakeLattice(corpus, t);
    for (size_t i = 0; i < t->size(); ++i) {
      const size_t a = t->answer(i);
      for (const int* f = t->emission_vector(i, a); *f != -1; ++f)
        counts[*f + a] += 1.0;
      if (i == 0) continue;
      const size_t left = t->answer(i - 1);
      for (const int* f = t->prev_transition_vector(i, a, left); *f != -1;
           ++f)
        counts[*f + left * L + a] += 1.0;
    }
  }
  return counts;
}

// Relative errors of the fast objective and gradient: the objective's, the
// gradient's as a vector, and each entry's relative to the size of the
// terms it sums (expected plus observed counts). An entry alone can be far
// smaller than its terms, when the expected count nearly matches the
// observed one; it then carries the rounding of the terms, in either
// computation.
void expectAgreement(TrainingCorpus& corpus, const Evaluation& fast,
                     const Evaluation& slow, double tolerance) {
  EXPECT_LE(std::fabs(fast.objective - slow.objective),
            tolerance * std::fabs(slow.objective));
  ASSERT_EQ(slow.gradient.size(), fast.gradient.size());
  const std::vector<double> observed = observedCounts(corpus);
  double diff2 = 0.0, norm2 = 0.0, worst = 0.0;
  size_t worst_at = 0;
  for (size_t k = 0; k < slow.gradient.size(); ++k) {
    const double d = std::fabs(fast.gradient[k] - slow.gradient[k]);
    diff2 += d * d;
    norm2 += slow.gradient[k] * slow.gradient[k];
    const double terms = (slow.gradient[k] + observed[k]) + observed[k];
    if (d > worst * terms) {
      worst = d / terms;
      worst_at = k;
    }
  }
  EXPECT_LE(worst, tolerance) << "weight " << worst_at << ": "
                              << fast.gradient[worst_at] << " vs "
                              << slow.gradient[worst_at];
  EXPECT_LE(std::sqrt(diff2), tolerance * std::sqrt(norm2));
  // Viterbi runs on identical costs with identical sums: equal labels.
  EXPECT_EQ(slow.labels, fast.labels);
  EXPECT_EQ(slow.costs, fast.costs);
}

// The objective and gradient by the log-domain recursions in extended
// precision, from the lattice's costs.
std::vector<long double> extendedGradient(TrainingCorpus& corpus,
                                          long double* objective) {
  const size_t L = corpus.index().ysize();
  std::vector<long double> g(corpus.index().size(), 0.0L);
  auto logSum = [](long double a, long double b) {
    const long double m = a > b ? a : b;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
  };
  *objective = 0.0L;
  for (TaggerImpl* t : corpus.taggers()) {
    remakeLattice(corpus, t);
    const size_t n = t->size();
    std::vector<long double> alpha(n * L), beta(n * L);
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < L; ++j) {
        long double sum = 0.0L;
        for (size_t k = 0; i > 0 && k < L; ++k) {
          const long double term =
              alpha[(i - 1) * L + k] + t->prev_transition_cost(i, j, k);
          sum = k == 0 ? term : logSum(sum, term);
        }
        alpha[i * L + j] = sum + t->emission_cost(i, j);
      }
    }
    for (size_t i = n; i-- > 0;) {
      for (size_t j = 0; j < L; ++j) {
        long double sum = 0.0L;
        for (size_t k = 0; i + 1 < n && k < L; ++k) {
          const long double term =
              beta[(i + 1) * L + k] + t->next_transition_cost(i, j, k);
          sum = k == 0 ? term : logSum(sum, term);
        }
        beta[i * L + j] = sum + t->emission_cost(i, j);
      }
    }
    long double z = beta[0];
    for (size_t j = 1; j < L; ++j) z = logSum(z, beta[j]);
    long double score = 0.0L;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < L; ++j) {
        const long double p = std::exp(alpha[i * L + j] + beta[i * L + j] -
                                       t->emission_cost(i, j) - z);
        for (const int* f = t->emission_vector(i, j); *f != -1; ++f)
          g[*f + j] += p;
        for (size_t k = 0; i > 0 && k < L; ++k) {
          const long double q =
              std::exp(t->prev_transition_cost(i, j, k) +
                       alpha[(i - 1) * L + k] + beta[i * L + j] - z);
          for (const int* f = t->prev_transition_vector(i, j, k); *f != -1;
               ++f)
            g[*f + k * L + j] += q;
        }
      }
      const size_t a = t->answer(i);
      for (const int* f = t->emission_vector(i, a); *f != -1; ++f)
        g[*f + a] -= 1.0L;
      score += t->emission_cost(i, a);
      if (i == 0) continue;
      const size_t left = t->answer(i - 1);
      for (const int* f = t->prev_transition_vector(i, a, left); *f != -1;
           ++f)
        g[*f + left * L + a] -= 1.0L;
      score += t->prev_transition_cost(i, a, left);
    }
    *objective += z - score;
  }
  return g;
}

double normwiseError(const std::vector<double>& g,
                     const std::vector<long double>& exact) {
  long double diff = 0.0L, norm = 0.0L;
  for (size_t k = 0; k < g.size(); ++k) {
    diff += (g[k] - exact[k]) * (g[k] - exact[k]);
    norm += exact[k] * exact[k];
  }
  return static_cast<double>(std::sqrt(diff / norm));
}

TEST(ScaledGradientTest, AgreesWithTheLatticeOnAHandMadeCorpus) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  for (double scale : {0.0, 0.5, 3.0, 20.0}) {
    SCOPED_TRACE(scale);
    randomWeights(corpus, scale, 11);
    const Evaluation slow = evaluate(corpus, false);
    const Evaluation fast = evaluate(corpus, true);
    EXPECT_EQ(corpus.taggers().size(), fast.scaled);
    expectAgreement(corpus, fast, slow, 1e-12);
  }
}

// Sentences of one to eight rows over a small alphabet with `labels`
// labels drawn at random, so that every label occurs.
std::string randomLabelCorpus(size_t labels, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (size_t s = 0; s < 40; ++s) {
    const size_t rows = 1 + random() % 8;
    for (size_t r = 0; r < rows; ++r) {
      text += static_cast<char>('a' + random() % 6);
      text += " L" + std::to_string(random() % labels) + "\n";
    }
    text += "\n";
  }
  return text;
}

// Restores the dense lattice's choice of steps when a test ends.
struct WideSteps {
  explicit WideSteps(bool wide) : old(DenseLattice::setWideSteps(wide)) {}
  ~WideSteps() { DenseLattice::setWideSteps(old); }
  bool old;
};

// The dense lattice from single-precision weights, two-wide and
// four-wide, gives the labels of the tagger on the corpus's weights
// rounded to single precision.
void expectFloatViterbiIsTheTaggers(TrainingCorpus& corpus) {
  const size_t L = corpus.index().ysize();
  std::vector<float> floats(corpus.weights().begin(), corpus.weights().end());
  corpus.index().float_weights_ = floats.data();
  DenseLattice lattice;
  std::vector<unsigned short> labels;
  const FeatureCache& cache = corpus.index().feature_cache();
  for (TaggerImpl* t : corpus.taggers()) {
    const size_t n = t->size();
    t->buildNodeLattice(n);
    t->viterbiOverTransitions();
    const int* const* unigrams = cache.data() + t->feature_id();
    lattice.setCosts(unigrams, unigrams + n, n, L, floats.data(),
                     corpus.index().cost_factor_);
    for (bool wide : {false, true}) {
      WideSteps steps(wide);
      labels.assign(n, 0);
      lattice.viterbi(labels.data());
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(t->result(i), labels[i]) << i << (wide ? " wide" : "");
    }
  }
  corpus.index().float_weights_ = nullptr;
}

// The label counts whose loops are compiled for their size, and one on
// either side of the three larger: the same sums as the lattice's, the same
// Viterbi labels, in double and single precision; and the two-wide and
// four-wide steps agree bit for bit.
TEST(ScaledGradientTest, AgreesWithTheLatticeForEveryLabelCount) {
  for (size_t labels : {7u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u}) {
    SCOPED_TRACE(std::to_string(labels) + " labels");
    TrainingCorpus corpus;
    ASSERT_TRUE(corpus.load(randomLabelCorpus(labels, 3))) << corpus.error();
    const size_t L = corpus.index().ysize();
    ASSERT_EQ(labels, L);
    for (double scale : {0.5, 3.0}) {
      SCOPED_TRACE(scale);
      randomWeights(corpus, scale, 17);
      const Evaluation slow = evaluate(corpus, false);
      Evaluation plain;
      {
        WideSteps steps(false);
        plain = evaluate(corpus, true);
      }
      const Evaluation fast = evaluate(corpus, true);
      EXPECT_EQ(corpus.taggers().size(), fast.scaled);
      expectAgreement(corpus, fast, slow, 1e-12);
      EXPECT_EQ(plain.objective, fast.objective);
      EXPECT_EQ(plain.gradient, fast.gradient);
      EXPECT_EQ(plain.labels, fast.labels);
      expectFloatViterbiIsTheTaggers(corpus);
    }
  }
}

// Weights near the end of a training run and random ones of several
// sizes, on the benchmark's data and feature set.
TEST(ScaledGradientTest, AgreesWithTheLatticeOnTheMsraCorpus) {
  const std::string slice = msraSlice(400);
  if (slice.empty()) GTEST_SKIP() << "no msra corpus in " ORVEL_CORPUS_DIR;
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(slice, 1, 1)) << corpus.error();
  ASSERT_EQ(400u, corpus.taggers().size());

  for (double scale : {0.1, 1.0, 5.0}) {
    SCOPED_TRACE(scale);
    randomWeights(corpus, scale, 5);
    const Evaluation slow = evaluate(corpus, false);
    const Evaluation fast = evaluate(corpus, true);
    EXPECT_EQ(corpus.taggers().size(), fast.scaled);
    expectAgreement(corpus, fast, slow, 1e-9);
  }

  std::fill(corpus.weights().begin(), corpus.weights().end(), 0.0);
  trainQuietly(corpus, 40, 1);
  const Evaluation slow = evaluate(corpus, false);
  const Evaluation fast = evaluate(corpus, true);
  EXPECT_EQ(corpus.taggers().size(), fast.scaled);
  expectAgreement(corpus, fast, slow, 1e-9);

  // Near the optimum the gradient is small beside the counts it sums, and
  // what difference there is comes from the log domain's rounding: against
  // sums in extended precision the scaled gradient is the closer one.
  long double objective = 0.0L;
  const std::vector<long double> exact = extendedGradient(corpus, &objective);
  EXPECT_LE(std::fabs(fast.objective - objective), 1e-12 * objective);
  EXPECT_LE(normwiseError(fast.gradient, exact), 1e-12);
  EXPECT_LE(normwiseError(fast.gradient, exact),
            normwiseError(slow.gradient, exact));
}

// The training loop as it stands without workers or scaling: one pass of
// the log-domain gradient over the sentences in order, its contributions
// on the trainer's grid, the regulariser summed weight by weight, the same
// progress line and stopping rules.
std::vector<std::string> latticeLoop(TrainingCorpus& corpus, size_t maxitr,
                                     double C, double eta) {
  GradientSink grid;
  grid.shift = gradientGridShift(
      featureIncidences(corpus.taggers(), corpus.index().feature_cache()));
  const size_t n = corpus.index().size();
  double* w = corpus.weights().data();
  size_t tokens = 0;
  for (const TaggerImpl* t : corpus.taggers()) tokens += t->size();
  LBFGS lbfgs;
  double old_obj = 1e37;
  int converge = 0;
  std::vector<std::string> lines;
  for (size_t itr = 0; itr < maxitr; ++itr) {
    std::vector<double> g(n, 0.0);
    double obj = 0.0;
    int terr = 0, serr = 0;
    for (TaggerImpl* t : corpus.taggers()) {
      grid.head = g.data();
      obj += t->gradientOverLattice(grid);
      const int e = static_cast<int>(t->countErrors());
      terr += e;
      if (e != 0) ++serr;
    }
    for (size_t i = 0; i < n; ++i) {
      obj += w[i] * w[i] / (2.0 * C);
      g[i] += w[i] / C;
    }
    const double diff = itr == 0 ? 1.0 : std::fabs(old_obj - obj) / old_obj;
    std::ostringstream line;
    line.setf(std::ios::fixed, std::ios::floatfield);
    line.precision(5);
    line << "iter=" << itr << " terr=" << terr / static_cast<double>(tokens)
         << " serr="
         << serr / static_cast<double>(corpus.taggers().size())
         << " act=" << n << " obj=" << obj << " diff=" << diff;
    lines.push_back(line.str());
    old_obj = obj;
    converge = diff < eta ? converge + 1 : 0;
    if (converge == 3) break;
    if (lbfgs.optimize(n, w, obj, g.data(), false, C) <= 0) break;
  }
  return lines;
}

// Each progress line of the training loop, at every thread count, prints
// what the plain loop prints.
void expectSameProgress(const std::string& text, size_t maxitr, float C,
                        unsigned short threads) {
  SCOPED_TRACE(threads);
  TrainingCorpus plain, trained;
  ASSERT_TRUE(plain.load(text)) << plain.error();
  ASSERT_TRUE(trained.load(text, threads)) << trained.error();
  const std::vector<std::string> expected =
      latticeLoop(plain, maxitr, static_cast<double>(C), 0.0001);
  const std::vector<std::string> lines =
      trainQuietly(trained, maxitr, threads, C);
  EXPECT_EQ(expected, lines);
}

TEST(ScaledGradientTest, ProgressLinesMatchThePlainLoop) {
  // A weak regulariser: the small corpus then takes some 20 iterations.
  for (unsigned short threads : {1, 2, 3})
    expectSameProgress(kCorpus, 200, 50.0f, threads);
  const std::string slice = msraSlice(150);
  if (slice.empty()) return;
  for (unsigned short threads : {1, 4})
    expectSameProgress(slice, 25, 1.0f, threads);
}

// A worker's gradient with the weights from a split on shared (added
// under their stripes' locks, unigram rows gathered or one by one): put
// back together, it is the all-own gradient on the same grid, bit for
// bit, by both the probability-domain and the log-domain paths, with one
// bigram feature ("B") and with several (B00, B01) on either side of the
// split.
TEST(ScaledGradientTest, SharedWeightsSumWhatOwnWeightsSum) {
  const struct {
    const char* name;
    const char* templates;
  } sets[] = {{"B", "U00:%x[0,0]\nU01:%x[-1,0]/%x[0,0]\nB\n"},
              {"B00 B01", "U00:%x[0,0]\nB00:%x[0,0]\nB01:%x[-1,0]\n"}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.name);
    TrainingCorpus corpus;
    ASSERT_TRUE(corpus.load(kCorpus, 1, 1, 1, set.templates))
        << corpus.error();
    randomWeights(corpus, 1.0, 3);
    const size_t n = corpus.index().size();
    GradientSink own;
    own.shift = gradientGridShift(
        featureIncidences(corpus.taggers(), corpus.index().feature_cache()));
    std::vector<size_t> splits = {0, n};
    for (unsigned short threads : {3, 5, 9})
      splits.push_back(sharedSplit(corpus.taggers(),
                                   corpus.index().feature_cache(), n,
                                   threads));
    for (bool lattice : {false, true}) {
      std::vector<double> expected(n, 0.0);
      own.head = expected.data();
      double objective = 0.0;
      for (TaggerImpl* t : corpus.taggers())
        objective += lattice ? t->gradientOverLattice(own) : t->gradient(own);
      for (size_t split : splits)
        for (bool gathered : {false, true}) {
          SCOPED_TRACE(std::string(lattice ? "log domain" : "scaled") +
                       (gathered ? ", rows gathered" : "") + " split " +
                       std::to_string(split) + " of " + std::to_string(n));
          std::vector<double> head(n, 0.0), tail(n, 0.0);
          SharedWeights shared(tail.data(), split, n);
          SharedRows rows(&shared, corpus.index().ysize());
          GradientSink sink = own;
          sink.head = head.data();
          sink.split = split;
          sink.shared = &shared;
          if (gathered) sink.rows = &rows;
          double o = 0.0;
          for (TaggerImpl* t : corpus.taggers())
            o += lattice ? t->gradientOverLattice(sink) : t->gradient(sink);
          rows.flush();
          EXPECT_EQ(objective, o);
          std::vector<double> together(n);
          for (size_t i = 0; i < n; ++i)
            together[i] = i < split ? head[i] : tail[i];
          EXPECT_TRUE(expected == together);
          for (size_t i = split; i < n; ++i) EXPECT_EQ(0.0, head[i]) << i;
          for (size_t i = 0; i < split; ++i) EXPECT_EQ(0.0, tail[i]) << i;
        }
    }
  }
}

// The weights after a few iterations, bit for bit, whatever the number of
// workers the sentences are shared among (both L2 and L1: the objective and
// the gradient are the same; so is every step taken from them).
TEST(ScaledGradientTest, WeightsAreTheSameBitForBitForEveryThreadCount) {
  std::string text = msraSlice(400);
  if (text.empty()) text = kCorpus;
  for (bool l1 : {false, true}) {
    SCOPED_TRACE(l1 ? "L1" : "L2");
    std::vector<double> first;
    for (unsigned short threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      TrainingCorpus corpus;
      ASSERT_TRUE(corpus.load(text, threads)) << corpus.error();
      trainQuietly(corpus, 30, threads, 1.0f, l1);
      if (first.empty())
        first = corpus.weights();
      else
        EXPECT_TRUE(first == corpus.weights());
    }
  }
}

// Everything a caller can read of a sentence's lattice after a gradient.
struct LatticeView {
  std::vector<double> values;
  std::vector<std::vector<int> > lists;
  bool operator==(const LatticeView& o) const {
    return values == o.values && lists == o.lists;
  }
};

std::vector<int> listOf(const int* f) {
  std::vector<int> ids;
  for (; f && *f != -1; ++f) ids.push_back(*f);
  return ids;
}

LatticeView view(const TaggerImpl& t) {
  LatticeView v;
  const size_t n = t.size(), L = t.ysize();
  v.values.push_back(t.Z());
  v.values.push_back(t.prob());
  v.values.push_back(t.cost());
  for (size_t i = 0; i < n; ++i) {
    v.values.push_back(static_cast<double>(t.result(i)));
    v.values.push_back(t.prob(i));
    for (size_t j = 0; j < L; ++j) {
      v.values.push_back(t.alpha(i, j));
      v.values.push_back(t.beta(i, j));
      v.values.push_back(t.emission_cost(i, j));
      v.values.push_back(t.best_cost(i, j));
      v.values.push_back(t.prob(i, j));
      v.lists.push_back(listOf(t.emission_vector(i, j)));
      for (size_t k = 0; k < L; ++k) {
        if (i + 1 < n) {
          v.values.push_back(t.next_transition_cost(i, j, k));
          v.lists.push_back(listOf(t.next_transition_vector(i, j, k)));
        }
        if (i > 0) {
          v.values.push_back(t.prev_transition_cost(i, j, k));
          v.lists.push_back(listOf(t.prev_transition_vector(i, j, k)));
        }
      }
    }
  }
  return v;
}

TEST(ScaledGradientTest, AccessorsReadWhatTheLatticeGradientLeaves) {
  TrainingCorpus corpus;
  // Two workers: sentences of one worker share a pool, so a lattice built
  // on demand must come from the sentence's own lists.
  ASSERT_TRUE(corpus.load(kCorpus, 2)) << corpus.error();
  randomWeights(corpus, 1.5, 3);
  std::vector<double> g(corpus.index().size(), 0.0);
  std::vector<LatticeView> slow, fast;
  for (TaggerImpl* t : corpus.taggers()) {
    t->gradientOverLattice(g.data());
    slow.push_back(view(*t));
  }
  // All sentences first, then the accessors: each rebuild finds the pools
  // overwritten by the sentences after it.
  for (TaggerImpl* t : corpus.taggers()) {
    t->gradient(g.data());
    ASSERT_TRUE(t->lastGradientScaled());
  }
  for (TaggerImpl* t : corpus.taggers()) fast.push_back(view(*t));
  ASSERT_EQ(slow.size(), fast.size());
  for (size_t s = 0; s < slow.size(); ++s)
    EXPECT_TRUE(slow[s] == fast[s]) << "sentence " << s;
}

// Costs beyond what exp() can take in the probability domain: the
// sentence goes through the log-domain lattice and gives its numbers
// exactly; the other sentences still take the fast path.
TEST(ScaledGradientTest, LargeCostsFallBackToTheLogDomain) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  randomWeights(corpus, 1.0, 9);
  // Only the one-row sentence "z c" has boundaries on both sides of a row.
  const long big = corpus.position("U09:_B-1/_B+1", 2);
  ASSERT_GE(big, 0);
  for (double w : {400.0, -2000.0, 1e6}) {
    SCOPED_TRACE(w);
    corpus.weights()[big] = w;
    std::vector<double> g_slow(corpus.index().size(), 0.0);
    std::vector<double> g_fast(corpus.index().size(), 0.0);
    TaggerImpl* t = corpus.taggers()[1];
    const double slow = t->gradientOverLattice(g_slow.data());
    const double fast = t->gradient(g_fast.data());
    EXPECT_FALSE(t->lastGradientScaled());
    EXPECT_TRUE(std::isfinite(fast));
    EXPECT_EQ(slow, fast);
    EXPECT_EQ(g_slow, g_fast);
    // A sentence without the feature keeps the fast path.
    corpus.taggers()[2]->gradient(g_fast.data());
    EXPECT_TRUE(corpus.taggers()[2]->lastGradientScaled());
  }
  // Within the bound the same sentence is scaled again, and exponentials
  // of such size still agree.
  corpus.weights()[big] = 250.0;
  std::vector<double> g_slow(corpus.index().size(), 0.0);
  std::vector<double> g_fast(corpus.index().size(), 0.0);
  TaggerImpl* t = corpus.taggers()[1];
  const double slow = t->gradientOverLattice(g_slow.data());
  const double fast = t->gradient(g_fast.data());
  EXPECT_TRUE(t->lastGradientScaled());
  EXPECT_NEAR(slow, fast, 1e-12 * std::fabs(slow));
  for (size_t k = 0; k < g_slow.size(); ++k)
    EXPECT_NEAR(g_slow[k], g_fast[k], 1e-12) << k;
}

TEST(ScaledGradientTest, NonFiniteWeightFallsBack) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load("x a\ny b\n")) << corpus.error();
  corpus.weights()[corpus.position("U02:y", 0)] = std::nan("");
  std::vector<double> g(corpus.index().size(), 0.0);
  corpus.taggers()[0]->gradient(g.data());
  EXPECT_FALSE(corpus.taggers()[0]->lastGradientScaled());
}

// The held-out tagging's decoder: the dense lattice from single-precision
// weights gives the labels of the tagger on a model's float weights (the
// tagging tool), for any label count.
TEST(ScaledGradientTest, SinglePrecisionViterbiIsTheTaggers) {
  const std::string slice = msraSlice(60);
  for (const std::string& text : {std::string(kCorpus), slice}) {
    if (text.empty()) continue;
    TrainingCorpus corpus;
    ASSERT_TRUE(corpus.load(text)) << corpus.error();
    const size_t L = corpus.index().ysize();
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(L) + " labels, seed " + std::to_string(seed));
      randomWeights(corpus, 2.0, seed);
      expectFloatViterbiIsTheTaggers(corpus);
    }
  }
}

}  // namespace
}  // namespace ORVEL
