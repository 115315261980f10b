/*
 * Tests the chunk scorer from the reading of one label up to the printed report. A label parses
 * into a prefix and a type number drawn from a ChunkTypes table; the gold and system tags of a
 * sentence go into a ChunkScore, which gives the counts and figures. Both rows have to be parsed
 * with the same table, since a tag holds its type only as a number.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tagger/chunk_score.h"

namespace ORVEL {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream is(text);
  std::vector<std::string> out;
  for (std::string w; is >> w;) out.push_back(w);
  return out;
}

TEST(ChunkScoreTest, LabelReadings) {
  struct Case {
    const char* label;
    bool ok;
    char prefix;
    const char* type;  // null: outside
  } cases[] = {
      {"O", true, 'O', nullptr},         {"B-NP", true, 'B', "NP"},
      {"I-NP", true, 'I', "NP"},         {"E-PER", true, 'E', "PER"},
      {"S-LOC", true, 'S', "LOC"},       {"M-ORG", true, 'I', "ORG"},
      {"01-B-LOC", true, 'B', "LOC"},    {"04-M1-LOC", true, 'I', "LOC"},
      {"00-O", true, 'O', nullptr},      {"B-I-X", true, 'B', "I-X"},
      {"B", false, 'O', nullptr},        {"B-", false, 'O', nullptr},
      {"X-NP", false, 'O', nullptr},     {"", false, 'O', nullptr},
      {"NOUN", false, 'O', nullptr},     {"-B-NP", false, 'O', nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ChunkTypes types;
    ChunkTag tag;
    EXPECT_EQ(c.ok, parseChunkLabel(c.label, &types, &tag));
    EXPECT_EQ(c.prefix, tag.prefix);
    if (c.type) {
      ASSERT_LE(0, tag.type);
      EXPECT_EQ(c.type, types.name(tag.type));
    } else {
      EXPECT_EQ(-1, tag.type);
    }
  }
}

// One label outside the scheme, such as NN, is enough to refuse a set. S begins a chunk as B does,
// so "S-X O" passes.
TEST(ChunkScoreTest, SchemesOfLabelSets) {
  EXPECT_TRUE(isChunkScheme(words("O B-NP I-NP B-VP")));
  EXPECT_TRUE(isChunkScheme(words("00-O 01-B-LOC 07-E-LOC 16-S-LOC")));
  EXPECT_TRUE(isChunkScheme(words("S-X O")));
  EXPECT_FALSE(isChunkScheme(words("O I-NP")));  // nothing begins a chunk
  EXPECT_FALSE(isChunkScheme(words("NN VB O B-NP")));
  EXPECT_FALSE(isChunkScheme(words("")));
}

// Gold and system tag rows of one sentence and the counts they give.
TEST(ChunkScoreTest, ChunksAndTheirCounts) {
  // In the row with two E labels the first E closes the chunk, so the second opens another: two
  // gold chunks against one, with one span in common.
  struct Case {
    const char* gold;
    const char* system;
    size_t gold_chunks, system_chunks, correct;
  } cases[] = {
      {"B-NP I-NP O B-VP", "B-NP I-NP O B-VP", 2, 2, 2},
      // The span must match: a chunk cut short is wrong.
      {"B-NP I-NP I-NP", "B-NP I-NP O", 1, 1, 0},
      // I after O opens a chunk (IOB1 reading).
      {"O I-NP I-NP", "O B-NP I-NP", 1, 1, 1},
      // A type change ends a chunk and opens one.
      {"B-NP I-VP", "B-NP I-NP", 2, 1, 0},
      // B after B: two chunks.
      {"B-NP B-NP", "B-NP I-NP", 2, 1, 0},
      // B/M/E/S: E ends, S is a chunk of its own.
      {"B-PER M-PER E-PER S-LOC", "B-PER I-PER E-PER S-LOC", 2, 2, 2},
      {"B-PER E-PER E-PER", "B-PER E-PER O", 2, 1, 1},
      // Labels of no scheme are outside.
      {"NOUN B-NP", "B-NP B-NP", 1, 2, 1},
      {"O O", "O O", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gold) + " / " + c.system);
    ChunkTypes types;
    std::vector<ChunkTag> gold, system;
    for (const std::string& w : words(c.gold)) {
      gold.emplace_back();
      // The result is ignored on purpose: a label such as NOUN is refused but leaves an outside
      // tag, which is what the score needs.
      parseChunkLabel(w.c_str(), &types, &gold.back());
    }
    for (const std::string& w : words(c.system)) {
      system.emplace_back();
      parseChunkLabel(w.c_str(), &types, &system.back());
    }
    ASSERT_EQ(gold.size(), system.size());
    ChunkScore score;
    score.add(gold.data(), system.data(), gold.size(), 0);
    EXPECT_EQ(c.gold_chunks, score.overall().gold);
    EXPECT_EQ(c.system_chunks, score.overall().system);
    EXPECT_EQ(c.correct, score.overall().correct);
  }
}

TEST(ChunkScoreTest, FiguresAndTheScorersLayout) {
  // Column output of the tagging tool: token, gold, chosen.
  std::istringstream tagged(
      "He\tB-NP\tB-NP\n"
      "saw\tB-VP\tB-VP\n"
      "the\tB-NP\tB-NP\n"
      "dog\tI-NP\tB-NP\n"
      "\n"
      "Go\tB-VP\tO\n");
  ChunkScore score;
  ChunkTypes types;
  std::string error;
  ASSERT_TRUE(scoreTaggedColumns(tagged, "t", 3, &score, &types, &error))
      << error;
  // The text has no blank line at its end, and the last sentence still counts. Tokens "dog" and
  // "Go" are wrong, so 3 of 5 are right. The gold chunks are "He", "saw", "the dog" and "Go"; the
  // system splits "the dog" in two and misses "Go", which leaves 2 correct of 4 on both sides.
  EXPECT_EQ(2u, score.sentences());
  EXPECT_EQ(5u, score.tokens());
  EXPECT_EQ(3u, score.tokensRight());
  EXPECT_EQ(4u, score.overall().gold);
  EXPECT_EQ(4u, score.overall().system);
  EXPECT_EQ(2u, score.overall().correct);
  EXPECT_DOUBLE_EQ(0.5, score.overall().f1());
  std::ostringstream out;
  printChunkScore(out, score, types);
  // For NP 1 of 3 found and 1 of 2 gold chunks are correct, so F is 2 * 1 / (3 + 2) = 40%. The
  // number ending a type's line is its count of found chunks.
  EXPECT_EQ(
      "processed 5 tokens with 4 phrases; found: 4 phrases; correct: 2.\n"
      "accuracy:  60.00%; precision:  50.00%; recall:  50.00%; FB1:  50.00\n"
      "               NP: precision:  33.33%; recall:  50.00%; FB1:  40.00  3\n"
      "               VP: precision: 100.00%; recall:  50.00%; FB1:  66.67  1\n",
      out.str());
}

TEST(ChunkScoreTest, ShortRowIsRefusedWithItsLine) {
  std::istringstream tagged("a B-NP B-NP\n\nb B-NP\n");
  ChunkScore score;
  ChunkTypes types;
  std::string error;
  EXPECT_FALSE(scoreTaggedColumns(tagged, "t", 3, &score, &types, &error));
  EXPECT_EQ("t:3: 2 columns, expected at least 3 (the gold label, then the "
            "chosen one, last)",
            error);
}

}  // namespace
}  // namespace ORVEL
