// The per-sentence routines of training: gradient, error count and the
// perceptron difference.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "helpers/training_corpus.h"

namespace ORVEL {
namespace {

using testing::TrainingCorpus;

// Labels a, b, c get the indexes 0, 1, 2.
const char kCorpus[] = "x a\ny b\nz a\n\nz c\nx b\n\ny a\nx a\ny c\nz b\n";

// Sums the sentence objectives at the current weights. Since gradient() adds into its buffer, the
// buffer is zeroed here once per pass, not once per sentence.
double objective(TrainingCorpus& corpus, std::vector<double>* gradient) {
  gradient->assign(corpus.index().size(), 0.0);
  double f = 0.0;
  for (TaggerImpl* t : corpus.taggers()) f += t->gradient(gradient->data());
  return f;
}

void randomWeights(TrainingCorpus& corpus, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (double& w : corpus.weights()) w = uniform(random);
}

TEST(GradientTest, AgreesWithFiniteDifferences) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(kCorpus)) << corpus.error();
  randomWeights(corpus, 7);
  std::vector<double> g, scratch;
  objective(corpus, &g);
  std::vector<double>& w = corpus.weights();
  const double h = 1e-5;
  for (size_t k = 0; k < w.size(); ++k) {
    // Central difference: each weight is nudged by h both ways. Restoring the saved value, rather
    // than adding h back, keeps rounding from drifting into later weights. The nudged passes write
    // to scratch because objective() clears its buffer and g must survive the loop.
    const double saved = w[k];
    w[k] = saved + h;
    const double up = objective(corpus, &scratch);
    w[k] = saved - h;
    const double down = objective(corpus, &scratch);
    w[k] = saved;
    EXPECT_NEAR((up - down) / (2 * h), g[k], 1e-6) << "weight " << k;
  }
}

// Z minus the answer's score, with Z summed over every label sequence.
TEST(GradientTest, ReturnsNegativeLogLikelihoodOfTheAnswer) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load("x a\ny b\nz c\n")) << corpus.error();
  randomWeights(corpus, 3);
  TaggerImpl* t = corpus.taggers()[0];
  std::vector<double> g(corpus.index().size(), 0.0);
  const double nll = t->gradient(g.data());
  const size_t L = t->ysize();
  // Unnormalised log score of one labelling: three rows give three emission costs and two
  // transition costs, as row 0 has no predecessor.
  auto score = [&](const std::vector<size_t>& y) {
    double s = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
      s += t->emission_cost(i, y[i]);
      if (i > 0) s += t->prev_transition_cost(i, y[i], y[i - 1]);
    }
    return s;
  };
  // Brute force over 3 * 3 * 3 = 27 labellings, cheap enough to stand as an independent reference
  // for Z.
  double sum = 0.0;
  for (size_t a = 0; a < L; ++a)
    for (size_t b = 0; b < L; ++b)
      for (size_t c = 0; c < L; ++c) sum += std::exp(score({a, b, c}));
  EXPECT_NEAR(std::log(sum), t->Z(), 1e-9);
  EXPECT_NEAR(std::log(sum) - score({0, 1, 2}), nll, 1e-9);
  // The answer is one of 27 positive terms in the sum, so its probability stays below 1.
  EXPECT_GT(nll, 0.0);
}

TEST(GradientTest, OneRowSentenceLeavesBigramWeightsAlone) {
  TrainingCorpus corpus;
  // The second sentence only brings in label b, which makes 2 * 2 = 4 bigram weights; its gradient
  // is never taken.
  ASSERT_TRUE(corpus.load("x a\n\ny b\nz a\n")) << corpus.error();
  randomWeights(corpus, 5);
  std::vector<double> g(corpus.index().size(), 0.0);
  corpus.taggers()[0]->gradient(g.data());
  const int b = corpus.index().dictionary().at("B").first;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0.0, g[b + k]);
  // Per unigram feature of the row: marginals sum to 1, the answer takes 1.
  const int* f = corpus.taggers()[0]->emission_vector(0, 0);
  ASSERT_NE(-1, *f);
  for (; *f != -1; ++f) {
    // With a marginal of 0.6 for label 0, the pair would be 0.6 - 1 = -0.4 and 0.4.
    EXPECT_NEAR(0.0, g[*f] + g[*f + 1], 1e-12);
    EXPECT_LT(g[*f], 0.0);  // the answer is label 0
  }
}

TEST(GradientTest, EmptySentenceAddsNothing) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load("x a\n")) << corpus.error();
  TaggerImpl empty;
  empty.openForTraining(&corpus.index());
  // A non-zero fill shows up a stray clear as well as a stray addition.
  std::vector<double> g(corpus.index().size(), 0.5);
  EXPECT_EQ(0.0, empty.gradient(g.data()));
  EXPECT_EQ(0.0, empty.perceptronDelta(g.data()));
  EXPECT_EQ(0u, empty.countErrors());
  for (double v : g) EXPECT_EQ(0.5, v);
}

TEST(GradientTest, CountErrorsSeesTheViterbiOfTheCurrentWeights) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load("x a\ny b\nz a\n")) << corpus.error();
  TaggerImpl* t = corpus.taggers()[0];
  std::vector<double> g(corpus.index().size(), 0.0);
  t->gradient(g.data());
  EXPECT_EQ(1u, t->countErrors());  // all weights 0: every row gets a
  // Only the middle row reads y, and the transitions still weigh 0, so 3 against 0 turns that row
  // to b and leaves the others at a.
  corpus.weights()[corpus.position("U02:y", 1)] = 3.0;
  t->gradient(g.data());
  EXPECT_EQ(0u, t->countErrors());
}

class PerceptronDeltaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sentence "w c" makes c a third label, so the first sentence can be decoded wrongly as c.
    // A failed load returns before t_ is set, and the test body is then not run.
    ASSERT_TRUE(corpus_.load("x a\ny b\nz a\n\nw c\n")) << corpus_.error();
    t_ = corpus_.taggers()[0];
  }
  void favour(const char* feature, size_t y) {
    corpus_.weights()[corpus_.position(feature, y)] = 5.0;
  }
  TrainingCorpus corpus_;
  TaggerImpl* t_ = nullptr;
};

TEST_F(PerceptronDeltaTest, CorrectSentenceChangesNothing) {
  favour("U02:x", 0);
  favour("U02:y", 1);
  favour("U02:z", 0);
  std::vector<double> d(corpus_.index().size(), 0.25);
  EXPECT_EQ(0.0, t_->perceptronDelta(d.data()));
  EXPECT_EQ(0u, t_->countErrors());
  for (double v : d) EXPECT_EQ(0.25, v);
}

TEST_F(PerceptronDeltaTest, WrongMiddleRowChangesOnlyItsFeaturesAndBigrams) {
  favour("U02:x", 0);
  favour("U02:y", 2);  // decoded as c instead of b
  favour("U02:z", 0);
  std::vector<double> d(corpus_.index().size(), 0.0);
  // The decoded a c a scores 5 + 5 + 5 = 15 and the answer a b a scores 5 + 0 + 5 = 10; the return
  // value is the gap.
  EXPECT_DOUBLE_EQ(5.0, t_->perceptronDelta(d.data()));
  EXPECT_EQ(1u, t_->countErrors());
  ASSERT_EQ(2u, t_->result(1));

  std::map<size_t, double> expected;
  // Rows 0 and 2 are decoded right, so only row 1's unigram features move: up for label 1, down
  // for label 2.
  for (const int* f = t_->emission_vector(1, 0); *f != -1; ++f) {
    expected[*f + 1] += 1.0;
    expected[*f + 2] -= 1.0;
  }
  const size_t b = corpus_.index().dictionary().at("B").first;
  const size_t L = 3;
  // Bigram weights lie at b + previous * L + current, so a -> b is b + 1 and c -> a is b + 6.
  expected[b + 0 * L + 1] += 1.0;  // a -> b, answer
  expected[b + 1 * L + 0] += 1.0;  // b -> a
  expected[b + 0 * L + 2] -= 1.0;  // a -> c, result
  expected[b + 2 * L + 0] -= 1.0;  // c -> a
  // Walks the whole buffer, so a change to any weight not listed above fails too.
  for (size_t k = 0; k < d.size(); ++k) {
    const auto it = expected.find(k);
    EXPECT_EQ(it == expected.end() ? 0.0 : it->second, d[k]) << k;
  }
}

}  // namespace
}  // namespace ORVEL
