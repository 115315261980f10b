#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

using testing::PackedModel;

// Row feature "a" gives label 2 the weight ln 2 and every other one of
// the 19 labels 0: a row "a" has label 2 at probability 0.1 and the rest
// at 0.05 each. A row "b" has no feature, so its labels share 1/19.
class ResultTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::makeTempDir("result-text");
    PackedModel model;
    model.features = {{"U02:a", 0}};
    model.weights = {{2, static_cast<float>(std::log(2.0))}};
    model_ = dir_ + "/model-msra3ne";
    ASSERT_TRUE(testing::writePackedModel(model_, model));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<TaggerImpl> open(const std::string& options = "") {
    auto tagger = std::make_unique<TaggerImpl>();
    EXPECT_TRUE(tagger->open(("-m " + model_ + " " + options).c_str()))
        << tagger->what();
    return tagger;
  }

  // Headers "# n ..." of an n-best text.
  static std::vector<std::string> headers(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, 2, "# ") == 0) out.push_back(line);
    return out;
  }

  std::string dir_;
  std::string model_;
};

// The label list of a level-2 row: every label with its probability.
std::string allLabels(const char* label2_prob, const char* other_prob) {
  std::string s;
  for (int j = 0; j < 19; ++j)
    s += "\t" + std::to_string(j) + "/" + (j == 2 ? label2_prob : other_prob);
  return s;
}

TEST_F(ResultTextTest, VerboseLevels) {
  const struct {
    unsigned int vlevel;
    std::string text;
  } cases[] = {
      {0, "a\tx\t2\nb\ty\t0\n\n"},
      {1, "# 0.005263\na\tx\t2/0.100000\nb\ty\t0/0.052632\n\n"},
      {2, "# 0.005263\na\tx\t2/0.100000" + allLabels("0.100000", "0.050000") +
              "\nb\ty\t0/0.052632" + allLabels("0.052632", "0.052632") +
              "\n\n"},
      {7, "# 0.005263\na\tx\t2/0.100000" + allLabels("0.100000", "0.050000") +
              "\nb\ty\t0/0.052632" + allLabels("0.052632", "0.052632") +
              "\n\n"},
  };
  for (const auto& c : cases) {
    auto tagger = open();
    tagger->set_vlevel(c.vlevel);
    ASSERT_TRUE(tagger->add("a  x"));
    ASSERT_TRUE(tagger->add("b\t \ty"));
    ASSERT_TRUE(tagger->parse());
    EXPECT_EQ(c.text, tagger->toString()) << "vlevel " << c.vlevel;
  }
}

TEST_F(ResultTextTest, NbestTextHasNumberedBlocks) {
  const struct {
    const char* options;
    std::string text;
  } cases[] = {
      {"-n 2", "# 0 0.100000\na\tx\t2\n\n# 1 0.050000\na\tx\t0\n\n"},
      // Rows carry their marginal; no plain header in n-best mode.
      {"-n 2 -v 1",
       "# 0 0.100000\na\tx\t2/0.100000\n\n# 1 0.050000\na\tx\t0/0.050000\n\n"},
  };
  for (const auto& c : cases) {
    auto tagger = open(c.options);
    tagger->add("a x");
    ASSERT_TRUE(tagger->parse());
    EXPECT_EQ(c.text, tagger->toString()) << c.options;
    EXPECT_EQ(0u, tagger->y(0));  // the last sequence printed
  }
}

TEST_F(ResultTextTest, NbestCounts) {
  // Two rows: 361 sequences, of which five are printed.
  auto tagger = open("-n 5");
  tagger->add("a");
  tagger->add("b");
  ASSERT_TRUE(tagger->parse());
  const std::string text = tagger->toString();
  const std::vector<std::string> five = headers(text);
  ASSERT_EQ(5u, five.size());
  for (size_t n = 0; n < five.size(); ++n)
    EXPECT_EQ("# " + std::to_string(n) + " ", five[n].substr(0, 4));
  // 19 sequences share the best score; the first of them leads.
  EXPECT_EQ("# 0 0.005263\na\t2\nb\t", text.substr(0, 19));

  // One row: 19 sequences; further calls go on where the last stopped,
  // numbered from 0 again, until nothing is left.
  tagger->clear();
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  std::vector<size_t> counts;
  for (int call = 0; call < 5; ++call) {
    const std::vector<std::string> h = headers(tagger->toString());
    counts.push_back(h.size());
    if (!h.empty()) {
      EXPECT_EQ("# 0 ", h[0].substr(0, 4));
    }
  }
  EXPECT_EQ((std::vector<size_t>{5, 5, 5, 4, 0}), counts);
  EXPECT_STREQ("", tagger->toString());

  tagger->set_nbest(25);
  ASSERT_TRUE(tagger->parse());
  EXPECT_EQ(19u, headers(tagger->toString()).size());
}

TEST_F(ResultTextTest, BufferFormCutsWithoutNul) {
  auto tagger = open();
  tagger->add("a x");
  ASSERT_TRUE(tagger->parse());
  char buf[16];
  std::string(sizeof(buf), '#').copy(buf, sizeof(buf));
  EXPECT_EQ(buf, tagger->toString(buf, 5));
  EXPECT_EQ("a\tx\t2###########", std::string(buf, sizeof(buf)));

  // A text shorter than the buffer leaves the bytes after it alone.
  EXPECT_EQ(buf, tagger->toString(buf, sizeof(buf)));
  EXPECT_EQ("a\tx\t2\n\n#########", std::string(buf, sizeof(buf)));
}

TEST_F(ResultTextTest, ParseTextReadsOnlyTheFirstSentence) {
  const struct {
    std::string input;
    size_t length;
    const char* text;
  } cases[] = {
      {"a x\n\nb y\n", 0, "a\tx\t2\n\n"},
      {"a x\nb y\n", 0, "a\tx\t2\nb\ty\t0\n\n"},
      {"a x\nb y\n", 4, "a\tx\t2\n\n"},  // only the first four bytes
      {"a x", 0, "a\tx\t2\n\n"},         // no line feed at the end
      {"", 0, "\n"},                      // empty sentence
      {"\n\na x\n", 0, "\n"},
  };
  for (const auto& c : cases) {
    auto tagger = open();
    const char* text = tagger->parse(c.input.data(), c.length);
    ASSERT_NE(nullptr, text) << c.input;
    EXPECT_STREQ(c.text, text) << c.input;
  }
  auto tagger = open();
  EXPECT_STREQ("a\tx\t2\n\n", tagger->parse("a x\n\nb y\n"));
  EXPECT_EQ(1u, tagger->size());
}

TEST_F(ResultTextTest, EmptySentenceText) {
  const struct {
    const char* options;
    const char* text;
  } cases[] = {
      {"", "\n"},
      {"-v 1", "# 1.000000\n\n"},
      {"-n 3", ""},
  };
  for (const auto& c : cases) {
    auto tagger = open(c.options);
    EXPECT_STREQ(c.text, tagger->parse("\n")) << c.options;
  }
}

TEST_F(ResultTextTest, ParseIntoBuffer) {
  const struct {
    std::string input;
    std::string buffer;  // initial contents, NUL added
    size_t osize;
    std::string after;   // whole buffer afterwards, NUL included
  } cases[] = {
      {"a x\n", "ZZZZZZZZZZ", 5, std::string("a\tx\t2ZZZZZ\0", 11)},
      {"a x\n", "ZZZZZZZZZZ", 100, std::string("a\tx\t2\n\nZZZ\0", 11)},
      // Size 0: the buffer holds as much as the text already in it.
      {"a x\n", "ZZZZ", 0, std::string("a\tx\t\0", 5)},
      // An empty sentence writes nothing.
      {"\n", "ZZZZ", 4, std::string("ZZZZ\0", 5)},
  };
  for (const auto& c : cases) {
    auto tagger = open();
    std::vector<char> buf(c.buffer.begin(), c.buffer.end());
    buf.push_back('\0');
    const char* out = tagger->parse(c.input.data(), 0, buf.data(),
                                    std::min(c.osize, buf.size()));
    EXPECT_EQ(buf.data(), out);
    EXPECT_EQ(c.after, std::string(buf.data(), c.after.size())) << c.osize;
  }
}

TEST_F(ResultTextTest, UnreadableSentenceFails) {
  // A line of a NUL byte has no column, fewer than the one required.
  const std::string input("a x\n\0\n", 6);
  auto tagger = open();
  EXPECT_EQ(nullptr, tagger->parse(input.data(), input.size()));
  EXPECT_NE(std::string::npos,
            std::string(tagger->what()).find("# x is small: size=0 xsize=1"));
  char buf[8] = "ZZZZZZZ";
  EXPECT_EQ(nullptr, tagger->parse(input.data(), input.size(), buf, 7));
  EXPECT_STREQ("ZZZZZZZ", buf);
}

TEST_F(ResultTextTest, ParseStream) {
  auto tagger = open();
  std::istringstream in("a x\n\nb y\n");
  std::ostringstream out;
  EXPECT_TRUE(tagger->parseStream(in, out));
  EXPECT_EQ("a\tx\t2\n\n", out.str());
  EXPECT_TRUE(tagger->parseStream(in, out));
  EXPECT_EQ("a\tx\t2\n\nb\ty\t0\n\n", out.str());

  // At the end of the input: true and nothing written.
  std::istringstream ended("");
  std::ostringstream nothing;
  EXPECT_TRUE(tagger->parseStream(ended, nothing));
  EXPECT_EQ("", nothing.str());
  std::istringstream separators("\n\n");
  EXPECT_TRUE(tagger->parseStream(separators, nothing));
  EXPECT_EQ("", nothing.str());
}

}  // namespace
}  // namespace ORVEL
