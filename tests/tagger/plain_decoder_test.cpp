// Plain decoding (no records) against the record lattice: the same labels,
// the same costs, and the same accessor values once the records are asked
// for, over label counts around the groups of four and weights with many
// ties.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "tagger/plain_decoder.h"

namespace ORVEL {
namespace {

using testing::TrainedModel;

const char* const kAlphabet[] = {"a", "b", "c", "d", "e", "f"};

// How the weights are drawn: from a few values (ties), from a continuum,
// or from signed zeros, halves and the largest magnitude a sound model
// holds, so that a row's own cost swamps the sums it is added to.
enum WeightKind { kTies, kContinuum, kZerosAndHuge };

// Unigram features of the current and previous token; one bigram list
// for every pair, or with pair_texts one per token text (the pairs of a
// sentence then have lists of their own).
TrainedModel randomModel(size_t labels, WeightKind kind, bool pair_texts, std::mt19937* rng) {
  TrainedModel m;
  for (size_t y = 0; y < labels; ++y) m.labels.push_back("L" + std::to_string(y));
  m.templates = {"U00:%x[0,0]", "U01:%x[-1,0]", pair_texts ? "B02:%x[0,0]" : "B"};
  int id = 0;
  for (const char* prefix : {"U00:", "U01:"}) {
    for (const char* c : kAlphabet) {
      m.features[std::string(prefix) + c] = id;
      id += static_cast<int>(labels);
    }
  }
  m.features["U01:_B-1"] = id;
  id += static_cast<int>(labels);
  // One letter has no pair feature: its pairs' lists are empty.
  for (const char* c : kAlphabet) {
    if (!pair_texts && c != kAlphabet[0]) break;
    if (pair_texts && c == kAlphabet[5]) break;
    m.features[pair_texts ? std::string("B02:") + c : std::string("B")] = id;
    id += static_cast<int>(labels * labels);
  }
  std::uniform_int_distribution<int> step(-2, 2);
  std::uniform_real_distribution<float> real(-3.0f, 3.0f);
  const float kExtremes[] = {0.0f, -0.0f, 0.5f, -0.5f, 1e30f, -1e30f};
  std::uniform_int_distribution<size_t> extreme(0, 5);
  m.weights.resize(static_cast<size_t>(id));
  for (float& w : m.weights) {
    w = kind == kTies        ? 0.5f * step(*rng)
        : kind == kContinuum ? real(*rng)
                             : kExtremes[extreme(*rng)];
  }
  return m;
}

class PlainDecoderTest : public ::testing::TestWithParam<ViterbiKind> {
 protected:
  void SetUp() override {
    if (!useViterbiKind(GetParam())) GTEST_SKIP() << "not on this processor";
  }
  void TearDown() override {
    if (!useViterbiKind(kViterbiAvx2)) useViterbiKind(kViterbiGeneric);
  }
};

INSTANTIATE_TEST_SUITE_P(EveryStep, PlainDecoderTest,
                         ::testing::Values(kViterbiGeneric, kViterbiAvx2));

TEST_P(PlainDecoderTest, SameLabelsCostsAndRecordsAsTheLattice) {
  const std::string dir = testing::makeTempDir("plain");
  std::mt19937 rng(18);
  for (size_t labels : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 14u, 16u, 19u, 20u, 21u, 24u, 25u}) {
    for (const WeightKind kind : {kTies, kContinuum, kZerosAndHuge}) {
      for (const bool pair_texts : {false, true}) {
        const std::string name = dir + "/model";
        testing::writeFile(name, testing::trainedModelBytes(
                                     randomModel(labels, kind, pair_texts, &rng)));
        std::unique_ptr<Tagger> plain(createTagger(("-m " + name).c_str()));
        std::unique_ptr<Tagger> records(createTagger(("-m " + name + " -v 1").c_str()));
        ASSERT_TRUE(plain && records) << getTaggerError();
        std::uniform_int_distribution<size_t> length(1, 40);
        std::uniform_int_distribution<size_t> letter(0, 5);
        for (int sentence = 0; sentence < 30; ++sentence) {
          // The pair matrix kept between sentences must follow the factor.
          if (sentence % 10 == 9) {
            const float factor = 0.5f + static_cast<float>(sentence % 3);
            plain->set_cost_factor(factor);
            records->set_cost_factor(factor);
          }
          plain->clear();
          records->clear();
          const size_t n = length(rng);
          for (size_t i = 0; i < n; ++i) {
            const char* c = kAlphabet[letter(rng)];
            plain->add(c);
            records->add(c);
          }
          ASSERT_TRUE(plain->parse());
          ASSERT_TRUE(records->parse());
          SCOPED_TRACE(::testing::Message() << labels << " labels, weights " << kind
                                          << ", pair texts " << pair_texts
                                          << ", sentence " << sentence);
          // Labels and the path's cost before any record exists.
          for (size_t i = 0; i < n; ++i) ASSERT_EQ(records->y(i), plain->y(i));
          const double plain_prob = plain->prob();
          // The records made on demand hold the lattice's costs and Viterbi
          // scores, bit for bit.
          for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < labels; ++j) {
              ASSERT_EQ(records->emission_cost(i, j), plain->emission_cost(i, j));
              ASSERT_EQ(records->best_cost(i, j), plain->best_cost(i, j));
              if (i > 0) {
                ASSERT_EQ(records->prev_transition_cost(i, j, labels - 1),
                          plain->prev_transition_cost(i, j, labels - 1));
              }
            }
          }
          EXPECT_EQ(plain_prob, plain->prob());
          for (size_t i = 0; i < n; ++i) ASSERT_EQ(records->y(i), plain->y(i));
          // prob() is exp(-cost - Z), with Z = 0 on the plain path; the cost
          // is the best score of the path's last node.
          EXPECT_EQ(std::exp(records->best_cost(n - 1, records->y(n - 1))),
                    plain_prob);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ORVEL
