// Recognition of UTF-8 text with a real tagger on a small packed model
// whose weights give each known character its label: markup, entities and
// offsets, characters the encoding lacks, bytes that are not UTF-8, line
// ends and the byte-order mark; and the standard's own encoding through
// the same code.
#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "recogniser/recogniser.h"
#include "recogniser/text_recogniser.h"

namespace ORVEL {
namespace {

using testing::PackedModel;

// UTF-8 and GBK / Big5 of the characters the models know.
const std::string kZhong = "\xE4\xB8\xAD";
const std::string kGuo = "\xE5\x9B\xBD";      // simplified guo (GBK)
const std::string kGuoT = "\xE5\x9C\x8B";     // traditional guo (Big5)
const std::string kRen = "\xE4\xBA\xBA";
const std::string kComma = "\xEF\xBC\x8C";    // full-width comma
const std::string kEmoji = "\xF0\x9F\x98\x80";
const std::string kExtB = "\xF0\xA0\x80\x80";  // U+20000
const std::string kRatio = "\xE2\x88\xB6";     // U+2236, not in Big5

// The tagger gives zhong an opening label, guo a closing LOC label and ren
// a one-character LOC label; every other character gets label 0.
std::unique_ptr<Tagger> makeTagger(int standard, const std::string& dir) {
  PackedModel model;
  model.standard = standard;
  const size_t labels = standard == kStandardMsra ? 19 : 16;
  const std::vector<std::pair<std::string, size_t> > known =
      standard == kStandardMsra
          ? std::vector<std::pair<std::string, size_t> >{
                {"\xD6\xD0", 1}, {"\xB9\xFA", 7}, {"\xC8\xCB", 16}}
          : std::vector<std::pair<std::string, size_t> >{
                {"\xA4\xA4", 1}, {"\xB0\xEA", 7}, {"\xA4\x48", 13}};
  int id = 0;
  for (const auto& k : known) {
    model.features["U02:" + k.first] = id;
    model.weights[id + k.second] = 4.0f;
    id += static_cast<int>(labels);
  }
  const std::string path = dir + "/model-" +
                           (standard == kStandardMsra ? "msra3ne" : "velka3ne");
  if (!testing::writePackedModel(path, model)) return nullptr;
  return std::unique_ptr<Tagger>(createTagger(("-m " + path).c_str()));
}

class TextRecogniserTest : public ::testing::Test {
 protected:
  // The models take some 30 MB: the directory goes with the test.
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  void SetUp() override {
    dir_ = testing::makeTempDir("text-recogniser");
    msra_ = makeTagger(kStandardMsra, dir_);
    velka_ = makeTagger(kStandardVelka, dir_);
    ASSERT_TRUE(msra_ && velka_) << getTaggerError();
  }

  std::string markup(int standard, TextEncoding encoding,
                     const std::string& line) {
    TextRecogniser r(standard == kStandardMsra ? msra_.get() : velka_.get(),
                     standard, encoding);
    std::ostringstream os;
    EXPECT_TRUE(r.markupLine(line.data(), line.size(), os));
    return os.str();
  }

  std::string dir_;
  std::unique_ptr<Tagger> msra_;
  std::unique_ptr<Tagger> velka_;
};

struct MarkupCase {
  int standard;
  std::string native;  // the line in the standard's encoding
  std::string utf8;    // the same line in UTF-8
  std::string native_markup;
  std::string utf8_markup;
};

TEST_F(TextRecogniserTest, Utf8MarksWhatTheStandardsEncodingMarks) {
  const MarkupCase cases[] = {
      {kStandardMsra, "\xD6\xD0\xB9\xFA\xC8\xCB x\xD6\xD0\xA3\xAC\xB9\xFA",
       kZhong + kGuo + kRen + " x" + kZhong + kComma + kGuo,
       " [\xD6\xD0\xB9\xFA]/LOC  [\xC8\xCB]/LOC x [\xD6\xD0\xA3\xAC\xB9\xFA]/LOC ",
       " [" + kZhong + kGuo + "]/LOC  [" + kRen + "]/LOC x [" + kZhong +
           kComma + kGuo + "]/LOC "},
      {kStandardVelka, "\xA4\xA4\xB0\xEA\t\xA4\x48",
       kZhong + kGuoT + "\t" + kRen,
       " [\xA4\xA4\xB0\xEA]/LOC  [\xA4\x48]/LOC ",
       " [" + kZhong + kGuoT + "]/LOC  [" + kRen + "]/LOC "},
      {kStandardMsra, "  \t ", "  \t ", "", ""},
      {kStandardMsra, "abc,d", "abc,d", "abc,d", "abc,d"},
  };
  for (const MarkupCase& c : cases) {
    EXPECT_EQ(markup(c.standard, TextEncoding::kStandard, c.native),
              c.native_markup);
    EXPECT_EQ(markup(c.standard, TextEncoding::kUtf8, c.utf8), c.utf8_markup);
  }
}

TEST_F(TextRecogniserTest, CharactersOutsideTheEncodingPassThrough) {
  const MarkupCase cases[] = {
      {kStandardMsra, "", kZhong + kEmoji + kGuo + kExtB + kRen, "",
       " [" + kZhong + kEmoji + kGuo + "]/LOC " + kExtB + " [" + kRen +
           "]/LOC "},
      {kStandardVelka, "", kRatio + kZhong + kRatio + kGuoT + kRatio, "",
       kRatio + " [" + kZhong + kRatio + kGuoT + "]/LOC " + kRatio},
      {kStandardMsra, "", kEmoji, "", kEmoji},
  };
  for (const MarkupCase& c : cases) {
    EXPECT_EQ(markup(c.standard, TextEncoding::kUtf8, c.utf8), c.utf8_markup);
  }
}

TEST_F(TextRecogniserTest, BytesThatAreNotUtf8AreKeptAndCounted) {
  const struct {
    std::string line;
    std::string markup;
    uint32_t invalid;
    uint32_t characters;  // each stray byte one
  } cases[] = {
      {kZhong + "\x80" + kGuo, " [" + kZhong + "\x80" + kGuo + "]/LOC ", 1, 3},
      {kRen + "\xE4\xB8", " [" + kRen + "]/LOC \xE4\xB8", 2, 3},  // cut short
      {"\xC0\xAF" + kRen, "\xC0\xAF [" + kRen + "]/LOC ", 2, 3},  // overlong
      {"\xED\xA0\x80" + kRen, "\xED\xA0\x80 [" + kRen + "]/LOC ", 3, 4},
      {"\xFF\xFE a", "\xFF\xFE" "a", 2, 3},
  };
  for (const auto& c : cases) {
    TextRecogniser r(msra_.get(), kStandardMsra, TextEncoding::kUtf8);
    std::ostringstream os;
    ASSERT_TRUE(r.markupLine(c.line.data(), c.line.size(), os));
    EXPECT_EQ(os.str(), c.markup);
    EXPECT_EQ(r.invalidBytes(), c.invalid);
    EXPECT_EQ(r.firstInvalidLine(), 1u);
    EXPECT_EQ(r.characters(), c.characters);
  }
}

TEST_F(TextRecogniserTest, WholeTextWithLineEndsMarkOffsetsAndCounts) {
  // A byte-order mark, CRLF line ends, an empty line, a stray byte on the
  // third line and a last line that ends in a truncated sequence.
  const std::string text = "\xEF\xBB\xBF" + kZhong + kGuo + "\r\n" + "\r\n" +
                           "x\x80 " + kRen + "\n" + kEmoji + kRen + "\xE4\xB8";
  Utf8Recognition r;
  ASSERT_TRUE(recogniseUtf8(msra_.get(), kStandardMsra, text.data(),
                            text.size(), &r));
  EXPECT_EQ(r.markup, " [" + kZhong + kGuo + "]/LOC \n\nx\x80 [" + kRen +
                          "]/LOC \n" + kEmoji + " [" + kRen +
                          "]/LOC \xE4\xB8\n");
  EXPECT_EQ(r.lines, 4u);
  EXPECT_EQ(r.sentences, 4u);
  EXPECT_EQ(r.characters, 2u + 3u + 4u);
  EXPECT_EQ(r.invalid_bytes, 3u);
  EXPECT_EQ(r.first_invalid_line, 3u);
  ASSERT_EQ(r.entities.size(), 3u);
  // Byte offsets into the text (the mark included); character offsets
  // count the mark, the blank, CR and LF as one each.
  const struct {
    size_t begin, end, char_begin, char_end;
    const char* type;
  } expected[] = {
      {3, 9, 1, 3, "LOC"},
      {16, 19, 10, 11, "LOC"},
      {24, 27, 13, 14, "LOC"},
  };
  for (size_t i = 0; i < 3; ++i) {
    const RecognisedEntity& e = r.entities[i];
    EXPECT_EQ(e.begin, expected[i].begin) << i;
    EXPECT_EQ(e.end, expected[i].end) << i;
    EXPECT_EQ(e.char_begin, expected[i].char_begin) << i;
    EXPECT_EQ(e.char_end, expected[i].char_end) << i;
    EXPECT_STREQ(e.type, expected[i].type) << i;
  }
  EXPECT_EQ(text.substr(3, 6), kZhong + kGuo);
  EXPECT_EQ(text.substr(16, 3), kRen);
  EXPECT_EQ(text.substr(24, 3), kRen);
}

TEST_F(TextRecogniserTest, OpeningWithoutClosingMakesNoEntity) {
  // zhong opens; the comma ends the sentence before guo closes.
  const std::string text = kZhong + kComma + kGuo + kZhong;
  Utf8Recognition r;
  ASSERT_TRUE(recogniseUtf8(msra_.get(), kStandardMsra, text.data(),
                            text.size(), &r));
  EXPECT_EQ(r.markup, " [" + kZhong + kComma + kGuo + "]/LOC  [" + kZhong +
                          "\n");
  EXPECT_TRUE(r.entities.empty());
  EXPECT_EQ(r.sentences, 2u);
}

TEST_F(TextRecogniserTest, EmptyTextAndLoneMark) {
  for (const std::string& text : {std::string(), std::string("\xEF\xBB\xBF")}) {
    Utf8Recognition r;
    ASSERT_TRUE(recogniseUtf8(msra_.get(), kStandardMsra, text.data(),
                              text.size(), &r));
    EXPECT_EQ(r.markup, "");
    EXPECT_EQ(r.lines, 0u);
    EXPECT_TRUE(r.entities.empty());
  }
}

}  // namespace
}  // namespace ORVEL
