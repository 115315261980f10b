// The decoder on models in the trainer's self-describing layout: header
// reading, label names, template expansion and refusal of damaged files.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "features/feature_index.h"
#include "helpers/packed_model.h"
#include "orvel/tagger.h"

namespace ORVEL {
namespace {

using testing::TrainedModel;

// Id lists end at -1, which is not copied; a null list gives an empty vector.
std::vector<int> list(const int* ids) {
  std::vector<int> out;
  for (; ids && *ids != -1; ++ids) out.push_back(*ids);
  return out;
}

// Two observation columns, two labels; the templates read both columns
// and reach outside the sentence.
TrainedModel twoColumnModel() {
  TrainedModel m;
  m.xsize = 2;
  m.labels = {"N", "V"};
  m.templates = {"U00:%x[0,0]", "U01:%x[-1,0]/%x[0,1]", "U02:%x[-3,1]%x[2,0]",
                 "B"};
  // Each number is the feature's first weight. A unigram feature takes one weight per label, so
  // ids step by 2; B takes one per label pair, here 4.
  m.features = {{"U00:dog", 0},        {"U00:runs", 2},
                {"U01:dog/v", 4},      {"U01:_B-1/n", 6},
                {"U02:_B-3_B+2", 8},   {"U02:_B-2_B+1", 10},
                {"B", 12}};
  // Six unigram features of 2 weights and one B of 4 make 6 * 2 + 4 = 16.
  m.weights.assign(16, 0.0f);
  m.weights[0 + 0] = 1.0f;   // dog -> N
  m.weights[2 + 1] = 1.0f;   // runs -> V
  // A transition weight sits at id + previous * labels + current, so N then V is 12 + 0 * 2 + 1 =
  // 13.
  m.weights[12 + 0 * 2 + 1] = 0.5f;  // N then V
  return m;
}

class TrainedModelTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::makeTempDir("trained"); }
  // The name is the same on every call, so a new model replaces the one written before.
  std::string write(const std::string& bytes) {
    const std::string name = dir_ + "/model";
    testing::writeFile(name, bytes);
    return name;
  }
  std::string dir_;
};

TEST_F(TrainedModelTest, OpensWithLabelsAndTemplates) {
  const std::string name = write(testing::trainedModelBytes(twoColumnModel()));
  std::unique_ptr<Tagger> tagger(createTagger(("-m " + name).c_str()));
  ASSERT_TRUE(tagger) << getTaggerError();
  EXPECT_EQ(2u, tagger->ysize());
  EXPECT_EQ(2u, tagger->xsize());
  EXPECT_EQ(16u, tagger->dsize());
  EXPECT_STREQ("N", tagger->yname(0));
  EXPECT_STREQ("V", tagger->yname(1));
  EXPECT_EQ(nullptr, tagger->yname(2));

  ASSERT_TRUE(tagger->add("dog n"));
  ASSERT_TRUE(tagger->add("runs v"));
  EXPECT_FALSE(tagger->add("lonely"));  // fewer columns than xsize
  ASSERT_TRUE(tagger->parse());
  // N then V collects 1 for dog, 1 for runs and 0.5 for the transition, 2.5 in all, which no other
  // path reaches.
  EXPECT_EQ(0u, tagger->y(0));
  EXPECT_EQ(1u, tagger->y(1));
  EXPECT_STREQ("V", tagger->y2(1));
  // Row 0 builds U00:dog, U01:_B-1/n and U02:_B-3_B+1; row 1 builds
  // U00:runs, U01:dog/v and U02:_B-2_B+2. The model lacks both U02 texts.
  EXPECT_EQ((std::vector<int>{0, 6}), list(tagger->emission_vector(0, 0)));
  EXPECT_EQ((std::vector<int>{2, 4}), list(tagger->emission_vector(1, 1)));
  // The vector holds the feature's first id, 12, not the weight's own index, 13; the cost below is
  // the weight found there.
  EXPECT_EQ(std::vector<int>{12}, list(tagger->prev_transition_vector(1, 1, 0)));
  EXPECT_DOUBLE_EQ(0.5, tagger->prev_transition_cost(1, 1, 0));
}

TEST_F(TrainedModelTest, BoundaryTextsOfTemplates) {
  TrainedModel m = twoColumnModel();
  std::unique_ptr<Tagger> tagger(
      createTagger(("-m " + write(testing::trainedModelBytes(m))).c_str()));
  ASSERT_TRUE(tagger);
  // In a one-row sentence, row -3 reads _B-3 and row +2 reads _B+2.
  ASSERT_TRUE(tagger->add("cat x"));
  ASSERT_TRUE(tagger->parse());
  // Neither U00:cat nor U01:_B-1/x is in the model, so the one id left comes from U02:_B-3_B+2.
  EXPECT_EQ(std::vector<int>{8}, list(tagger->emission_vector(0, 0)));
}

TEST_F(TrainedModelTest, TemplateErrorsNameTheLine) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"U05:%x[0,2]", "template column out of range (xsize=2): U05:%x[0,2]"},
      {"U05:%x[0,]", "invalid template: U05:%x[0,]"},
      {"U05:%x[a,0]", "invalid template: U05:%x[a,0]"},
      {"U05:%x[0,0", "invalid template: U05:%x[0,0"},
      {"U05:a %x[0,0]", "invalid template (blank or tab in it): U05:a %x[0,0]"},
      {"U05:\t%x[0,0]", "invalid template (blank or tab in it): U05:\t%x[0,0]"},
  };
  for (const Case& c : cases) {
    TrainedModel m = twoColumnModel();
    // The other templates stay valid, so the inserted line is the one thing that can cause the
    // refusal.
    m.templates.insert(m.templates.begin(), c.line);
    const std::string name = write(testing::trainedModelBytes(m));
    DecoderFeatureIndex index;
    EXPECT_FALSE(index.open(name.c_str(), nullptr));
    EXPECT_NE(std::string::npos, std::string(index.what()).find(c.message))
        << index.what();
  }
}

TEST_F(TrainedModelTest, TruncatedFilesAreRefused) {
  const std::string bytes = testing::trainedModelBytes(twoColumnModel());
  // Tries each proper prefix, from the empty file to one byte short; the full length is left out
  // because that model opens.
  for (size_t length = 0; length < bytes.size(); ++length) {
    const std::string name = write(bytes.substr(0, length));
    DecoderFeatureIndex index;
    ASSERT_FALSE(index.open(name.c_str(), nullptr)) << length;
    const std::string what = index.what();
    // The second message leaves room for a file that cannot be mapped at all, as happens with a
    // length of zero.
    EXPECT_TRUE(what.find("model file is broken: " + name) !=
                    std::string::npos ||
                what.find("CreateFileMapping() failed") != std::string::npos)
        << length << ": " << what;
  }
}

// Corrupted headers and blocks: refused, or opened and used without any
// read outside the file (the sanitizer build checks the reads).
TEST_F(TrainedModelTest, CorruptedFilesNeverCrash) {
  const std::string good = testing::trainedModelBytes(twoColumnModel());
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  int opened = 0;
  for (int round = 0; round < 3000; ++round) {
    // Start from the intact bytes each round, or the damage would pile up and soon nothing would
    // open.
    std::string bytes = good;
    const int changes = 1 + rng() % 4;
    for (int k = 0; k < changes; ++k) {
      // Odd rounds hit the first 48 bytes, where the header lies; even rounds hit any byte of the
      // file.
      const size_t at = round % 2 ? rng() % 48 : rng() % bytes.size();
      bytes[at] = static_cast<char>(rng());
    }
    // Every seventh round also changes the length, to anything from 0 to 7 bytes more than the
    // original, padding with x when it grows.
    if (round % 7 == 0) bytes.resize(rng() % (bytes.size() + 8), 'x');
    const std::string name = write(bytes);
    Tagger* tagger = createTagger(("-v 2 -m " + name).c_str());
    if (!tagger) continue;
    ++opened;
    // Results are ignored because a damaged column count may refuse some rows or all of them;
    // parse must succeed on whatever was accepted.
    for (const char* row : {"dog n", "runs v", "x y z"}) tagger->add(row);
    EXPECT_TRUE(tagger->parse());
    for (size_t i = 0; i < tagger->size(); ++i) tagger->yname(tagger->y(i));
    delete tagger;
  }
  // If every round were refused, the parsing above would never have run and the test would prove
  // little.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace ORVEL
