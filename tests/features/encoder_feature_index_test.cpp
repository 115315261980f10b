/*
 * Opens an index on small template and training files, registers features by name and checks the
 * ids they get. Labels come from the last training column; a U feature takes one id per label and
 * a B feature one per pair of labels. Further tests cover shrink, which drops rare features and
 * renumbers the cached id lists, restoreDictionaryOrder, which moves weights along with their ids,
 * and the messages of a failed open.
 */
#include "features/encoder_feature_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::TempDir;

// An index opened on a template file and a training file made here.
class EncoderIndexTest : public ::testing::Test {
 protected:
  bool open(const std::string& templ, const std::string& train) {
    templ_ = dir_.write("templ", templ);
    train_ = dir_.write("train", train);
    return index_.open(templ_.c_str(), train_.c_str());
  }

  TempDir dir_;
  std::string templ_;
  std::string train_;
  EncoderFeatureIndex index_;
};

// With three labels U01:a takes ids 0 to 2, B takes 3 to 11 (3 * 3) and U01:b 12 to 14, so size()
// is 15, the next free id.
TEST_F(EncoderIndexTest, IdsTileByLabelCountAndPairCount) {
  ASSERT_TRUE(open("U\n", "x a\ny b\n\nz c\n")) << index_.what();
  ASSERT_EQ(3u, index_.ysize());
  EXPECT_EQ(0, index_.featureId("U01:a"));
  EXPECT_EQ(3, index_.featureId("B"));
  EXPECT_EQ(12, index_.featureId("U01:b"));
  EXPECT_EQ(15u, index_.size());
}

TEST_F(EncoderIndexTest, RepeatKeepsTheIdAndCounts) {
  ASSERT_TRUE(open("U\n", "x a\ny b\nz c\n"));
  EXPECT_EQ(0, index_.featureId("U01:a"));
  EXPECT_EQ(0, index_.featureId("U01:a"));
  EXPECT_EQ(3u, index_.size());
  // An entry holds the id first and the number of featureId calls second; the repeated call raises
  // the count without taking new ids.
  ASSERT_EQ(1u, index_.dictionary().count("U01:a"));
  EXPECT_EQ(2u, index_.dictionary().at("U01:a").second);
}

TEST_F(EncoderIndexTest, ShrinkDropsRareFeaturesAndRenumbersTheCache) {
  ASSERT_TRUE(open("U\n", "x a\ny b\nz c\n"));
  // This order gives the ids 0, 3 and 12 that the cached list spells out. Only U01:a is seen
  // twice, so shrink(2) keeps it alone and the list becomes 0, then the end mark -1.
  for (const char* key : {"U01:a", "B", "U01:b", "U01:a"})
    index_.featureId(key);
  index_.feature_cache().add({0, 3, 12});
  index_.shrink(2);
  EXPECT_EQ(3u, index_.size());
  ASSERT_EQ(1u, index_.dictionary().size());
  EXPECT_EQ(0, index_.dictionary().at("U01:a").first);
  const int* list = index_.feature_cache()[0];
  EXPECT_EQ(0, list[0]);
  EXPECT_EQ(-1, list[1]);
}

// Training numbers the kept features by frequency, the most frequent
// first and ties in byte order; the model gets byte order back, each
// feature's weights moved with it.
TEST_F(EncoderIndexTest, ShrinkNumbersByFrequencyAndTheModelGetsByteOrder) {
  ASSERT_TRUE(open("U\n", "x a\ny b\n"));
  const struct {
    const char* key;
    int count;
  } seen[] = {{"U02:z", 4}, {"B", 2}, {"U01:\xff", 3}, {"U01:a", 2}};
  // Two labels give a U feature 2 ids and B 4, so the ids before shrink are U02:z 0, B 2, U01:\xff
  // 6 and U01:a 8. All counts reach 2, so shrink(2) renumbers without dropping any.
  for (const auto& s : seen)
    for (int k = 0; k < s.count; ++k) index_.featureId(s.key);
  index_.feature_cache().add({8, 0, 2, 6});  // U01:a, U02:z, B, U01:\xff
  index_.shrink(2);
  EXPECT_EQ(0, index_.dictionary().at("U02:z").first);
  EXPECT_EQ(2, index_.dictionary().at("U01:\xff").first);
  EXPECT_EQ(4, index_.dictionary().at("B").first);  // 4 ids
  EXPECT_EQ(8, index_.dictionary().at("U01:a").first);
  EXPECT_EQ(10u, index_.size());
  EXPECT_EQ((std::vector<int>{8, 0, 4, 2, -1}),
            std::vector<int>(index_.feature_cache()[0],
                             index_.feature_cache()[0] + 5));

  // Each weight marked by its feature: 10 + the id within it.
  std::vector<double> w = {10, 11, 30, 31, 40, 41, 42, 43, 20, 21};
  // restoreDictionaryOrder rearranges `w` itself through this pointer.
  index_.weights_ = w.data();
  index_.restoreDictionaryOrder();
  // B (4 ids) sorts first, then U01:a, U01:\xff (high byte last), U02:z.
  EXPECT_EQ(0, index_.dictionary().at("B").first);
  EXPECT_EQ(4, index_.dictionary().at("U01:a").first);
  EXPECT_EQ(6, index_.dictionary().at("U01:\xff").first);
  EXPECT_EQ(8, index_.dictionary().at("U02:z").first);
  EXPECT_EQ((std::vector<double>{40, 41, 42, 43, 20, 21, 30, 31, 10, 11}), w);
  // Moving the weights a second time would part them from their ids.
  index_.restoreDictionaryOrder();  // once only
  EXPECT_EQ(40, w[0]);
  // `w` ends with this test body, before index_ does, so the pointer is taken back.
  index_.weights_ = nullptr;
}

TEST_F(EncoderIndexTest, FreqZeroOrOneChangesNothing) {
  // A registered feature has a count of at least 1, so neither limit can drop one.
  for (size_t freq : {0u, 1u}) {
    EncoderFeatureIndex index;
    const std::string train = dir_.write("train1", "x a\ny b\nz c\n");
    const std::string templ = dir_.write("templ1", "");
    ASSERT_TRUE(index.open(templ.c_str(), train.c_str()));
    for (const char* key : {"U01:a", "B", "U01:b"}) index.featureId(key);
    index.feature_cache().add({0, 3, 12});
    index.shrink(freq);
    EXPECT_EQ(15u, index.size()) << freq;
    EXPECT_EQ(3u, index.dictionary().size()) << freq;
    EXPECT_EQ(12, index.dictionary().at("U01:b").first) << freq;
    EXPECT_EQ(12, index.feature_cache()[0][2]) << freq;
  }
}

TEST_F(EncoderIndexTest, LabelsTakeTheirRankInByteOrder) {
  // The line that starts with a tab adds neither a column nor a label, and the second O adds no
  // further label.
  ASSERT_TRUE(open("", "x O\ny B-PER\n\n\tignored\nz B-LOC\nw O\n"));
  EXPECT_EQ(1u, index_.xsize());
  ASSERT_EQ(3u, index_.ysize());
  EXPECT_STREQ("B-LOC", index_.yname(0));
  EXPECT_STREQ("B-PER", index_.yname(1));
  EXPECT_STREQ("O", index_.yname(2));
}

TEST_F(EncoderIndexTest, TemplateLinesAreSortedByKindAndKeptWhole) {
  // No line holds a macro, so the lines are only stored, blanks and all.
  ASSERT_TRUE(open("# comment\n\nU00:x[0,0]\nB\nX ignored\nU01 two words\n",
                   "a b c\n"));
  // The first byte decides: U and B lines are kept, the comment, the empty line and the X line are
  // not.
  EXPECT_EQ((std::vector<std::string>{"U00:x[0,0]", "U01 two words"}),
            index_.unigram_templates());
  EXPECT_EQ(std::vector<std::string>{"B"}, index_.bigram_templates());
  EXPECT_EQ(2u, index_.xsize());
}

TEST_F(EncoderIndexTest, CommentAndEmptyLineOnlyGiveNoTemplates) {
  ASSERT_TRUE(open("#only a comment\n\n", "a b\n"));
  EXPECT_TRUE(index_.unigram_templates().empty());
  EXPECT_TRUE(index_.bigram_templates().empty());
}

TEST_F(EncoderIndexTest, OpenFailures) {
  const std::string missing = dir_.path("missing");
  const std::string templ = dir_.write("t", "U\n");
  // The expected texts are compared whole, the numbers in parentheses included. In "2 3" the first
  // number is the width set by the first row, the second that of the row that differs.
  struct Case {
    std::string templ;
    std::string train;
    std::string train_text;
    std::string expected;
  } cases[] = {
      {missing, dir_.path("train"), "a b\n",
       "feature_index(57) [ifs] open failed: " + missing},
      {templ, missing, "",
       "feature_index(76) [ifs] no such file or directory: " + missing},
      {templ, dir_.path("train"), "a b\nc d\ne f g\n",
       "feature_index(87) [max_size == size] inconsistent column size: 2 3 " +
           dir_.path("train")},
      {templ, dir_.path("train"), "a b\n" + std::string(8192, 'x') + " b\n",
       "feature_index(81) [line.size() < kLineBuffer] line of 8192 bytes or "
       "more in " + dir_.path("train")},
  };
  for (const Case& c : cases) {
    // The missing training file has to stay missing, so that case writes nothing.
    if (c.train != missing) dir_.write("train", c.train_text);
    EncoderFeatureIndex index;
    EXPECT_FALSE(index.open(c.templ.c_str(), c.train.c_str()));
    EXPECT_EQ(c.expected, index.what());
  }
}

TEST_F(EncoderIndexTest, LineOfLessThan8192BytesIsRead) {
  // One byte under the limit tested in OpenFailures. The label at the very end of the line must
  // still be read, and b ranks before c.
  const std::string row = std::string(8189, 'x') + " b";  // 8191 bytes
  ASSERT_TRUE(open("", "a c\n" + row + "\n")) << index_.what();
  ASSERT_EQ(2u, index_.ysize());
  EXPECT_STREQ("b", index_.yname(0));
}

}  // namespace
}  // namespace ORVEL
