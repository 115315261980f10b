/*
 * Tests n-best decoding at two levels: the Agenda, a heap of element pointers that yields the
 * smallest fx first, and whole taggers opened on small models whose weights make the expected
 * sequences easy to work out. A tagger takes rows by add, then parse, then next until it returns
 * false; a successful next puts another sequence behind y(), cost() and prob(). Costs are negated
 * scores, so the best sequence has the lowest cost.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

using testing::PackedModel;
using QueueElement = TaggerImpl::QueueElement;

// Pop order (as positions in `fx`) of entries pushed in the given order.
std::vector<int> popOrder(const std::vector<double>& fx) {
  // Sized once and never grown: the agenda holds pointers into it, and a popped pointer minus
  // data() is the position pushed.
  std::vector<QueueElement> entries(fx.size());
  TaggerImpl::Agenda agenda;
  for (size_t i = 0; i < fx.size(); ++i) {
    entries[i] = QueueElement{nullptr, nullptr, fx[i], 0.0};
    agenda.push(&entries[i]);
  }
  std::vector<int> order;
  while (!agenda.empty())
    order.push_back(static_cast<int>(agenda.pop() - entries.data()));
  return order;
}

// With four equal entries the heap is 0, 1, 2, 3. Popping 0 lifts its right child 2, and 3 moves
// into the place of 2; so 2 leaves next, then 1, then 3.
TEST(Agenda, TiesComeOutInTheOrderOfTheHeapSteps) {
  struct Case {
    std::vector<double> fx;
    std::vector<int> order;
  };
  // The orders were traced by hand through push and pop: on a tie the hole
  // takes the right child, so equal entries do not leave in push order.
  const Case cases[] = {
      {{3.0, 1.0, 2.0}, {1, 2, 0}},
      {{1.0, 1.0, 1.0, 1.0}, {0, 2, 1, 3}},
      {{1.0, 0.0, 1.0, 0.0}, {1, 3, 0, 2}},
      {{5.0}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.order, popOrder(c.fx));
}

TEST(Agenda, YieldsTheSmallestFirst) {
  std::vector<double> fx;
  // Gives whole numbers from 0 to 22, each eight or nine times, so the order is checked with many
  // ties.
  for (int i = 0; i < 200; ++i) fx.push_back(std::fmod(i * 37.0, 23.0));
  double last = -1.0;
  for (int k : popOrder(fx)) {
    EXPECT_LE(last, fx[k]);
    last = fx[k];
  }
  TaggerImpl::Agenda empty;
  EXPECT_EQ(nullptr, empty.pop());
}

class NbestTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::makeTempDir("nbest"); }
  // The tagger is a local of the test body, so it is already destroyed when its model's directory
  // goes.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A msra tagger (19 labels) over `model`.
  std::unique_ptr<Tagger> open(const PackedModel& model,
                               const std::string& options = "-n 1") {
    const std::string name = dir_ + "/model-msra3ne";
    EXPECT_TRUE(testing::writePackedModel(name, model));
    Tagger* t = createTagger(("-m " + name + " " + options).c_str());
    // ASSERT cannot be used in a function that returns a value, so a failed open comes back as
    // null and the callers assert on it.
    EXPECT_NE(nullptr, t) << getTaggerError();
    return std::unique_ptr<Tagger>(t);
  }

  // Row feature "a" with the given weights for labels 0, 1, ...; the other
  // labels get -10 so they rank last.
  static PackedModel oneRowModel(const std::vector<float>& weights) {
    PackedModel model;
    model.features = {{"U02:a", 0}};
    for (size_t j = 0; j < 19; ++j)
      model.weights[j] = j < weights.size() ? weights[j] : -10.0f;
    return model;
  }

  std::string dir_;
};

TEST_F(NbestTest, OneRowInScoreOrder) {
  auto tagger = open(oneRowModel({1.0f, 3.0f, 2.0f}));
  ASSERT_TRUE(tagger);
  TaggerImpl* impl = static_cast<TaggerImpl*>(tagger.get());
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  const struct {
    size_t label;
    double cost;
  } expected[] = {{1, -3.0}, {2, -2.0}, {0, -1.0}};
  for (const auto& e : expected) {
    ASSERT_TRUE(tagger->next());
    EXPECT_EQ(e.label, tagger->y(0));
    EXPECT_DOUBLE_EQ(e.cost, impl->cost());
  }
  // Labels 3 to 18 all weigh -10 and tie at cost 10. Their order is left open; 16 distinct labels
  // show that none is missing.
  std::set<size_t> rest;
  while (tagger->next()) {
    EXPECT_DOUBLE_EQ(10.0, impl->cost());
    rest.insert(tagger->y(0));
  }
  EXPECT_EQ(16u, rest.size());
  EXPECT_FALSE(tagger->next());
}

// Labels 3 and 5 share the top weight 2.0, so both come out at cost -2 before any other, and the
// first matches the cost that parse reported.
TEST_F(NbestTest, EqualScoresFollowEachOther) {
  auto tagger = open(oneRowModel({-10.f, -10.f, -10.f, 2.0f, -10.f, 2.0f}));
  ASSERT_TRUE(tagger);
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  const double viterbi_cost = static_cast<TaggerImpl*>(tagger.get())->cost();
  ASSERT_TRUE(tagger->next());
  EXPECT_EQ(3u, tagger->y(0));
  EXPECT_DOUBLE_EQ(viterbi_cost,
                   static_cast<TaggerImpl*>(tagger.get())->cost());
  ASSERT_TRUE(tagger->next());
  EXPECT_EQ(5u, tagger->y(0));
  EXPECT_DOUBLE_EQ(-2.0, static_cast<TaggerImpl*>(tagger.get())->cost());
}

// Every sequence of a two-row sentence comes out once, best first, with
// its true score and probability.
TEST_F(NbestTest, TwoRowsEnumerateEverySequenceInOrder) {
  PackedModel model;
  model.features = {{"U02:a", 0}, {"U02:b", 19}, {"B", 38}};
  for (size_t j = 0; j < 19; ++j) {
    model.weights[j] = 0.1f * j;
    model.weights[19 + j] = 0.05f * (18 - j);
  }
  // The matrix of label pairs starts at 38, after two blocks of 19 weights. These two cells make
  // the score of a pair more than the sum of its rows.
  model.weights[38 + 5 * 19 + 7] = 0.5f;
  model.weights[38 + 18 * 19 + 1] = -0.25f;
  auto tagger = open(model);
  ASSERT_TRUE(tagger);
  TaggerImpl* impl = static_cast<TaggerImpl*>(tagger.get());
  tagger->add("a");
  tagger->add("b");
  ASSERT_TRUE(tagger->parse());
  // Copied before the loop, because next() replaces the labels that y() returns. The first
  // sequence enumerated must be this one.
  const size_t best0 = tagger->y(0), best1 = tagger->y(1);

  std::set<std::pair<size_t, size_t>> seen;
  double previous = -1e300, total = 0.0;
  while (tagger->next()) {
    const size_t l0 = tagger->y(0), l1 = tagger->y(1);
    if (seen.empty()) {
      EXPECT_EQ(best0, l0);
      EXPECT_EQ(best1, l1);
    }
    EXPECT_TRUE(seen.insert({l0, l1}).second);
    const double score = tagger->emission_cost(0, l0) +
                         tagger->prev_transition_cost(1, l1, l0) +
                         tagger->emission_cost(1, l1);
    EXPECT_NEAR(-score, impl->cost(), 1e-9);
    // The tolerance lets sequences of equal score differ by rounding in their sums.
    EXPECT_LE(previous, impl->cost() + 1e-9);
    previous = impl->cost();
    total += tagger->prob();
  }
  // No pair was seen twice, so 361 pairs are all there are, and their probabilities must add up to
  // 1.
  EXPECT_EQ(19u * 19u, seen.size());
  EXPECT_NEAR(1.0, total, 1e-9);
}

TEST_F(NbestTest, NothingToEnumerateWithoutAPreparedSearch) {
  auto tagger = open(oneRowModel({1.0f}));
  ASSERT_TRUE(tagger);
  EXPECT_FALSE(tagger->next());  // before any parse

  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  tagger->clear();
  EXPECT_FALSE(tagger->next());  // the lattice it was prepared for is gone

  ASSERT_TRUE(tagger->parse());  // empty sentence: no lattice
  EXPECT_FALSE(tagger->next());

  // A plain parse after an n-best one leaves the old queue behind.
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  // From here parse prepares no enumeration, so next() must return false although the parse before
  // left sequences unread. The labels are those of the new parse: label 0 weighs 1 against -10 for
  // the rest.
  tagger->set_nbest(0);
  tagger->clear();
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  EXPECT_FALSE(tagger->next());
  EXPECT_EQ(0u, tagger->y(0));
}

// Two steps reach label 2, the second best. Parsing the same row again must go back to label 1
// instead of going on to label 0.
TEST_F(NbestTest, ReparseRestartsTheEnumeration) {
  auto tagger = open(oneRowModel({1.0f, 3.0f, 2.0f}));
  ASSERT_TRUE(tagger);
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  ASSERT_TRUE(tagger->next());
  ASSERT_TRUE(tagger->next());
  EXPECT_EQ(2u, tagger->y(0));
  ASSERT_TRUE(tagger->parse());
  ASSERT_TRUE(tagger->next());
  EXPECT_EQ(1u, tagger->y(0));
}

TEST_F(NbestTest, LongSentenceBestFirstMatchesViterbi) {
  PackedModel model;
  model.features = {{"U02:a", 0}, {"U02:b", 19}, {"B", 38}};
  // One label per row stands out by more than any two transitions give,
  // so the best sequence is unique.
  for (size_t j = 0; j < 19; ++j) {
    model.weights[j] = 0.1f * j;
    model.weights[19 + j] = 0.1f * (18 - j);
  }
  // Label 4 now has 2.0 on an "a" row, where the next best is label 18 with 1.8; on a "b" row
  // label 9 leads label 0 by the same 0.2. The largest pair weight is 0.0001 * 352 = 0.0352, so
  // the two transitions around a row can give at most about 0.07.
  model.weights[4] = 2.0f;
  model.weights[19 + 9] = 2.0f;
  for (size_t k = 0; k < 19 * 19; k += 11) model.weights[38 + k] = 0.0001f * k;
  auto tagger = open(model, "-n 3");
  ASSERT_TRUE(tagger);
  for (int i = 0; i < 40; ++i) tagger->add(i % 3 ? "a" : "b");
  ASSERT_TRUE(tagger->parse());
  std::vector<size_t> viterbi;
  for (size_t i = 0; i < tagger->size(); ++i) viterbi.push_back(tagger->y(i));
  const double best = static_cast<TaggerImpl*>(tagger.get())->cost();
  ASSERT_TRUE(tagger->next());
  EXPECT_NEAR(best, static_cast<TaggerImpl*>(tagger.get())->cost(), 1e-9);
  for (size_t i = 0; i < tagger->size(); ++i)
    EXPECT_EQ(viterbi[i], tagger->y(i)) << "row " << i;
  ASSERT_TRUE(tagger->next());
  // The second sequence may not cost less than the best, apart from rounding.
  EXPECT_LE(best, static_cast<TaggerImpl*>(tagger.get())->cost() + 1e-9);
}

}  // namespace
}  // namespace ORVEL
