// Evidence columns: width folding both ways, character classes and the
// dictionary match columns, on GBK (msra) and Big5 (velka) bytes.
#include "features/evidence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

constexpr int kVelka = 0;
constexpr int kMsra = 1;

struct WidthCase {
  int standard;
  const char* wide;
  const char* ascii;
};

// The ends of every run: GBK keeps ASCII order, Big5 breaks the small
// letters after v.
const WidthCase kWidthCases[] = {
    {kMsra, "\xa3\xb0", "0"},  {kMsra, "\xa3\xb9", "9"},
    {kMsra, "\xa3\xc1", "A"},  {kMsra, "\xa3\xda", "Z"},
    {kMsra, "\xa3\xe1", "a"},  {kMsra, "\xa3\xfa", "z"},
    {kVelka, "\xa2\xaf", "0"}, {kVelka, "\xa2\xb8", "9"},
    {kVelka, "\xa2\xcf", "A"}, {kVelka, "\xa2\xe8", "Z"},
    {kVelka, "\xa2\xe9", "a"}, {kVelka, "\xa2\xfe", "v"},
    {kVelka, "\xa3\x40", "w"}, {kVelka, "\xa3\x43", "z"},
};

TEST(Evidence, FoldsAndWidensEveryRunEnd) {
  for (const WidthCase& c : kWidthCases) {
    EXPECT_EQ(c.ascii, foldWidth(c.wide, c.standard)) << c.ascii;
    EXPECT_EQ(c.wide, widenAscii(c.ascii, c.standard)) << c.ascii;
  }
}

TEST(Evidence, LeavesOtherCharactersAlone) {
  // Just past the runs, punctuation, a Chinese character, the other
  // standard's codes and bytes that are not a character of the encoding.
  const WidthCase kept[] = {
      {kMsra, "\xa3\xaf", ""},  {kMsra, "\xa3\xba", ""},
      {kMsra, "\xa3\xac", ""},  {kMsra, "\xd6\xd0", ""},
      {kMsra, "\xa2\xaf", ""},  {kVelka, "\xa2\xae", ""},
      {kVelka, "\xa3\x44", ""}, {kVelka, "\xa3\xb0", ""},
      {kVelka, "\xa4\xa4", ""}, {kMsra, "x", ""},
      {kMsra, "\xa3", ""},      {kMsra, "\xa3\xb0\xb0", ""},
  };
  for (const WidthCase& c : kept)
    EXPECT_EQ(c.wide, foldWidth(c.wide, c.standard)) << c.standard;
  EXPECT_EQ(",", widenAscii(",", kMsra));
  EXPECT_EQ("\xd6\xd0", widenAscii("\xd6\xd0", kMsra));
}

TEST(Evidence, ClassesCharacters) {
  struct ClassCase {
    int standard;
    const char* character;
    char expected;
  } const cases[] = {
      {kMsra, "7", 'D'},          {kMsra, "q", 'L'},
      {kMsra, "Q", 'L'},          {kMsra, "%", 'P'},
      {kMsra, "\xd2\xbb", 'N'},   // yi, one
      {kMsra, "\xc1\xbd", 'N'},   // liang, two
      {kMsra, "\xa1\xa3", 'P'},   // ideographic full stop
      {kMsra, "\xa3\xac", 'P'},   // full-width comma
      {kMsra, "\xd6\xd0", 'C'},   // zhong
      {kVelka, "\xa4\x40", 'N'},  // yi
      {kVelka, "\xb8\x55", 'N'},  // wan, ten thousand
      {kVelka, "\xa1\x41", 'P'},  // full-width comma
      {kVelka, "\xa4\xa4", 'C'},  // zhong
      {kVelka, "\x01", 'C'},
  };
  for (const ClassCase& c : cases)
    EXPECT_EQ(c.expected, characterClass(c.character, c.standard))
        << c.character;
}

// Builds one sentence of single-byte "characters" and returns column c of
// each as one string.
std::string columnOf(EvidenceBuilder* builder, const std::string& text,
                     size_t c) {
  std::vector<std::string> chars;
  for (char ch : text) chars.push_back(std::string(1, ch));
  builder->build(chars);
  std::string out;
  for (size_t k = 0; k < chars.size(); ++k) out += builder->column(k, c);
  return out;
}

TEST(Evidence, MarksTheLongestWordOfEachTypeFromEveryStart) {
  EntityDictionary dictionary;
  dictionary.add("ab", kPersonEntry);
  dictionary.add("abcd", kPersonEntry);
  dictionary.add("cde", kLocationEntry);
  dictionary.add("x", kLocationEntry);         // too short: ignored
  dictionary.add("fg", kOrganisationEntry);
  dictionary.add("fg", kLocationEntry);        // both types
  dictionary.add("de", kPersonEntry);
  ASSERT_EQ(5u, dictionary.size());
  EvidenceBuilder builder(kMsra, &dictionary);
  struct MatchCase {
    const char* text;
    const char* per;
    const char* loc;
    const char* org;
  } const cases[] = {
      // abcd wins over ab; de starts where abcd ends (4 | 1); the LOC
      // word cde overlaps both in a column of its own.
      {"abcde", "12254", "00124", "00000"},
      {"ab", "14", "00", "00"},
      {"abc", "140", "000", "000"},  // abcd cut short: ab alone
      {"xfgx", "0000", "0140", "0140"},
      {"", "", "", ""},
      {"zz", "00", "00", "00"},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(c.per, columnOf(&builder, c.text, kFirstMatchColumn)) << c.text;
    EXPECT_EQ(c.loc, columnOf(&builder, c.text, kFirstMatchColumn + 1))
        << c.text;
    EXPECT_EQ(c.org, columnOf(&builder, c.text, kFirstMatchColumn + 2))
        << c.text;
  }
}

TEST(Evidence, WordLengthsWhereWordsStartAndEndAndSurnames) {
  EntityDictionary dictionary;
  dictionary.add("ab", kWordEntry);
  dictionary.add("abc", kWordEntry);
  dictionary.add("bcdefghij", kWordEntry);  // longer than the top digit
  dictionary.add("cd", kPersonEntry);          // an entity, not a plain word
  dictionary.add("de", kWordEntry);
  dictionary.add("z", kWordEntry);             // one character: ignored
  dictionary.add("s", kSurnameEntry);
  dictionary.add("st", kSurnameEntry);         // two characters: ignored
  ASSERT_EQ(6u, dictionary.size());
  EvidenceBuilder builder(kMsra, &dictionary);
  struct WordCase {
    const char* text;
    const char* starts;
    const char* ends;
    const char* surnames;
  } const cases[] = {
      // abc is the longest word from a; de ends at e, after abc ended at c.
      {"abcde", "30020", "02302", "00000"},
      // The long word counts as kMaxWordDigit from b and at j; ab ends at
      // b all the same.
      {"abcdefghij", "3602000000", "0230200006", "0000000000"},
      // A word cut short by the sentence's end is no word.
      {"bcd", "000", "000", "000"},
      // abc is cut off by the s after b, so ab is the longest from a.
      {"sabs", "0200", "0020", "1001"},
      {"cd", "00", "00", "00"},
      {"z", "0", "0", "0"},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(c.starts, columnOf(&builder, c.text, kWordStartColumn))
        << c.text;
    EXPECT_EQ(c.ends, columnOf(&builder, c.text, kWordEndColumn)) << c.text;
    EXPECT_EQ(c.surnames, columnOf(&builder, c.text, kSurnameColumn))
        << c.text;
  }
  // The entity columns are those of the entity words alone.
  EXPECT_EQ("0140", columnOf(&builder, "bcde", kFirstMatchColumn));
}

TEST(Evidence, FoldedAndClassColumnsOfMixedWidthText) {
  // "W\xa3\xd4O" is W, full-width T, O in GBK; both spellings of the
  // sentence give the same columns, the dictionary's included: its words
  // are folded too, whichever width they were written in.
  EntityDictionary dictionary;
  dictionary.foldWidthOf(kMsra);
  dictionary.add("WTO", kOrganisationEntry);
  dictionary.add("\xa3\xd7\xa3\xd4\xa3\xcf\xd6\xd0", kWordEntry);
  EvidenceBuilder builder(kMsra, &dictionary);
  const std::vector<std::string> mixed = {"W", "\xa3\xd4", "O", "\xd6\xd0"};
  const std::vector<std::string> ascii = {"W", "T", "O", "\xd6\xd0"};
  builder.build(mixed);
  std::vector<std::string> first;
  for (size_t k = 0; k < mixed.size(); ++k)
    for (size_t c = 1; c <= kEvidenceColumns; ++c)
      first.push_back(builder.column(k, c));
  builder.build(ascii);
  for (size_t k = 0; k < ascii.size(); ++k)
    for (size_t c = 1; c <= kEvidenceColumns; ++c)
      EXPECT_EQ(first[k * kEvidenceColumns + c - 1], builder.column(k, c));
  EXPECT_EQ("T", builder.column(1, kFoldedColumn));
  EXPECT_EQ("L", builder.column(1, kClassColumn));
  EXPECT_EQ("C", builder.column(3, kClassColumn));
  EXPECT_EQ("0", builder.column(3, kFirstMatchColumn));
  EXPECT_EQ("1", builder.column(0, kFirstMatchColumn + 2));
  EXPECT_EQ("4", builder.column(2, kFirstMatchColumn + 2));
  EXPECT_EQ("4", builder.column(0, kWordStartColumn));
  EXPECT_EQ("4", builder.column(3, kWordEndColumn));
}

TEST(Evidence, MatchesDoubleByteWords) {
  // A GBK word of two characters, and one whose second byte is a letter
  // (0x40 to 0x7e trail bytes exist in GBK and Big5).
  EntityDictionary dictionary;
  dictionary.add("\xd6\xd0\xb9\xfa", kLocationEntry);
  dictionary.add("\x81\x41\x81\x42", kPersonEntry);
  EvidenceBuilder builder(kMsra, &dictionary);
  builder.build({"\xd6\xd0", "\xb9\xfa", "A", "\x81\x41", "\x81\x42"});
  const char* loc[] = {"1", "4", "0", "0", "0"};
  const char* per[] = {"0", "0", "0", "1", "4"};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(loc[k], builder.column(k, kFirstMatchColumn + 1)) << k;
    EXPECT_EQ(per[k], builder.column(k, kFirstMatchColumn)) << k;
  }
}

TEST(Evidence, PairsStayFoundAsTheDictionaryGrows) {
  // Thousands of two-character words (the pair table grows several times
  // over), some also the start of a longer word, some of two types.
  EntityDictionary dictionary;
  // Distinct double-byte characters for k below 120 * 190.
  const auto character = [](unsigned k) {
    return std::string{static_cast<char>(0x81 + k % 120),
                       static_cast<char>(0x40 + k / 120 % 190)};
  };
  const unsigned kWords = 6000;
  for (unsigned k = 0; k < kWords; ++k) {
    const std::string word = character(k) + character(k * 7 + 3);
    dictionary.add(word, static_cast<EntryType>(k % kEntryTypes));
    if (k % 5 == 0) dictionary.add(word, kOrganisationEntry);
    if (k % 3 == 0) dictionary.add(word + "z", kPersonEntry);
  }
  EXPECT_EQ(kWords + kWords / 3, dictionary.size());
  for (unsigned k = 0; k < kWords; ++k) {
    const unsigned a = characterCode(character(k));
    const unsigned b = characterCode(character(k * 7 + 3));
    unsigned types = 1u << (k % kEntryTypes);
    if (k % 5 == 0) types |= 1u << kOrganisationEntry;
    bool prefix = false;
    EXPECT_EQ(types, dictionary.lookupPair(a, b, &prefix)) << k;
    EXPECT_EQ(k % 3 == 0, prefix) << k;
    EXPECT_TRUE(dictionary.starts(a));
    // The pair the other way round is no word when no word starts with
    // its first character.
    if (k * 7 + 3 >= kWords && k * 7 + 3 < 120 * 190) {
      EXPECT_EQ(0u, dictionary.lookupPair(b, a, &prefix)) << k;
      EXPECT_FALSE(prefix);
    }
  }
}

TEST(Evidence, LoadsWordTypeLinesAndNamesABadLine) {
  const std::string path = testing::TempDir() + "/evidence_test.dict";
  {
    std::ofstream out(path, std::ios::binary);
    out << "ab\tPER\r\n\ncd LOC\nef  ORG\ncd WORD\nx SURNAME\n";
  }
  EntityDictionary dictionary;
  std::string error;
  ASSERT_TRUE(dictionary.load(path, &error)) << error;
  EXPECT_EQ(4u, dictionary.size());  // cd counts once, x as a surname
  EXPECT_TRUE(dictionary.surname('x'));
  EXPECT_FALSE(dictionary.surname('a'));
  bool prefix = true;
  EXPECT_EQ(1u << kPersonEntry, dictionary.lookup("ab", &prefix));
  EXPECT_FALSE(prefix);
  EXPECT_EQ(1u << kOrganisationEntry, dictionary.lookup("ef", &prefix));
  EXPECT_EQ(1u << kLocationEntry | 1u << kWordEntry,
            dictionary.lookup("cd", &prefix));
  const char* const bad[] = {"ab\n", "ab XYZ\n", " PER\n", "ab PER x\n"};
  for (const char* text : bad) {
    {
      std::ofstream out(path, std::ios::binary);
      out << "cd LOC\n" << text;
    }
    EntityDictionary d;
    EXPECT_FALSE(d.load(path, &error)) << text;
    EXPECT_EQ(path +
                  ":2: expected \"WORD TYPE\" with TYPE PER, LOC, ORG, WORD "
                  "or SURNAME",
              error);
  }
  std::remove(path.c_str());
  EntityDictionary missing;
  EXPECT_FALSE(missing.load(path, &error));
  EXPECT_EQ(path + ": cannot open for reading", error);
}

}  // namespace
}  // namespace ORVEL
