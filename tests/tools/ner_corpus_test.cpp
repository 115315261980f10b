/*
 * Checks the path from BIO text to the training files. readBio parses the sentences,
 * encodeSentences turns them into the charset of a standard, and writeColumns or writeCascadeRows
 * cuts them at delimiters and writes numbered labels. The standard decides the charset, the
 * delimiters and the label numbers, so many tests run the same input under both. Later tests add
 * the cascade and cluster columns, comparing rows with and without them, and the last one checks
 * how a merged dictionary file is replaced.
 */
#include "ner_corpus.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "orvel/tagger.h"
#include "recogniser/cascade.h"
#include "recogniser/splitter.h"
#include "training/encoder.h"

namespace ORVEL {
namespace {

// kV goes with Big5 and kM with GBK, so byte strings in the tests below are only meaningful
// together with one of them.
const NerStandard kV = NerStandard::kVelka;
const NerStandard kM = NerStandard::kMsra;

// Parses text that is meant to be well formed. It returns a value, so it can only use EXPECT:
// after a failure the caller still gets whatever was read. error must not be null, as a failure
// prints it.
std::vector<BioSentence> read(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::vector<BioSentence> sentences;
  EXPECT_TRUE(readBio(in, "t.bio", &sentences, error)) << *error;
  return sentences;
}

TEST(NerCorpus, ReadsSentencesBetweenEmptyLines) {
  std::string error;
  // One input for several liberties: a CRLF ending, a tab as separator, repeated empty lines and a
  // leading space.
  const std::vector<BioSentence> s =
      read("\xE4\xB8\xAD B-LOC\r\n\xE7\xBE\x8E\tI-LOC\n\n\n a O\n", &error);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].chars, (std::vector<std::string>{"\xE4\xB8\xAD", "\xE7\xBE\x8E"}));
  EXPECT_EQ(s[0].tags, (std::vector<std::string>{"B-LOC", "I-LOC"}));
  // Line numbers count from 1 and include empty lines: two rows and two empty lines come before
  // this sentence.
  EXPECT_EQ(s[1].line, 5u);
}

TEST(NerCorpus, MalformedLinesAreReportedWithTheirNumber) {
  // The cases are a missing tag, two characters in one field, a UTF-8 sequence cut after two of
  // its three bytes, and a tag outside the known types. The last one stands after an empty line,
  // which counts towards the reported number 3.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a O\nb\n", "t.bio:2: expected a character and a tag"},
      {"ab O\n", "t.bio:1: \"ab\" is not one UTF-8 character"},
      {"\xE4\xB8 O\n", "is not one UTF-8 character"},
      {"a O\n\nb B-MISC\n", "t.bio:3: unknown tag \"B-MISC\""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<BioSentence> s;
    std::string error;
    EXPECT_FALSE(readBio(in, "t.bio", &s, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(NerCorpus, EncodesIntoGbkAndBig5) {
  CharsetEncoder gbk(kM), big5(kV);
  ASSERT_TRUE(gbk.ok());
  ASSERT_TRUE(big5.ok());
  std::string out;
  EXPECT_TRUE(gbk.encode("\xE4\xB8\xAD", &out));  // U+4E2D
  EXPECT_EQ(out, "\xD6\xD0");
  EXPECT_TRUE(big5.encode("\xE4\xB8\xAD", &out));
  EXPECT_EQ(out, "\xA4\xA4");
  EXPECT_TRUE(gbk.encode("\xEF\xBC\x8C", &out));  // full-width comma
  EXPECT_EQ(out, "\xA3\xAC");
  EXPECT_TRUE(big5.encode("\xEF\xBC\x8C", &out));
  EXPECT_EQ(out, "\xA1\x41");
  EXPECT_TRUE(big5.encode("7", &out));
  EXPECT_EQ(out, "7");
  // encode reports a character the charset lacks by returning false; encodeSentences has to deal
  // with it.
  EXPECT_FALSE(big5.encode("\xE2\x88\xB6", &out));  // ratio sign U+2236
  EXPECT_FALSE(gbk.encode("\xF0\x9F\x98\x80", &out));  // an emoji
}

TEST(NerCorpus, SentencesWithAnUnencodableCharacterAreLeftOutAndCounted) {
  std::string error;
  const std::vector<BioSentence> in = read(
      "1 O\n\xE2\x88\xB6 O\n2 O\n\n"  // 1 ratio-sign 2
      "\xE4\xB8\xAD B-LOC\n\n"
      "\xE2\x88\xB6 O\n",
      &error);
  ASSERT_EQ(in.size(), 3u);
  std::vector<BioSentence> out;
  // Starts at a value no result has, to show that the call sets the count instead of adding to it
  // or leaving it alone.
  size_t left_out = 9;
  CharsetEncoder big5(kV);
  encodeSentences(in, &big5, &out, &left_out);
  // The unit is sentences: the first is dropped whole although 1 and 2 can be encoded, and the
  // third holds nothing but the ratio sign.
  EXPECT_EQ(left_out, 2u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chars, std::vector<std::string>{"\xA4\xA4"});
  EXPECT_EQ(out[0].tags, std::vector<std::string>{"B-LOC"});

  CharsetEncoder gbk(kM);
  // out still holds the sentence from the Big5 call, so a size of 3 below also shows that the
  // output is replaced, not appended to.
  encodeSentences(in, &gbk, &out, &left_out);
  EXPECT_EQ(left_out, 0u);  // GBK has the ratio sign
  EXPECT_EQ(out.size(), 3u);
}

TEST(NerCorpus, KeptUnknownCharactersAreTheRecognisersToken) {
  // Emoji and the ratio sign (no Big5 code) in and beside an entity.
  std::string error;
  const std::vector<BioSentence> in = read(
      "\xF0\x9F\x98\x80 O\n\xE4\xB8\xAD B-LOC\n\xE2\x88\xB6 I-LOC\n\n"
      "\xE4\xB8\xAD B-LOC\n\n",
      &error);
  ASSERT_EQ(in.size(), 2u) << error;
  const struct {
    NerStandard standard;
    std::vector<std::string> first;
    // With unknown characters kept, the count is of characters, not sentences: Big5 lacks both the
    // emoji and the ratio sign, GBK only the emoji.
    size_t unknown;
  } cases[] = {
      {kV, {kUnknownToken, "\xA4\xA4", kUnknownToken}, 2},
      {kM, {kUnknownToken, "\xD6\xD0", "\xA1\xC3"}, 1},
  };
  for (const auto& c : cases) {
    CharsetEncoder encoder(c.standard);
    std::vector<BioSentence> out;
    size_t unknown = 9;
    encodeSentences(in, &encoder, &out, &unknown, true);
    EXPECT_EQ(unknown, c.unknown);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].chars, c.first);
    // Tags stay aligned with the characters, so an unknown character inside an entity keeps its I-
    // tag.
    EXPECT_EQ(out[0].tags, in[0].tags);
    EXPECT_EQ(out[1].chars.size(), 1u);
  }
}

// The ASCII marks act alike under both standards, while a two-byte code ends a sentence only under
// the standard whose charset gives it that meaning: A1 41 is the Big5 comma, A3 AC the GBK one.
TEST(NerCorpus, DelimitersDependOnTheStandard) {
  const struct {
    const char* ch;
    bool velka, msra;
  } cases[] = {
      {"!", true, true},          {"?", true, true},
      {";", true, true},          {",", true, true},
      {".", false, false},        {":", false, false},
      {"\xA1\x41", true, false},  {"\xA1\x43", true, false},
      {"\xA1\x46", true, false},  {"\xA1\x48", true, false},
      {"\xA1\x49", true, false},  {"\xA3\xBF", false, true},
      {"\xA3\xA1", false, true},  {"\xA3\xAC", false, true},
      {"\xA1\xA3", false, true},  {"\xA3\xBB", false, true},
      {"\xA3\xBA", false, false},  // GBK full-width colon
      {"\xA1\x42", false, false},  // Big5 enumeration comma
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSentenceDelimiter(c.ch, kV), c.velka) << c.ch;
    EXPECT_EQ(isSentenceDelimiter(c.ch, kM), c.msra) << c.ch;
  }
}

// Pieces are half-open index ranges [begin, end) that together cover the sentence. A delimiter at
// the very end opens no empty piece after it, so "A B !" is just {0, 3}.
TEST(NerCorpus, CutsEndEachPieceWithItsDelimiter) {
  using Pieces = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(cutSentence({"A", ",", "B"}, kM), (Pieces{{0, 2}, {2, 3}}));
  // Two delimiters in a row make two pieces of one character each. Under kV the same bytes are no
  // delimiter, and the sentence stays whole.
  EXPECT_EQ(cutSentence({"\xA1\xA3", "\xA1\xA3"}, kM), (Pieces{{0, 1}, {1, 2}}));
  EXPECT_EQ(cutSentence({"\xA1\xA3", "\xA1\xA3"}, kV), (Pieces{{0, 2}}));
  EXPECT_EQ(cutSentence({"A", "B", "!"}, kV), (Pieces{{0, 3}}));
  EXPECT_EQ(cutSentence({"A", "\xA1\x43", "B"}, kV), (Pieces{{0, 2}, {2, 3}}));
}

// One sentence "X,YZ!" with an organisation that runs across the comma.
std::vector<BioSentence> acrossTheComma() {
  // All characters are ASCII, the same bytes in both charsets, so the sentence serves either
  // standard without encoding.
  BioSentence s;
  s.chars = {"X", ",", "Y", "Z", "!"};
  s.tags = {"B-ORG", "I-ORG", "I-ORG", "O", "B-PER"};
  return {s};
}

TEST(NerCorpus, ColumnsCutAtDelimitersAndRestartBrokenEntities) {
  std::ostringstream out;
  ColumnStats stats;
  // The cut after the comma leaves Y with an I-ORG tag and no beginning. It is labelled as an
  // entity of its own, 17-S-ORG, while "X," closes with an E label. That one entity broken in two
  // is what split_entities counts.
  writeColumns(out, acrossTheComma(), kM, true, &stats);
  EXPECT_EQ(out.str(),
            "X 02-B-ORG\n, 08-E-ORG\n\n"
            "Y 17-S-ORG\nZ 00-O\n! 18-S-PER\n\n");
  EXPECT_EQ(stats.sentences, 2u);
  EXPECT_EQ(stats.characters, 5u);
  EXPECT_EQ(stats.split_entities, 1u);
  // label_counts is indexed by the number that starts the label, here 17 for S-ORG.
  EXPECT_EQ(stats.label_counts[17], 1u);
}

TEST(NerCorpus, ColumnsWithoutCutKeepTheSentenceWhole) {
  std::ostringstream out;
  ColumnStats stats;
  // Uncut, the three characters become B, M1 and E. Label numbers belong to the standard: S-PER is
  // 15 here but 18 under kM.
  writeColumns(out, acrossTheComma(), kV, false, &stats);
  EXPECT_EQ(out.str(),
            "X 02-B-ORG\n, 05-M1-ORG\nY 08-E-ORG\nZ 00-O\n! 15-S-PER\n\n");
  EXPECT_EQ(stats.sentences, 1u);
  EXPECT_EQ(stats.split_entities, 0u);
}

TEST(NerCorpus, PlainTextIsOneLinePerSentence) {
  std::vector<BioSentence> s = acrossTheComma();
  s.push_back(s[0]);
  // The tags keep their five entries for two characters; the plain text depends on the characters
  // alone.
  s[1].chars = {"\xD6\xD0", "a"};
  std::ostringstream out;
  writePlainText(out, s);
  EXPECT_EQ(out.str(), "X,YZ!\n\xD6\xD0" "a\n");
}

// msra sentences of encoded characters, one tag each.
BioSentence gbkSentence(std::vector<std::string> chars,
                        std::vector<std::string> tags) {
  BioSentence s;
  s.chars = std::move(chars);
  s.tags = std::move(tags);
  return s;
}

// Full-width a and b (GBK A3E1, A3E2), which fold to a and b.
const std::string kWideA = "\xa3\xe1", kWideB = "\xa3\xe2";

TEST(NerCorpus, CascadeRowsAreTheFoldedCharacters) {
  std::ostringstream out;
  ColumnStats stats;
  // Each row has just the folded character and its label, without evidence columns, and the comma
  // still cuts the sentence.
  writeCascadeRows(out,
                   {gbkSentence({kWideA, kWideB, ",", "x"},
                                {"B-PER", "I-PER", "O", "O"})},
                   kM, true, &stats);
  EXPECT_EQ("a 03-B-PER\nb 09-E-PER\n, 00-O\n\nx 00-O\n\n", out.str());
  EXPECT_EQ(2u, stats.sentences);
}

// The cascade column of the training file holds what labelCascade gives
// the same piece, from a cascade model trained here on its own rows: ab
// is a person, also written full-width, and x is outside.
TEST(NerCorpus, CascadeColumnFollowsTheEvidenceColumns) {
  const std::string dir = ::testing::TempDir();
  const std::string templ = dir + "/cascade.template";
  const std::string rows = dir + "/cascade.col";
  const std::string model = dir + "/tiny.cascade";
  // The features are the current character, the previous and current ones as a pair, and, through
  // the line B, the pair of neighbouring labels.
  std::ofstream(templ) << "U00:%x[0,0]\nU01:%x[-1,0]/%x[0,0]\nB\n";
  {
    // The stream closes at the end of this block, so the rows are on disk before the encoder opens
    // the file.
    std::ofstream out(rows, std::ios::binary);
    ColumnStats stats;
    writeCascadeRows(
        out,
        {gbkSentence({"a", "b", "x"}, {"B-PER", "I-PER", "O"}),
         gbkSentence({"x", kWideA, kWideB}, {"O", "B-PER", "I-PER"})},
        kM, true, &stats);
  }
  std::ostringstream progress;
  TrainingMonitor monitor;
  // Both streams of the monitor go into one buffer, which is printed only if training fails.
  monitor.out = monitor.err = &progress;
  Encoder encoder;
  LearnOptions options;
  // The options hold bare pointers, so the three path strings must outlive the call to learn.
  options.templ = templ.c_str();
  options.train = rows.c_str();
  options.model = model.c_str();
  options.max_iterations = 100;
  options.C = 4.0;
  ASSERT_TRUE(encoder.learn(options, &monitor))
      << encoder.what() << progress.str();
  std::unique_ptr<Tagger> cascade;
  std::string error;
  ASSERT_TRUE(openCascade(model, &cascade, &error)) << error;

  // The tags contradict the cascade on purpose: the first pair is tagged O and the second LOC,
  // while the model learnt both as PER. A column copied from the tags would therefore be noticed.
  const std::vector<BioSentence> sentences = {
      gbkSentence({"x", kWideA, kWideB, ",", "a", "b"},
                  {"O", "O", "O", "O", "B-LOC", "I-LOC"})};
  EvidenceBuilder evidence(1, nullptr);
  std::ostringstream with, without;
  ColumnStats stats;
  ASSERT_TRUE(writeColumns(with, sentences, kM, true, &stats, &evidence,
                           nullptr, cascade.get(), &error))
      << error;
  writeColumns(without, sentences, kM, true, &stats, &evidence);

  // The pieces writeColumns makes of the sentence: the comma at index 3 ends the first one.
  const std::vector<std::pair<size_t, size_t>> pieces = {{0, 4}, {4, 6}};
  const char* const learnt[] = {"00-O", "03-B-PER", "09-E-PER",
                                "00-O", "03-B-PER", "09-E-PER"};
  std::istringstream rows_with(with.str()), rows_without(without.str());
  std::string row, plain;
  for (const auto& piece : pieces) {
    // Each piece is built and labelled by itself, as the cascade must not see characters across a
    // cut. labelCascade works on evidence already built, so build comes first.
    EvidenceBuilder alone(1, nullptr);
    alone.build(std::vector<std::string>(
        sentences[0].chars.begin() + piece.first,
        sentences[0].chars.begin() + piece.second));
    ASSERT_TRUE(labelCascade(cascade.get(), piece.second - piece.first,
                             &alone));
    for (size_t k = piece.first; k < piece.second; ++k) {
      ASSERT_TRUE(std::getline(rows_with, row));
      ASSERT_TRUE(std::getline(rows_without, plain));
      std::vector<std::string> fields;
      std::istringstream split(row);
      for (std::string f; split >> f;) fields.push_back(f);
      // Columns 0 to kCascadeColumn and then the label: with the cascade at column 9 that makes 11
      // fields.
      ASSERT_EQ(kCascadeColumn + 2, fields.size()) << row;
      EXPECT_EQ(alone.column(k - piece.first, kCascadeColumn),
                fields[kCascadeColumn])
          << row;
      // The comparison above would also hold if both sides were wrong in the same way; this one
      // fixes the labels themselves.
      EXPECT_EQ(learnt[k], fields[kCascadeColumn]) << row;
      // Without the cascade the row is the same but for that column.
      fields.erase(fields.begin() + kCascadeColumn);
      std::string expected = fields[0];
      for (size_t f = 1; f < fields.size(); ++f) expected += " " + fields[f];
      EXPECT_EQ(expected, plain);
    }
    // Each piece ends with an empty line in both outputs; reading it from both keeps the streams
    // in step.
    ASSERT_TRUE(std::getline(rows_with, row));
    EXPECT_EQ("", row);
    ASSERT_TRUE(std::getline(rows_without, plain));
  }
  EXPECT_FALSE(std::getline(rows_with, row));
  std::remove(templ.c_str());
  std::remove(rows.c_str());
  std::remove(model.c_str());
}

TEST(NerCorpus, ClusterColumnsFollowTheCascadeColumn) {
  ClusterTable clusters;
  ASSERT_TRUE(clusters.add('a', "0110011"));
  const std::vector<BioSentence> sentences = {
      gbkSentence({"a", "x"}, {"B-PER", "O"})};
  EvidenceBuilder evidence(1, nullptr, &clusters);
  EvidenceBuilder plain(1, nullptr);
  std::ostringstream with, without;
  ColumnStats stats;
  writeColumns(with, sentences, kM, false, &stats, &evidence);
  writeColumns(without, sentences, kM, false, &stats, &plain);
  // Column 9 is "0" without a cascade model, as the recogniser has it.
  std::istringstream rows_with(with.str()), rows_without(without.str());
  // The columns are prefixes of the cluster path, of 4 and 6 bits first. The path has only 7 bits,
  // so the two longer columns both show it whole. A character without a path gets "-" in all four.
  const char* const kClusters[] = {"0110 011001 0110011 0110011", "- - - -"};
  for (const char* cluster : kClusters) {
    std::string row, plain_row;
    ASSERT_TRUE(std::getline(rows_with, row));
    ASSERT_TRUE(std::getline(rows_without, plain_row));
    // The label follows the last space. The expected row is the plain one with the "0" and the
    // cluster columns put in just before it.
    const size_t label = plain_row.rfind(' ');
    EXPECT_EQ(plain_row.substr(0, label) + " 0 " + cluster + plain_row.substr(label),
              row);
  }
}

}  // namespace
}  // namespace ORVEL

namespace ORVEL {
namespace {

// Names in a directory other than . and ..
std::vector<std::string> namesIn(const std::string& dir) {
  // A directory that cannot be opened gives an empty list. readdir promises no order, so compare
  // the result only after sorting.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(NerCorpus, MergedDictionaryReplacesItsFileWhole) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char pattern[] = "/tmp/ner-corpus-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string base = dir + "/base.dict", out = dir + "/out.dict";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // next step.
  std::ofstream(base, std::ios::binary) << "x\tLOC";  // no newline at the end
  std::ofstream(out, std::ios::binary) << "the old dictionary\n";
  std::string error;
  std::vector<BioSentence> s = read("a B-PER\nb I-PER\nc O\n", &error);
  ASSERT_TRUE(writeMergedDictionary(base, s, out, &error)) << error;
  // The missing newline after the base's last entry is supplied; otherwise "ab" would run on from
  // "LOC". Nothing of the old dictionary remains.
  EXPECT_EQ(slurp(out), "x\tLOC\nab\tPER\n");
  std::vector<std::string> names = namesIn(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"base.dict", "out.dict"}))
      << "no temporary file is left behind";
  // A file that cannot be written leaves no trace and says so.
  EXPECT_FALSE(writeMergedDictionary(base, s, dir + "/missing/out.dict", &error));
  EXPECT_EQ(error, "cannot write " + dir + "/missing/out.dict");
  EXPECT_FALSE(writeMergedDictionary(dir + "/none", s, out, &error));
  // A base that cannot be read must leave the existing output as it was.
  EXPECT_EQ(slurp(out), "x\tLOC\nab\tPER\n");
  // rmdir removes only an empty directory, so the files go first.
  for (const std::string& name : namesIn(dir)) std::remove((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace ORVEL
