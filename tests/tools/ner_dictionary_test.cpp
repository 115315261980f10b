// The entity dictionary drawn from segmented text, and the evidence
// columns of the training file.
#include "ner_dictionary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ner_corpus.h"

namespace ORVEL {
namespace {

const unsigned kPer = 1u << kPersonEntry;
const unsigned kLoc = 1u << kLocationEntry;
const unsigned kOrg = 1u << kOrganisationEntry;

TEST(NerDictionary, CollectsNamesPlacesAndOrganisations) {
  // A surname is one UTF-8 character, so the first cases use real ones;
  // Latin words stand for longer names.
  const std::string jiang = "\xe6\xb1\x9f";      // a surname
  const std::string zemin = "\xe6\xb3\xbd\xe6\xb0\x91";
  const struct {
    const char* text;
    EntityWords expected;
  } cases[] = {
      // A one-character nr word takes the next nr word as given name.
      {"\xe6\xb1\x9f/nr \xe6\xb3\xbd\xe6\xb0\x91/nr \xe8\xae\xb2/v",
       {{jiang + zemin, kPer}}},
      // A longer nr word is a name alone, even before another nr word.
      {"Clinton/nr Gore/nr", {{"Clinton", kPer}, {"Gore", kPer}}},
      // At the line end, a waiting surname alone is kept as it is (the
      // dictionary drops words of one character).
      {"\xe6\xb1\x9f/nr", {{jiang, kPer}}},
      {"Beijing/ns xx/n CPC/nt Beijing/nt",
       {{"Beijing", kLoc | kOrg}, {"CPC", kOrg}}},
      {"  a/n   b/w  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    EntityWords words;
    collectEntityWords(in, &words);
    EXPECT_EQ(c.expected, words) << c.text;
  }
}

TEST(NerDictionary, MapsCharactersLearntFromAlignedFiles) {
  const std::string dir = testing::TempDir();
  const std::string from = dir + "/from.bio", to = dir + "/to.bio";
  std::ofstream(from) << "a O\nb O\n\na O\nc O\n";
  std::ofstream(to) << "A O\nB O\n\nA O\nc O\n";
  std::map<std::string, std::string> map;
  std::string error;
  ASSERT_TRUE(learnCharacterMap(from, to, &map, &error)) << error;
  EXPECT_EQ("ABcd", mapCharacters("abcd", map));
  std::ofstream(to) << "A O\nB O\n\nA O\n";
  EXPECT_FALSE(learnCharacterMap(from, to, &map, &error));
  EXPECT_NE(std::string::npos, error.find("differ in length")) << error;
  std::ofstream(to) << "A O\n\nB O\nA O\nc O\n";
  EXPECT_FALSE(learnCharacterMap(from, to, &map, &error));
  EXPECT_NE(std::string::npos, error.find("do not align at line 2")) << error;
  std::remove(from.c_str());
  std::remove(to.c_str());
}

TEST(NerCorpus, EvidenceColumnsStandBetweenCharacterAndLabel) {
  // GBK: full-width 1 (A3B1), zhong guo (a dictionary place), a comma
  // that cuts the sentence, then zhong alone.
  BioSentence s;
  s.chars = {"\xa3\xb1", "\xd6\xd0", "\xb9\xfa", ",", "\xd6\xd0"};
  s.tags = {"O", "B-LOC", "I-LOC", "O", "O"};
  EntityDictionary dictionary;
  dictionary.add("\xd6\xd0\xb9\xfa", kLocationEntry);
  EvidenceBuilder evidence(1, &dictionary);
  std::ostringstream out;
  ColumnStats stats;
  writeColumns(out, {s}, NerStandard::kMsra, true, &stats, &evidence);
  EXPECT_EQ(
      "\xa3\xb1 1 D 0 0 0 00-O\n"
      "\xd6\xd0 \xd6\xd0 C 0 1 0 01-B-LOC\n"
      "\xb9\xfa \xb9\xfa C 0 4 0 07-E-LOC\n"
      ", , P 0 0 0 00-O\n"
      "\n"
      "\xd6\xd0 \xd6\xd0 C 0 0 0 00-O\n"
      "\n",
      out.str());
}

}  // namespace
}  // namespace ORVEL
