// UTF-8 fields: which bytes make a character, what the model sees for
// each, and where sentences end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recogniser/splitter.h"

namespace {

using ORVEL::decodeUtf8;
using ORVEL::splitSentencesUtf8;
using ORVEL::utf8BomLength;
using Sentences = std::vector<std::vector<std::string> >;

constexpr int kVelka = 0;
constexpr int kMsra = 1;
const std::string kUnknown = "\xFF";

struct DecodeCase {
  std::string bytes;
  size_t size;  // 0: the first byte begins no sequence
  uint32_t code_point;
};

TEST(DecodeUtf8, WellFormedSequencesOnly) {
  const DecodeCase cases[] = {
      {"A", 1, 0x41},
      {std::string(1, '\0'), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE4\xB8\xAD", 3, 0x4E2D},
      {"\xEF\xBB\xBF", 3, 0xFEFF},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xE4\xB8\xADx", 3, 0x4E2D},   // what follows does not matter
      {"\x80", 0, 0},                 // lone continuation byte
      {"\xBF\x80", 0, 0},
      {"\xC0\x80", 0, 0},             // overlong NUL
      {"\xC1\xBF", 0, 0},             // overlong
      {"\xE0\x80\xAF", 0, 0},         // overlong "/"
      {"\xE0\x9F\xBF", 0, 0},         // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0, 0},     // overlong U+FFFF
      {"\xED\xA0\x80", 0, 0},         // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},         // surrogate U+DFFF
      {"\xF4\x90\x80\x80", 0, 0},     // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xE4\xB8", 0, 0},             // cut short by the end
      {"\xE4", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xE4\xB8x", 0, 0},            // cut short by an ASCII byte
      {"\xC3\xC3\xA9", 0, 0},
  };
  for (const DecodeCase& c : cases) {
    uint32_t cp = 0xDEAD;
    const size_t size =
        decodeUtf8(c.bytes.data(), c.bytes.data() + c.bytes.size(), &cp);
    EXPECT_EQ(size, c.size) << testing::PrintToString(c.bytes);
    if (c.size != 0) {
      EXPECT_EQ(cp, c.code_point);
    }
  }
}

TEST(Utf8BomLength, OnlyAtTheStart) {
  EXPECT_EQ(utf8BomLength("\xEF\xBB\xBFx", 4), 3u);
  EXPECT_EQ(utf8BomLength("\xEF\xBB\xBF", 3), 3u);
  EXPECT_EQ(utf8BomLength("\xEF\xBB", 2), 0u);
  EXPECT_EQ(utf8BomLength("x\xEF\xBB\xBF", 4), 0u);
  EXPECT_EQ(utf8BomLength("", 0), 0u);
}

struct SplitCase {
  std::string field;
  int standard;
  Sentences tokens;
  std::vector<unsigned char> lengths;
  size_t invalid;
};

TEST(SplitSentencesUtf8, TokensLengthsAndSentences) {
  const SplitCase cases[] = {
      // zhong guo, full-width comma, ren: the comma ends a sentence under
      // both standards, in each one's own bytes.
      {"\xE4\xB8\xAD\xE5\x9B\xBD\xEF\xBC\x8C\xE4\xBA\xBA", kMsra,
       {{"\xD6\xD0", "\xB9\xFA", "\xA3\xAC"}, {"\xC8\xCB"}},
       {3, 3, 3, 3}, 0},
      {"\xE4\xB8\xAD\xE5\x9C\x8B\xEF\xBC\x8C\xE4\xBA\xBA", kVelka,
       {{"\xA4\xA4", "\xB0\xEA", "\xA1\x41"}, {"\xA4\x48"}},
       {3, 3, 3, 3}, 0},
      // Every full-width delimiter of both standards, and the ASCII ones.
      {"\xEF\xBC\x9F\xEF\xBC\x81\xE3\x80\x82\xEF\xBC\x9B!?;,", kMsra,
       {{"\xA3\xBF"}, {"\xA3\xA1"}, {"\xA1\xA3"}, {"\xA3\xBB"},
        {"!"}, {"?"}, {";"}, {","}},
       {3, 3, 3, 3, 1, 1, 1, 1}, 0},
      {"\xEF\xBC\x9F\xEF\xBC\x81\xE3\x80\x82\xEF\xBC\x9B", kVelka,
       {{"\xA1\x48"}, {"\xA1\x49"}, {"\xA1\x43"}, {"\xA1\x46"}},
       {3, 3, 3, 3}, 0},
      // The ASCII full stop, the full-width colon and the enumeration
      // comma end nothing.
      {".\xEF\xBC\x9A\xE3\x80\x81x", kMsra,
       {{".", "\xA3\xBA", "\xA1\xA2", "x"}}, {1, 3, 3, 1}, 0},
      // Outside the encoding: an emoji, a CJK Extension B character, and
      // the ratio sign under velka (GBK has it).
      {"\xF0\x9F\x98\x80\xF0\xA0\x80\x80\xE2\x88\xB6", kVelka,
       {{kUnknown, kUnknown, kUnknown}}, {4, 4, 3}, 0},
      {"\xE2\x88\xB6", kMsra, {{"\xA1\xC3"}}, {3}, 0},
      // Bytes that are not UTF-8 are one character each: a lone
      // continuation byte, an overlong form, a surrogate, a truncated
      // sequence at the end.
      {"a\x80" "b", kMsra, {{"a", kUnknown, "b"}}, {1, 1, 1}, 1},
      {"\xC0\xAF,\xED\xA0\x80", kMsra,
       {{kUnknown, kUnknown, ","}, {kUnknown, kUnknown, kUnknown}},
       {1, 1, 1, 1, 1, 1}, 5},
      {"\xE4\xBA\xBA\xE4\xB8", kMsra, {{"\xC8\xCB", kUnknown, kUnknown}},
       {3, 1, 1}, 2},
      // A delimiter's bytes inside a broken sequence end no sentence.
      {"\xEF\xBC", kMsra, {{kUnknown, kUnknown}}, {1, 1}, 2},
      {"", kMsra, {}, {}, 0},
  };
  for (const SplitCase& c : cases) {
    Sentences tokens = {{"stale"}, {"stale", "too"}, {}, {}, {}, {}, {}, {}, {}};
    std::vector<unsigned char> lengths = {9, 9};
    const size_t invalid =
        splitSentencesUtf8(c.field, &tokens, &lengths, c.standard);
    EXPECT_EQ(tokens, c.tokens) << testing::PrintToString(c.field);
    EXPECT_EQ(lengths, c.lengths) << testing::PrintToString(c.field);
    EXPECT_EQ(invalid, c.invalid) << testing::PrintToString(c.field);
  }
}

}  // namespace
