// The entity dictionary drawn from segmented text, and the evidence
// columns of the training file.
#include "ner_dictionary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ner_corpus.h"

namespace ORVEL {
namespace {

const unsigned kPer = 1u << kPersonEntry;
const unsigned kLoc = 1u << kLocationEntry;
const unsigned kOrg = 1u << kOrganisationEntry;
const unsigned kWord = 1u << kWordEntry;
const unsigned kSurname = 1u << kSurnameEntry;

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
       {{jiang + zemin, kPer}, {jiang, kSurname}}},
      // A longer nr word is a name alone, even before another nr word.
      {"Clinton/nr Gore/nr", {{"Clinton", kPer}, {"Gore", kPer}}},
      // At the line end, a waiting surname alone is kept as it is (the
      // dictionary drops words of one character).
      {"\xe6\xb1\x9f/nr", {{jiang, kPer}}},
      // Places and organisations are plain words as well; punctuation
      // and one-character words are not.
      {"Beijing/ns xx/n CPC/nt Beijing/nt --/w y/n",
       {{"Beijing", kLoc | kOrg | kWord}, {"CPC", kOrg | kWord},
        {"xx", kWord}}},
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

TEST(NerDictionary, SegmentedTextAsCharacterBio) {
  const std::string jiang = "\xe6\xb1\x9f";  // a surname
  const std::string ze = "\xe6\xb3\xbd", min = "\xe6\xb0\x91";
  const struct {
    std::string text;
    std::map<std::string, std::string> map;
    std::string bio;
    size_t sentences;
  } cases[] = {
      // The surname and the given name are one person.
      {jiang + "/nr " + ze + min + "/nr x/v",
       {},
       jiang + " B-PER\n" + ze + " I-PER\n" + min + " I-PER\nx O\n\n",
       1},
      // Longer nr words are a person each; a surname alone at the line
      // end is one too, never joined to the next line's name.
      {"Gore/nr Bush/nr\n" + jiang + "/nr\n" + ze + min + "/nr",
       {},
       "G B-PER\no I-PER\nr I-PER\ne I-PER\n"
       "B B-PER\nu I-PER\ns I-PER\nh I-PER\n\n" +
           jiang + " B-PER\n\n" + ze + " B-PER\n" + min + " I-PER\n\n",
       3},
      {"ab/ns c/nt de/n f/w", {},
       "a B-LOC\nb I-LOC\nc B-ORG\nd O\ne O\nf O\n\n", 1},
      // A token without a slash or with an empty tag is a word outside
      // any entity; the last slash ends the word.
      {"ab/ x //w", {}, "a O\nb O\nx O\n/ O\n\n", 1},
      {"\n  \t\r\n", {}, "", 0},
      // Every character is mapped, inside entities and out.
      {jiang + "/nr " + ze + min + "/nr x/v",
       {{jiang, "J"}, {"x", "y"}},
       "J B-PER\n" + ze + " I-PER\n" + min + " I-PER\ny O\n\n", 1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::ostringstream out;
    EXPECT_EQ(c.sentences, writeSegmentedBio(in, c.map, out)) << c.text;
    EXPECT_EQ(c.bio, out.str()) << c.text;
    // ner-corpus reads it as it is.
    std::istringstream bio(out.str());
    std::vector<BioSentence> sentences;
    std::string error;
    EXPECT_TRUE(readBio(bio, "t.bio", &sentences, &error)) << error;
    EXPECT_EQ(c.sentences, sentences.size()) << c.text;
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
  // GBK: full-width 1 (A3B1), zhong guo (a dictionary place and word,
  // zhong a surname), a comma that cuts the sentence, then zhong alone.
  BioSentence s;
  s.chars = {"\xa3\xb1", "\xd6\xd0", "\xb9\xfa", ",", "\xd6\xd0"};
  s.tags = {"O", "B-LOC", "I-LOC", "O", "O"};
  EntityDictionary dictionary;
  dictionary.add("\xd6\xd0\xb9\xfa", kLocationEntry);
  dictionary.add("\xd6\xd0\xb9\xfa", kWordEntry);
  dictionary.add("\xd6\xd0", kSurnameEntry);
  EvidenceBuilder evidence(1, &dictionary);
  std::ostringstream out;
  ColumnStats stats;
  writeColumns(out, {s}, NerStandard::kMsra, true, &stats, &evidence);
  EXPECT_EQ(
      "\xa3\xb1 1 D 0 0 0 0 0 0 00-O\n"
      "\xd6\xd0 \xd6\xd0 C 0 1 0 2 0 1 01-B-LOC\n"
      "\xb9\xfa \xb9\xfa C 0 4 0 0 2 0 07-E-LOC\n"
      ", , P 0 0 0 0 0 0 00-O\n"
      "\n"
      "\xd6\xd0 \xd6\xd0 C 0 0 0 0 0 1 00-O\n"
      "\n",
      out.str());
}

// Four sentences in two folds: ab (a person) in both folds, cd (a place)
// and ef (an organisation) in one each.
std::vector<BioSentence> foldSentences() {
  const auto sentence = [](const char* text, const char* type) {
    BioSentence s;
    s.chars = {std::string(1, text[0]), std::string(1, text[1]), "x"};
    s.tags = {std::string("B-") + type, std::string("I-") + type, "O"};
    return s;
  };
  return {sentence("ab", "PER"), sentence("cd", "LOC"), sentence("ab", "PER"),
          sentence("ef", "ORG")};
}

TEST(NerCorpus, NoSentenceMeetsItsOwnEntitiesInItsFold) {
  const std::vector<BioSentence> sentences = foldSentences();
  EntityDictionary base;
  base.add("xy", kWordEntry);
  const std::vector<EntityDictionary> folds =
      foldDictionaries(sentences, 2, base);
  ASSERT_EQ(2u, folds.size());
  bool prefix = false;
  const struct {
    size_t fold;
    const char* word;
    unsigned types;
  } cases[] = {
      // ab of the other fold is seen from both; cd and ef only from the
      // fold they are not in; the base words from every fold.
      {0, "ab", kPer}, {1, "ab", kPer}, {0, "cd", 0},    {1, "cd", kLoc},
      {0, "ef", kOrg}, {1, "ef", 0},    {0, "xy", kWord}, {1, "xy", kWord},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.types, folds[c.fold].lookup(c.word, &prefix))
        << c.fold << " " << c.word;
  EXPECT_EQ(1u, base.size());  // the base is left as it was

  // The column file takes each sentence's columns from its own fold.
  std::vector<EvidenceBuilder> builders;
  for (const EntityDictionary& d : folds) builders.emplace_back(1, &d);
  std::ostringstream out;
  ColumnStats stats;
  writeColumns(out, sentences, NerStandard::kMsra, false, &stats, nullptr,
               &builders);
  EXPECT_EQ(
      "a a L 1 0 0 0 0 0 03-B-PER\nb b L 4 0 0 0 0 0 09-E-PER\n"
      "x x L 0 0 0 0 0 0 00-O\n\n"
      "c c L 0 0 0 0 0 0 01-B-LOC\nd d L 0 0 0 0 0 0 07-E-LOC\n"
      "x x L 0 0 0 0 0 0 00-O\n\n"
      "a a L 1 0 0 0 0 0 03-B-PER\nb b L 4 0 0 0 0 0 09-E-PER\n"
      "x x L 0 0 0 0 0 0 00-O\n\n"
      "e e L 0 0 0 0 0 0 02-B-ORG\nf f L 0 0 0 0 0 0 08-E-ORG\n"
      "x x L 0 0 0 0 0 0 00-O\n\n",
      out.str());
}

TEST(NerCorpus, MergedDictionaryIsTheBaseWithEveryEntityOnce) {
  const std::string dir = testing::TempDir();
  const std::string base = dir + "/merged_base.dict";
  const std::string merged = dir + "/merged.dict";
  const struct {
    const char* base_text;
    const char* expected;
  } cases[] = {
      {"xy\tWORD\n", "xy\tWORD\nab\tPER\ncd\tLOC\nef\tORG\n"},
      {"xy\tWORD", "xy\tWORD\nab\tPER\ncd\tLOC\nef\tORG\n"},  // no end
      {"", "ab\tPER\ncd\tLOC\nef\tORG\n"},
  };
  std::string error;
  for (const auto& c : cases) {
    std::ofstream(base, std::ios::binary) << c.base_text;
    ASSERT_TRUE(writeMergedDictionary(base, foldSentences(), merged, &error))
        << error;
    std::ifstream in(merged, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(c.expected, text) << c.base_text;
    EntityDictionary loaded;
    EXPECT_TRUE(loaded.load(merged, &error)) << error;
  }
  std::remove(base.c_str());
  EXPECT_FALSE(writeMergedDictionary(base, foldSentences(), merged, &error));
  EXPECT_EQ("cannot read " + base, error);
  std::remove(merged.c_str());
}

}  // namespace
}  // namespace ORVEL
