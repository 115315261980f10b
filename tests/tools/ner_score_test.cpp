/*
 * Checks the scoring of recogniser output against gold sentences, both for text lines with bracket
 * markup and for rows of columns. A markup line is first matched character by character against
 * the gold text, which yields marks; the marks become spans, and the spans are compared with those
 * of the gold tags. Entities count as correct only when start, end and type all agree, while token
 * accuracy compares the tags of single characters. The expected numbers are small enough to be
 * counted by hand.
 */
#include "ner_score.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

const EntityType kLoc = EntityType::kLoc;
const EntityType kOrg = EntityType::kOrg;
const EntityType kPer = EntityType::kPer;

// Gold: "A" "BC" "D" with BC a person; B and C are two-byte characters.
BioSentence goldSentence() {
  // The gold span is {1, 3}: positions count characters, not bytes, although the text has six
  // bytes.
  BioSentence s;
  s.chars = {"A", "\xD5\xC5", "\xC8\xFD", "D"};
  s.tags = {"O", "B-PER", "I-PER", "O"};
  s.line = 1;
  return s;
}

struct LineCase {
  const char* name;
  std::string line;
  std::vector<EntitySpan> system;
  // Opening brackets that were never closed, and closing ones that had no opening.
  size_t unclosed, unopened;
  size_t correct;
  size_t tokens_right;  // of 4
};

TEST(NerScore, HandMadeLines) {
  // Kept as separate strings because a hex escape takes every hex digit after it: "\xFD" directly
  // followed by D would be read as one escape.
  const std::string B = "\xD5\xC5", C = "\xC8\xFD";
  // For "span too long" the line reads as O, B-PER, I-PER, I-PER against a gold O, B-PER, I-PER,
  // O: three tokens right but no entity. With no markup only the two outside characters, A and D,
  // are right.
  const LineCase cases[] = {
      {"exact", "A [" + B + C + "]/PER D", {{1, 3, kPer}}, 0, 0, 1, 4},
      {"wrong type", "A [" + B + C + "]/LOC D", {{1, 3, kLoc}}, 0, 0, 0, 2},
      {"span too long", "A [" + B + C + "D]/PER ", {{1, 4, kPer}}, 0, 0, 0, 3},
      {"span too short", "A [" + B + "]/PER " + C + "D", {{1, 2, kPer}}, 0, 0, 0, 3},
      {"one-character entities", " [A]/ORG " + B + C + " [D]/LOC ",
       {{0, 1, kOrg}, {3, 4, kLoc}}, 0, 0, 0, 0},
      {"open never closed", "A [" + B + C + "D", {}, 1, 0, 0, 2},
      {"close never opened", "A" + B + C + "]/PER D", {}, 0, 1, 0, 2},
      {"second open wins", " [A [" + B + C + "]/PER D", {{1, 3, kPer}}, 1, 0, 1, 4},
      {"no markup", "A" + B + C + "D", {}, 0, 0, 0, 2},
  };
  const BioSentence gold = goldSentence();
  for (const LineCase& c : cases) {
    std::vector<EntityMark> marks;
    std::string error;
    ASSERT_TRUE(parseMarkupLine(c.line, gold.chars, &marks, &error))
        << c.name << ": " << error;
    MarkupBalance balance;
    const std::vector<EntitySpan> spans = spansFromMarks(marks, &balance);
    EXPECT_EQ(spans, c.system) << c.name;
    EXPECT_EQ(balance.unclosed, c.unclosed) << c.name;
    EXPECT_EQ(balance.unopened, c.unopened) << c.name;

    // The same line also goes through scoreLines, so parsing and counting are checked on identical
    // input.
    std::istringstream system(c.line + "\n");
    NerScore score;
    ASSERT_TRUE(scoreLines({gold}, system, "sys", &score, &error)) << error;
    EXPECT_EQ(score.overall.gold, 1u) << c.name;
    EXPECT_EQ(score.overall.system, c.system.size()) << c.name;
    EXPECT_EQ(score.overall.correct, c.correct) << c.name;
    // The only gold entity is a person, so the count for that type must equal the overall one.
    EXPECT_EQ(score.types[int(kPer)].correct, c.correct) << c.name;
    EXPECT_EQ(score.tokens_right, c.tokens_right) << c.name;
  }
}

TEST(NerScore, LinesThatDoNotHoldTheGoldTextAreReported) {
  const BioSentence gold = goldSentence();
  // Byte positions in the messages start at 0 and character numbers at 1: in "AXYD" the mismatch
  // is at byte 1, character 2. "]/MISC" is not a known closing mark, so it is reported as leftover
  // text.
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {"AXYD", "byte 1: expected character 2 (D5 C5), found 58 59 44"},
      {"A\xD5\xC5\xC8\xFD", "byte 5: expected character 4 (44), found end of line"},
      {"A\xD5\xC5\xC8\xFD" "DE", "byte 6: text after the last of 4 characters: 45"},
      {"A\xD5\xC5\xC8\xFD" "D]/MISC ", "text after the last"},
  };
  for (const auto& c : cases) {
    std::vector<EntityMark> marks;
    std::string error;
    EXPECT_FALSE(parseMarkupLine(c.line, gold.chars, &marks, &error)) << c.line;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::istringstream short_output("A\xD5\xC5\xC8\xFD" "D\n");
  NerScore score;
  std::string error;
  EXPECT_FALSE(scoreLines({gold, gold}, short_output, "sys", &score, &error));
  EXPECT_NE(error.find("sys: 1 lines for 2 gold sentences"), std::string::npos)
      << error;
  // The empty second line still counts as a line, and there is no gold sentence for it.
  std::istringstream long_output("A\xD5\xC5\xC8\xFD" "D\n\n");
  EXPECT_FALSE(scoreLines({gold}, long_output, "sys", &score, &error));
  EXPECT_NE(error.find("more lines"), std::string::npos) << error;
}

TEST(NerScore, CountsAndPercentagesAddUpOverSentences) {
  BioSentence second;
  second.chars = {"X", "Y", "Z"};
  second.tags = {"B-LOC", "B-ORG", "I-ORG"};
  // The first line ends in CR LF, and the CR must not be taken for text after the last character.
  std::istringstream system(
      "A [\xD5\xC5\xC8\xFD]/PER D\r\n"   // PER right
      " [X]/LOC  [YZ]/PER \n");          // LOC right, ORG taken for PER
  NerScore score;
  std::string error;
  ASSERT_TRUE(scoreLines({goldSentence(), second}, system, "sys", &score, &error))
      << error;
  EXPECT_EQ(score.sentences, 2u);
  EXPECT_EQ(score.overall.gold, 3u);
  EXPECT_EQ(score.overall.system, 3u);
  EXPECT_EQ(score.overall.correct, 2u);
  EXPECT_EQ(score.types[int(kOrg)].gold, 1u);
  EXPECT_EQ(score.types[int(kOrg)].system, 0u);
  EXPECT_EQ(score.types[int(kPer)].system, 2u);
  // Two persons were reported and one is right, which gives 50; the single gold person was found,
  // which gives 100. Overall, precision and recall are both 2 of 3, and so is F1.
  EXPECT_DOUBLE_EQ(score.types[int(kPer)].precision(), 50.0);
  EXPECT_DOUBLE_EQ(score.types[int(kPer)].recall(), 100.0);
  EXPECT_NEAR(score.overall.f1(), 66.6667, 1e-4);
  EXPECT_EQ(score.tokens, 7u);
  EXPECT_EQ(score.tokens_right, 5u);  // Y and Z carry PER tags

  std::ostringstream out;
  printScore(out, score);
  const std::string text = out.str();
  // With no ORG reported the precision would be 0 divided by 0; it is printed as 0.00.
  EXPECT_NE(text.find("ORG            1       0       0      0.00    0.00    0.00\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("token accuracy 71.43% (5 of 7 characters"), std::string::npos);
  // The expected tail is 18 characters long, so this line has to be the very last of the output.
  EXPECT_EQ(text.substr(text.size() - 18), "\noverall_f1=66.67\n");
}

}  // namespace
}  // namespace ORVEL

namespace ORVEL {
namespace {

TEST(ScoreColumnsTest, GoldAndChosenTagsOfTaggedRows) {
  // Row columns: character, (other columns), gold tag, chosen tag.
  std::istringstream tagged(
      "a\tx\tB-PER\tB-PER\nb\tx\tI-PER\tI-PER\nc\tx\tO\tB-LOC\n\n\n"
      "d\tB-ORG\tB-ORG\ne\tI-ORG\tO\r\n");
  NerScore score;
  std::string error;
  ASSERT_TRUE(scoreColumns(tagged, "t", &score, &error)) << error;
  EXPECT_EQ(2u, score.sentences);
  EXPECT_EQ(5u, score.tokens);
  EXPECT_EQ(2u, score.overall.gold);
  EXPECT_EQ(3u, score.overall.system);
  EXPECT_EQ(1u, score.overall.correct);  // the ORG span is cut short

  // With only two columns a row cannot hold a character and both tags. The error gives the source
  // name and the line number, counted from one.
  std::istringstream bad("a\tB-PER\n");
  EXPECT_FALSE(scoreColumns(bad, "t", &score, &error));
  EXPECT_NE(std::string::npos, error.find("t:1:"));
}

// Chunk types other than the recogniser's count overall; before, a B-NP
// was refused with the line after its sentence named.
TEST(ScoreColumnsTest, AnyChunkTypeCounts) {
  std::istringstream tagged(
      "He x B-NP B-NP\nsaw x B-VP B-VP\ndogs x B-NP I-VP\n\n"
      "Li x B-PER B-PER\n");
  NerScore score;
  std::string error;
  ASSERT_TRUE(scoreColumns(tagged, "t", &score, &error)) << error;
  EXPECT_EQ(4u, score.overall.gold);
  // I-VP on "dogs" extends the chunk begun on "saw", so the chosen chunk is longer than the gold
  // B-VP and neither it nor the gold NP is matched.
  EXPECT_EQ(3u, score.overall.system);  // saw dogs: one VP chunk
  EXPECT_EQ(2u, score.overall.correct);
  EXPECT_EQ(1u, score.types[int(EntityType::kPer)].correct);
  EXPECT_EQ(0u, score.types[int(EntityType::kLoc)].gold);
  // "saw" has the right tag although its chunk is wrong; only "dogs" is a wrong token.
  EXPECT_EQ(3u, score.tokens_right);
}

}  // namespace
}  // namespace ORVEL
