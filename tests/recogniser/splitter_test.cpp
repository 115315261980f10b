/*
 * Checks how a line is cut into fields, how a field is cut into characters grouped by sentence,
 * and which characters end a sentence. Most tests walk a table of inputs and expected results,
 * calling the splitter directly with no model. The sentence tests rest on the delimiter rules,
 * which differ by standard, so the same bytes can give one sentence or two. Two further tests
 * reuse one output list across calls to show that nothing from an earlier call survives.
 */
#include "recogniser/splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ORVEL::isSentenceDelimiter;
using ORVEL::splitFields;
using ORVEL::splitSentences;
using Sentences = std::vector<std::vector<std::string> >;

// The standard picks the two-byte delimiters: \xA1\x43 ends a sentence under 0 but not under 1,
// and \xA1\xA3 the other way round.
constexpr int kVelka = 0;
constexpr int kMsra = 1;

// Literals with embedded NUL bytes need their length.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 drops it: "a\0b" has N = 4 and gives three bytes.
  // Building from the pointer alone would stop at the first NUL and give "a".
  return std::string(text, N - 1);
}

struct FieldCase {
  std::string line;
  std::vector<std::string> fields;
};

TEST(SplitFields, CutsAtRunsOfSpacesAndTabs) {
  const FieldCase cases[] = {
      {" \t a  b\t", {"a", "b"}},
      {" \t \t", {}},
      {"", {}},
      {"abc", {"abc"}},
      {"a b", {"a", "b"}},
      // Only space and tab are blanks.
      {"a\rb \fc\v", {"a\rb", "\fc\v"}},
      {"\xA1\x40x\xA1\xA1y", {"\xA1\x40x\xA1\xA1y"}},
      {bytes("a\0b c"), {bytes("a\0b"), "c"}},
  };
  for (const FieldCase& c : cases) {
    // A fresh list per case keeps one case's fields out of the next.
    std::vector<std::string> fields;
    splitFields(c.line, &fields);
    EXPECT_EQ(fields, c.fields) << "line: \"" << c.line << "\"";
  }
}

TEST(SplitFields, ReplacesWhatTheListHeld) {
  // Three old entries against two new ones, so a leftover third would show.
  std::vector<std::string> fields = {"old1", "old2", "old3"};
  splitFields("x yy", &fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"x", "yy"}));
  splitFields("a-field-longer-than-small-strings b c d", &fields);
  EXPECT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields.back(), "d");
  // A line of blanks has no fields, yet the call must still empty the list.
  splitFields("  ", &fields);
  EXPECT_TRUE(fields.empty());
}

// The outer list holds sentences, the inner ones their characters; a delimiter stays as the last
// character of the sentence it ends.
struct SentenceCase {
  std::string field;
  int standard;
  Sentences sentences;
};

TEST(SplitSentences, CharactersAndSentences) {
  const SentenceCase cases[] = {
      // Characters: a lead byte 0x81-0xFE takes the next byte along.
      {"\xB0\xA1\x41", kMsra, {{"\xB0\xA1", "A"}}},
      {"ab\xC4", kMsra, {{"a", "b", "\xC4"}}},
      {"\x80\xFF", kVelka, {{"\x80", "\xFF"}}},
      {"\x81\x40\xFE\x40", kVelka, {{"\x81\x40", "\xFE\x40"}}},
      {"\xB0,", kMsra, {{"\xB0,"}}},  // a comma as trail byte ends nothing
      {bytes("\xB0\0a"), kMsra, {{bytes("\xB0\0"), "a"}}},
      // Sentences end after each delimiter.
      {"A,B", kMsra, {{"A", ","}, {"B"}}},
      {"ab!", kVelka, {{"a", "b", "!"}}},
      {"!?;,", kVelka, {{"!"}, {"?"}, {";"}, {","}}},
      {"a.b:c", kMsra, {{"a", ".", "b", ":", "c"}}},
      {"\xA1\xA3\xA1\xA3", kMsra, {{"\xA1\xA3"}, {"\xA1\xA3"}}},
      {"\xA1\xA3\xA1\xA3", kVelka, {{"\xA1\xA3", "\xA1\xA3"}}},
      {"\xA1\x43x", kVelka, {{"\xA1\x43"}, {"x"}}},
      {"\xA1\x43x", kMsra, {{"\xA1\x43", "x"}}},
      {"\xC4\xE3\xA3\xAC\xBA\xC3", kMsra,
       {{"\xC4\xE3", "\xA3\xAC"}, {"\xBA\xC3"}}},
      {"\xA3\xBAx", kMsra, {{"\xA3\xBA", "x"}}},  // full-width colon
      {"", kMsra, {}},
  };
  for (const SentenceCase& c : cases) {
    Sentences sentences;
    splitSentences(c.field, &sentences, c.standard);
    EXPECT_EQ(sentences, c.sentences)
        << "field: \"" << c.field << "\" standard " << c.standard;
  }
}

TEST(SplitSentences, ReplacesWhatTheListHeld) {
  // The count goes from four to two, then five, then one, so both shrinking and growing are
  // covered, as are inner lists of differing length.
  Sentences sentences = {{"old"}, {"o", "l", "d"}, {"x"}, {"y"}};
  splitSentences("a,b", &sentences, kMsra);
  EXPECT_EQ(sentences, (Sentences{{"a", ","}, {"b"}}));
  splitSentences("1,2,3,4,5", &sentences, kMsra);
  EXPECT_EQ(sentences.size(), 5u);
  EXPECT_EQ(sentences[4], std::vector<std::string>{"5"});
  splitSentences("z", &sentences, kMsra);
  EXPECT_EQ(sentences, Sentences{{"z"}});
}

struct DelimiterCase {
  std::string character;
  bool velka;
  bool msra;
};

// Each character is asked about under both standards, so a full-width delimiter of one is also
// shown to be none in the other. The match is on the whole character: "!!", a lone \xA1 and the
// empty string are not delimiters.
TEST(IsSentenceDelimiter, TablePerStandard) {
  const DelimiterCase cases[] = {
      {"!", true, true},          {"?", true, true},
      {";", true, true},          {",", true, true},
      {"\xA1\x41", true, false},  {"\xA1\x43", true, false},
      {"\xA1\x46", true, false},  {"\xA1\x48", true, false},
      {"\xA1\x49", true, false},  {"\xA3\xBF", false, true},
      {"\xA3\xA1", false, true},  {"\xA3\xAC", false, true},
      {"\xA1\xA3", false, true},  {"\xA3\xBB", false, true},
      {".", false, false},        {":", false, false},
      {"\xA1\x42", false, false},  // Big5 enumeration comma
      {"\xA1\x47", false, false},  // Big5 full-width colon
      {"\xA1\xA2", false, false},  // GBK enumeration comma
      {"\xA3\xBA", false, false},  // GBK full-width colon
      {"!!", false, false},       {"\xA1", false, false},
      {"", false, false},         {"a", false, false},
  };
  for (const DelimiterCase& c : cases) {
    EXPECT_EQ(isSentenceDelimiter(c.character, kVelka), c.velka)
        << "velka \"" << c.character << "\"";
    EXPECT_EQ(isSentenceDelimiter(c.character, kMsra), c.msra)
        << "msra \"" << c.character << "\"";
  }
}

}  // namespace
