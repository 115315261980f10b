// The binary and the text model written by the trainer's index, and the
// conversion of a text model back into a binary one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "features/darts.h"
#include "features/encoder_feature_index.h"
#include "features/model_format.h"
#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

// Reads a value by memcpy because a field may sit at an unaligned offset, such as the 32-bit
// template size at 38. The range is not checked: offset + sizeof(T) must not pass the end of
// `bytes`.
template <class T>
T field(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// Blocks of a binary model, cut by its own size fields.
struct BinaryModel {
  // The sizes of the trie (d) and of the labels (y) are in the fixed header, that of the templates
  // (t) follows the labels. With y = 6 and t = 2 the trie starts at 36 + 6 + 2 = 44. The bytes
  // must be a complete model, since the cuts follow these fields unchecked.
  explicit BinaryModel(const std::string& bytes) {
    const uint32_t d = field<uint32_t>(bytes, 24);
    const uint32_t y = field<uint32_t>(bytes, 28);
    const uint32_t t = field<uint32_t>(bytes, 32 + y);
    header = bytes.substr(0, 32);
    labels = bytes.substr(32, y);
    templates = bytes.substr(36 + y, t);
    trie_offset = 36 + y + t;
    trie = bytes.substr(trie_offset, d);
    const size_t w = trie_offset + d;
    // The weights have no size field here; they are whatever follows the trie, four bytes each.
    for (size_t k = w; k + 4 <= bytes.size(); k += 4)
      weights.push_back(field<float>(bytes, k));
    // Bytes left over after the last whole float, 0 in a well-formed model.
    trailing = (bytes.size() - w) % 4;
  }
  std::string header, labels, templates, trie;
  size_t trie_offset;
  std::vector<float> weights;
  size_t trailing;
};

// Labels B, I, O from a training file, the features registered in order.
class ModelWriterTest : public ::testing::Test {
 protected:
  // Registers the keys in the given order, which fixes their ids, and gives index_ a weight for
  // each id. With three labels a U key takes 3 ids and a B key 9.
  void open(const std::string& templ, const std::vector<std::string>& keys) {
    const std::string t = dir_.write("templ", templ);
    const std::string train = dir_.write("train", "a B\nb I\nc O\n");
    ASSERT_TRUE(index_.open(t.c_str(), train.c_str())) << index_.what();
    for (const std::string& key : keys) index_.featureId(key.c_str());
    // The weights are sized after the keys are registered, because size() grows with each new key.
    weights_.assign(index_.size(), 0.0);
    // The values 0.1 * k - 0.35 are all different and none is zero (-0.05 at k = 3, 0.05 at k =
    // 4), so a weight stored in the wrong place shows.
    for (size_t k = 0; k < weights_.size(); ++k)
      weights_[k] = 0.1 * static_cast<double>(k) - 0.35;
    // index_ reads the weights through this pointer, so a test that reassigns weights_ sets it
    // again.
    index_.weights_ = weights_.data();
  }

  TempDir dir_;
  EncoderFeatureIndex index_;
  std::vector<double> weights_;
};

TEST_F(ModelWriterTest, BinaryLayoutFieldByField) {
  open("", {"U01:a", "B", "U02:b"});
  const std::string model = dir_.path("model");
  ASSERT_TRUE(index_.save(model.c_str(), false)) << index_.what();
  const std::string bytes = readFile(model);

  EXPECT_EQ(100, field<int32_t>(bytes, 0));
  EXPECT_EQ(0, field<int32_t>(bytes, 4));
  EXPECT_EQ(1.0, field<double>(bytes, 8));
  EXPECT_EQ(15u, field<uint32_t>(bytes, 16));  // 3 + 9 + 3 weights
  EXPECT_EQ(1u, field<uint32_t>(bytes, 20));
  const uint32_t d = field<uint32_t>(bytes, 24);
  EXPECT_EQ(0u, d % 8);
  EXPECT_EQ(6u, field<uint32_t>(bytes, 28));
  // The length is given because the string holds zero bytes; each label ends with one.
  EXPECT_EQ(std::string("B\0I\0O\0", 6), bytes.substr(32, 6));
  // An empty template list still has a block: the size field ends at 42, and two zero bytes bring
  // the trie to 44.
  EXPECT_EQ(2u, field<uint32_t>(bytes, 38));
  EXPECT_EQ(std::string(2, '\0'), bytes.substr(42, 2));
  // Fatal on a mismatch, since the reads below rely on this length.
  ASSERT_EQ(44 + d + 15 * 4, bytes.size());

  // The trie block searched in place maps every string to its id.
  DoubleArray da;
  // set_array takes a count of units, not bytes, and a unit is 8 bytes. `bytes` must stay alive
  // while `da` is searched.
  da.set_array(bytes.data() + 44, d / 8);
  EXPECT_EQ(0, da.exactMatchSearch("U01:a"));
  EXPECT_EQ(3, da.exactMatchSearch("B"));
  EXPECT_EQ(12, da.exactMatchSearch("U02:b"));
  EXPECT_EQ(-1, da.exactMatchSearch("U01"));
  // The trainer's doubles are stored as 32-bit floats, so the comparison narrows them the same
  // way.
  for (size_t k = 0; k < 15; ++k)
    EXPECT_EQ(static_cast<float>(weights_[k]),
              field<float>(bytes, 44 + d + 4 * k))
        << k;
}

// The format header's description against the bytes pinned above.
TEST_F(ModelWriterTest, FormatHeaderDescribesTheWrittenHeader) {
  open("", {"U01:a", "B", "U02:b"});
  const std::string model = dir_.path("model");
  ASSERT_TRUE(index_.save(model.c_str(), false)) << index_.what();
  const std::string bytes = readFile(model);
  ASSERT_GE(bytes.size(), kModelHeaderBytes);
  ModelHeader h;
  std::memcpy(&h, bytes.data(), sizeof(h));
  EXPECT_EQ(100, kModelVersion);
  EXPECT_EQ(kModelVersion, h.version);
  EXPECT_EQ(0, h.reserved);
  EXPECT_EQ(1.0, h.cost_factor);
  EXPECT_EQ(15u, h.maxid);
  EXPECT_EQ(1u, h.xsize);
  EXPECT_EQ(6u, h.label_bytes);
  EXPECT_EQ(field<uint32_t>(bytes, 24), h.trie_bytes);
  // This size comes after the labels, whose length varies, so it cannot be a member of the fixed
  // header struct.
  const uint32_t t = field<uint32_t>(bytes, kModelHeaderBytes + h.label_bytes);
  EXPECT_EQ(0u, (kModelHeaderBytes + h.label_bytes + kModelTemplateSizeBytes + t) %
                    kModelBlockAlign);
  // size_t{h.maxid} widens the count before it is multiplied, so the product is not computed in 32
  // bits.
  EXPECT_EQ(bytes.size(), kModelHeaderBytes + h.label_bytes + kModelTemplateSizeBytes + t +
                              h.trie_bytes + 4 * size_t{h.maxid});
}

TEST_F(ModelWriterTest, TemplateBlockIsPaddedToFourBytes) {
  // The block starts at 42 in each case. "U00" and its zero take 4 bytes and get 2 of padding to
  // reach 48; "U00" and "B" fill 6 bytes and get none. In the last case the U line comes before
  // the B line although the file has them the other way round.
  struct Case {
    const char* templ;
    std::string block;
    size_t trie_offset;
  } cases[] = {
      {"", std::string(2, '\0'), 44},
      {"U00\n", std::string("U00\0\0\0", 6), 48},
      {"U00\nB\n", std::string("U00\0B\0", 6), 48},
      {"B\nU1\n", std::string("U1\0B\0\0", 6), 48},
  };
  for (const Case& c : cases) {
    EncoderFeatureIndex index;
    const std::string t = dir_.write("t", c.templ);
    const std::string train = dir_.write("train", "a B\nb I\nc O\n");
    ASSERT_TRUE(index.open(t.c_str(), train.c_str()));
    // One feature of three ids is enough here, as the weights come after the blocks under test.
    index.featureId("U01:a");
    std::vector<double> w(index.size(), 0.0);
    index.weights_ = w.data();
    const std::string model = dir_.path("model");
    ASSERT_TRUE(index.save(model.c_str(), false)) << index.what();
    const BinaryModel m(readFile(model));
    EXPECT_EQ(c.block, m.templates) << c.templ;
    EXPECT_EQ(c.trie_offset, m.trie_offset) << c.templ;
    EXPECT_EQ(0u, m.trie_offset % 4) << c.templ;
  }
}

TEST_F(ModelWriterTest, TextModelLayout) {
  open("U00\nB\n", {"U01:a", "B"});
  // Zeros replace the values set by open, so that the expected text can be written out by hand.
  weights_.assign(index_.size(), 0.0);
  weights_[0] = 0.1;
  weights_[1] = -2.5;
  index_.weights_ = weights_.data();
  const std::string model = dir_.path("model");
  // With true, save writes the text model to the same path plus ".txt", beside the binary one.
  ASSERT_TRUE(index_.save(model.c_str(), true)) << index_.what();
  // The features are listed in byte order with their ids, so B with id 3 comes before U01:a with
  // id 0. The weights follow in id order with 16 decimals.
  std::string expected =
      "version: 100\n"
      "cost-factor: 1\n"
      "maxid: 12\n"
      "xsize: 1\n"
      "\n"
      "B\nI\nO\n"
      "\n"
      "U00\nB\n"
      "\n"
      "3 B\n0 U01:a\n"
      "\n"
      "0.1000000000000000\n-2.5000000000000000\n";
  for (int k = 2; k < 12; ++k) expected += "0.0000000000000000\n";
  EXPECT_EQ(expected, readFile(model + ".txt"));
}

TEST_F(ModelWriterTest, ConvertedTextModelGivesTheSameBlocks) {
  open("U00\nU01\nB\n", {"U01:a", "B", "U02:b", "U03:\xe4\xb8\xad", "U02:a"});
  // A third has no finite decimal form, so it tests the rounding on the way through the text.
  weights_[4] = 1.0 / 3.0;
  const std::string model = dir_.path("model");
  ASSERT_TRUE(index_.save(model.c_str(), true)) << index_.what();

  // A new index that opens no training file: labels, templates, features and weights must all come
  // from the text.
  EncoderFeatureIndex fresh;
  const std::string converted = dir_.path("converted");
  ASSERT_TRUE(fresh.convert((model + ".txt").c_str(), converted.c_str()))
      << fresh.what();
  const BinaryModel a(readFile(model));
  const BinaryModel b(readFile(converted));
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.templates, b.templates);
  EXPECT_EQ(a.trie, b.trie);
  ASSERT_EQ(a.weights.size(), b.weights.size());
  // The text holds rounded decimals, so a converted float may differ in its last bits;
  // EXPECT_FLOAT_EQ allows 4 units in the last place.
  for (size_t k = 0; k < a.weights.size(); ++k)
    EXPECT_FLOAT_EQ(a.weights[k], b.weights[k]) << k;
  EXPECT_EQ(0u, b.trailing);
}

TEST(ConvertTest, Failures) {
  TempDir dir;
  const std::string text = dir.path("model.txt");
  const std::string bin = dir.path("model");
  // A complete header for the later cases. Its maxid of 2 fits one U feature over the two labels A
  // and B.
  const std::string head = "version: 100\ncost-factor: 1\nmaxid: 2\nxsize: 1\n\n";
  struct Case {
    // The contents fail at successive stages: header, labels, templates, features and weights. In
    // the case with the single weight 0.5, one number is read where maxid asks for two. The last
    // case has a label line of 8192 bytes, too long for the line buffer.
    std::string content;
    std::string expected;
  } cases[] = {
      {"version: 100\ncost-factor: 1\nxsize: 1\n\nB\n\n\n0 U\n\n0\n0\n",
       "feature_index(283) [maxid_ > 0] maxid is not defined: "},
      {"maxid: 2\n\nB\n\n\n0 U\n\n0\n0\n",
       "feature_index(285) [xsize_ > 0] xsize is not defined: "},
      {"maxid:\n", "feature_index(274) [size == 2] format error: "},
      {"maxid: 2\nxsize: 1\n",
       "feature_index(267) [ifs.getline(line, sizeof(line))]  format error: "},
      {head + "B\nO\n",
       "feature_index(288) [ifs.getline(line, sizeof(line))] format error: "},
      {head + "A\nB\n\nU00\n",
       "feature_index(295) [ifs.getline(line, sizeof(line))] format error: "},
      {head + "A\nB\n\n\n0 U01:a\n",
       "feature_index(308) [ifs.getline(line, sizeof(line))] format error: "},
      {head + "A\nB\n\n\n0\n\n0\n0\n",
       "feature_index(313) [size == 2] format error: "},
      {head + "A\nB\n\n\n0 U01:a\n\n0.5\n",
       "feature_index(326) [alpha.size() == maxid_]  file is broken: "},
      {head + "A\nB\n\n\n0 U01:a\n\n",
       "feature_index(326) [alpha.size() == maxid_]  file is broken: "},
      {head + std::string(8192, 'L') + "\n\n\n0 U01:a\n\n0\n0\n",
       "feature_index(288) [ifs.getline(line, sizeof(line))] format error: "},
  };
  for (const Case& c : cases) {
    dir.write("model.txt", c.content);
    EncoderFeatureIndex index;
    EXPECT_FALSE(index.convert(text.c_str(), bin.c_str()));
    EXPECT_EQ(c.expected + text, index.what());
    // No case may leave an output file, and all share this path, so a leftover would also fail the
    // cases after it.
    EXPECT_FALSE(std::filesystem::exists(bin));
  }
  EncoderFeatureIndex index;
  const std::string missing = dir.path("missing.txt");
  EXPECT_FALSE(index.convert(missing.c_str(), bin.c_str()));
  EXPECT_EQ("feature_index(260) [ifs] open failed: " + missing, index.what());
}

TEST(ConvertTest, EmptyWeightLinesReadAsZeroAndFirstIdWins) {
  TempDir dir;
  // The header has no version or cost-factor line; the cost factor then reads 1.0 below. U01:a is
  // listed with ids 0 and 2, and 0 is the one that stays.
  const std::string text = dir.write(
      "model.txt",
      "maxid: 4\nxsize: 2\n\nA\nB\n\nU00\n\n0 U01:a\n2 U01:a\n2 U01:b\n\n"
      "1.5\n\n-1\n2\n");
  const std::string bin = dir.path("model");
  EncoderFeatureIndex index;
  ASSERT_TRUE(index.convert(text.c_str(), bin.c_str())) << index.what();
  const std::string bytes = readFile(bin);
  const BinaryModel m(bytes);
  EXPECT_EQ(4u, field<uint32_t>(bytes, 16));
  EXPECT_EQ(2u, field<uint32_t>(bytes, 20));
  EXPECT_EQ(1.0, field<double>(bytes, 8));
  // The second weight line is empty and still takes its place as 0, so -1 and 2 keep ids 2 and 3.
  EXPECT_EQ((std::vector<float>{1.5f, 0.0f, -1.0f, 2.0f}), m.weights);
  DoubleArray da;
  da.set_array(m.trie.data(), m.trie.size() / 8);
  EXPECT_EQ(0, da.exactMatchSearch("U01:a"));
  EXPECT_EQ(2, da.exactMatchSearch("U01:b"));
}

// prune() over the features U01:a (ids 0-2), B (3-11) and U02:b (12-14)
// of labels B, I, O, with the weights a case sets (the others zero).
TEST_F(ModelWriterTest, PruneKeepsTheWeightedFeaturesDensely) {
  // `weights` pairs an old id with its value; `kept` pairs a feature with its new id, in byte
  // order, so B comes first. For "first and last" the nine ids of B go, U02:b moves from 12 to 3
  // and maxid falls to 6. Id 11 is the last pair of B, 3 + 8, and keeps the whole feature.
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, double> > weights;
    std::vector<std::pair<std::string, int> > kept;
    size_t maxid;
  } cases[] = {
      {"every feature weighted", {{1, 0.5}, {11, -1.0}, {12, 2.0}},
       {{"B", 3}, {"U01:a", 0}, {"U02:b", 12}}, 15},
      {"the bigram alone, by its last pair", {{11, -1.0}}, {{"B", 0}}, 9},
      {"first and last", {{0, 0.25}, {14, 4.0}},
       {{"U01:a", 0}, {"U02:b", 3}}, 6},
      // Zero as the model stores it: below the least 32-bit float.
      {"a weight too small for 32 bits", {{5, 1e-50}, {13, 1e-30}},
       {{"U02:b", 0}}, 3},
      {"no weight: the first feature stays", {}, {{"U01:a", 0}}, 3},
      {"a NaN is a weight", {{4, std::nan("")}}, {{"B", 0}}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderFeatureIndex index;
    const std::string t = dir_.write("templ", "U00\nB\n");
    const std::string train = dir_.write("train", "a B\nb I\nc O\n");
    ASSERT_TRUE(index.open(t.c_str(), train.c_str()));
    for (const char* key : {"U01:a", "B", "U02:b"}) index.featureId(key);
    std::vector<double> w(index.size(), 0.0);
    for (const auto& set : c.weights) w[set.first] = set.second;
    index.weights_ = w.data();
    // prune moves weights, so the comparison below needs the values from before.
    const std::vector<double> before = w;
    // The result is the number of features kept, while size() is the number of their ids.
    EXPECT_EQ(c.kept.size(), index.prune());
    EXPECT_EQ(c.maxid, index.size());
    std::vector<std::pair<std::string, int> > kept;
    for (const auto& entry : index.dictionary())
      kept.emplace_back(entry.first, entry.second.first);
    EXPECT_EQ(c.kept, kept);
    // Each kept feature's weights moved with it.
    const int old_ids[] = {0, 3, 12};
    // Runs parallel to old_ids. The search below ends because the index holds no other keys than
    // these three.
    const char* const keys[] = {"U01:a", "B", "U02:b"};
    for (const auto& entry : index.dictionary()) {
      size_t k = 0;
      while (entry.first != keys[k]) ++k;
      // The ids a feature covers with three labels: 3 for U, 3 * 3 for B.
      const size_t span = entry.first[0] == 'U' ? 3 : 9;
      for (size_t j = 0; j < span; ++j) {
        const double was = before[static_cast<size_t>(old_ids[k]) + j];
        const double is = index.weights_[entry.second.first + j];
        // NaN differs from itself, so EXPECT_EQ would fail on a weight that was moved correctly.
        if (std::isnan(was))
          EXPECT_TRUE(std::isnan(is));
        else
          EXPECT_EQ(was, is) << entry.first << " " << j;
      }
    }
  }
}

// A pruned model's text model converts back into exactly its bytes.
TEST_F(ModelWriterTest, PrunedTextModelConvertsBack) {
  open("U00\nB\n", {"U01:a", "B", "U02:b", "U03:c"});
  weights_.assign(index_.size(), 0.0);
  // Id 4 lies in B (3 to 11) and id 16 in U03:c (15 to 17). The other two features go, so B gets
  // ids 0 to 8, U03:c 9 to 11, and maxid is 12.
  weights_[4] = -0.75;
  weights_[16] = 1.5;
  index_.weights_ = weights_.data();
  EXPECT_EQ(2u, index_.prune());
  const std::string model = dir_.path("model");
  ASSERT_TRUE(index_.save(model.c_str(), true)) << index_.what();
  const std::string text = readFile(model + ".txt");
  EXPECT_NE(std::string::npos, text.find("maxid: 12\n"));
  EXPECT_NE(std::string::npos, text.find("\n\n0 B\n9 U03:c\n\n"));
  EncoderFeatureIndex fresh;
  const std::string back = dir_.path("back");
  ASSERT_TRUE(fresh.convert((model + ".txt").c_str(), back.c_str()))
      << fresh.what();
  // Whole files can be compared here: 0, -0.75 and 1.5 are exact both as decimals and as floats.
  EXPECT_EQ(readFile(model), readFile(back));
}

// Pruning while converting: a text model's features whose block of
// weights does not fit (which the decoder counts absent) go as well, and
// features that share weights go on sharing them.
TEST(ConvertTest, PruneDropsBlocksThatDoNotFitAndKeepsSharedOnes) {
  TempDir dir;
  // Labels A, B: blocks of two. a and b overlap, c is all zero, d follows
  // a gap, e passes maxid, f has a negative id.
  const std::string text = dir.write(
      "model.txt",
      "maxid: 8\nxsize: 1\n\nA\nB\n\nU00\n\n"
      "0 U01:a\n1 U01:b\n3 U01:c\n5 U01:d\n7 U01:e\n-2 U01:f\n\n"
      "1\n2\n3\n0\n0\n4\n5\n6\n");
  const std::string bin = dir.path("model");
  EncoderFeatureIndex index;
  // The third argument turns pruning on.
  ASSERT_TRUE(index.convert(text.c_str(), bin.c_str(), true)) << index.what();
  const BinaryModel m(readFile(bin));
  // a covers weights 0 and 1, b 1 and 2, d 5 and 6, which leaves 1, 2, 3, 4, 5. The 6 at id 7 goes
  // with e, whose block would need id 8 as well.
  EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5}), m.weights);
  DoubleArray da;
  da.set_array(m.trie.data(), m.trie.size() / 8);
  // b still starts one id after a, so both go on using the weight 2; d closes up behind them at 3.
  const std::pair<const char*, int> expected[] = {
      {"U01:a", 0}, {"U01:b", 1}, {"U01:c", -1},
      {"U01:d", 3}, {"U01:e", -1}, {"U01:f", -1}};
  for (const auto& e : expected)
    EXPECT_EQ(e.second, da.exactMatchSearch(e.first)) << e.first;
}

// Files in a directory other than the given ones: temporary names left
// behind by a save.
std::vector<std::string> strayFiles(const TempDir& dir,
                                    const std::vector<std::string>& known) {
  std::vector<std::string> stray;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir.path(""))) {
    const std::string name = entry.path().filename().string();
    bool listed = false;
    for (const std::string& k : known) listed = listed || k == name;
    if (!listed) stray.push_back(name);
  }
  return stray;
}

TEST_F(ModelWriterTest, OpenFailureNamesTheFile) {
  open("", {"U01:a"});
  const std::string model = dir_.path("no-such-dir/model");
  EXPECT_FALSE(index_.save(model.c_str(), false));
  EXPECT_EQ("feature_index(371) [bofs] open failed: " + model, index_.what());
}

TEST_F(ModelWriterTest, ModelThatCannotBeReplacedIsReportedAndCleanedUp) {
  open("", {"U01:a"});
  const std::string model = dir_.path("model");
  // A file cannot take the place of a directory, so the data is written and only the last step,
  // the replacement, fails.
  std::filesystem::create_directory(model);
  EXPECT_FALSE(index_.save(model.c_str(), false));
  EXPECT_EQ("feature_index(387) [bofs.publish()] cannot replace " + model,
            index_.what());
  EXPECT_TRUE(std::filesystem::is_directory(model));
  EXPECT_EQ(std::vector<std::string>{},
            strayFiles(dir_, {"model", "templ", "train"}));
}

TEST_F(ModelWriterTest, TextModelThatCannotBeReplacedFailsTheSave) {
  open("", {"U01:a"});
  const std::string model = dir_.path("model");
  // Only the text model is blocked, yet the save as a whole must fail. "model" is on the list
  // below because it may be there; the test does not require it.
  std::filesystem::create_directory(model + ".txt");
  EXPECT_FALSE(index_.save(model.c_str(), true));
  EXPECT_EQ("feature_index(428) [tofs.publish()] cannot replace " + model +
                ".txt",
            index_.what());
  EXPECT_EQ(std::vector<std::string>{},
            strayFiles(dir_, {"model", "model.txt", "templ", "train"}));
}

// A write that fails half way (a full disk, simulated by a file size
// limit in a child process) fails the save and leaves the old model.
TEST_F(ModelWriterTest, FailedWriteKeepsTheExistingModel) {
  const std::vector<std::string> keys = {"U01:a", "U01:b", "U01:c", "B"};
  std::vector<std::string> many = keys;
  // 503 U features and B have 503 * 3 + 9 = 1518 weights, 6072 bytes, so the model is sure to pass
  // the limit of 4096.
  for (int k = 0; k < 500; ++k) many.push_back("U02:" + std::to_string(k));
  open("", many);
  const std::string model = dir_.write("model", "the old model");
  // The limit holds for a whole process, so it is set in a child and the tests that follow are not
  // affected.
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    // The default action of SIGXFSZ ends the process; ignored, the write returns an error that
    // save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved = index_.save(model.c_str(), false);
    const bool reported =
        std::string(index_.what()) ==
        "feature_index(385) [bofs.finish()] write failed: " + model;
    // The child answers by its exit code, as a failed EXPECT in it would not reach the parent's
    // results. _exit skips destructors and exit handlers, so the child does not run the clean-up
    // that belongs to the parent.
    _exit(!saved && reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // WEXITSTATUS means something only after a normal exit, hence the fatal check before it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("the old model", readFile(model));
  EXPECT_EQ(std::vector<std::string>{},
            strayFiles(dir_, {"model", "templ", "train"}));
}

TEST_F(ModelWriterTest, SaveReplacesAnExistingModel) {
  open("", {"U01:a"});
  const std::string model = dir_.write("model", "the old model");
  ASSERT_TRUE(index_.save(model.c_str(), true)) << index_.what();
  // The version number at offset 0 shows that the new model stands where the old text was.
  EXPECT_EQ(100, field<int32_t>(readFile(model), 0));
  EXPECT_EQ(std::vector<std::string>{},
            strayFiles(dir_, {"model", "model.txt", "templ", "train"}));
}

}  // namespace
}  // namespace ORVEL
