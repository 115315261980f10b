/*
 * Checks the conversions between entity spans, numbered recogniser labels and BIO tags under two
 * labelling standards. Spans, which are half-open character ranges with a type, are the common
 * form: labels and BIO tags are made from spans and read back into them. A parameterised test
 * makes the round trip for entities of several lengths, while hand-written tables cover label
 * sequences that no list of spans would produce. The same label number can mean different things
 * in the two standards, so a label list is passed together with its standard.
 */
#include "ner_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

// Names start with a two-digit number, so byte order and numeric order agree. Without the leading
// zero "10-M2-LOC" would sort before "4-M1-LOC".
TEST(NerLabels, SortedNamesGiveTheIndexOrder) {
  for (NerStandard standard : {NerStandard::kVelka, NerStandard::kMsra}) {
    const std::vector<std::string> names = nerLabelNames(standard);
    ASSERT_EQ(names.size(), nerLabelCount(standard));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names) << nerStandardName(standard);
    // On a sorted list std::unique returns the end only when no name occurs twice.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  }
  EXPECT_EQ(nerLabelCount(NerStandard::kVelka), 16u);
  EXPECT_EQ(nerLabelCount(NerStandard::kMsra), 19u);
  EXPECT_EQ(nerLabelNames(NerStandard::kMsra)[18], "18-S-PER");
  EXPECT_EQ(nerLabelNames(NerStandard::kVelka)[13], "13-S-LOC");
}

struct LengthCase {
  NerStandard standard;
  EntityType type;
  size_t length;
  std::vector<unsigned> labels;  // of the entity's characters
};

class EntityLengthTest : public ::testing::TestWithParam<LengthCase> {};

// An entity between two outside characters gets the labels of the
// recogniser's markup table, and the markup of those labels gives the
// entity back.
TEST_P(EntityLengthTest, LabelsAndMarkupAgree) {
  const LengthCase& c = GetParam();
  // The end is exclusive: length 1 gives the span {1, 2} in a text of three characters, and a
  // person under kM then has the labels 0, 18, 0.
  const std::vector<EntitySpan> spans = {{1, 1 + c.length, c.type}};
  const size_t n = c.length + 2;
  std::vector<unsigned> expected = {0};
  expected.insert(expected.end(), c.labels.begin(), c.labels.end());
  expected.push_back(0);
  const std::vector<unsigned> labels = labelsFromSpans(n, spans, c.standard);
  EXPECT_EQ(labels, expected);
  MarkupBalance balance;
  EXPECT_EQ(spansFromLabels(labels, c.standard, &balance), spans);
  EXPECT_EQ(balance.unclosed, 0u);
  EXPECT_EQ(balance.unopened, 0u);
}

const NerStandard kV = NerStandard::kVelka;
const NerStandard kM = NerStandard::kMsra;
const EntityType kLoc = EntityType::kLoc;
const EntityType kOrg = EntityType::kOrg;
const EntityType kPer = EntityType::kPer;

// Under kM the first, the second and the later middle characters have separate labels, while kV
// uses one label from the second on. A five-character person is therefore 3, 6, 12, 15, 9 under kM
// but 3, 6, 12, 12, 9 under kV. The six-character ORG shows that label 14 repeats.
INSTANTIATE_TEST_SUITE_P(
    BothStandards, EntityLengthTest,
    ::testing::Values(
        LengthCase{kM, kPer, 1, {18}}, LengthCase{kM, kPer, 2, {3, 9}},
        LengthCase{kM, kPer, 3, {3, 6, 9}},
        LengthCase{kM, kPer, 4, {3, 6, 12, 9}},
        LengthCase{kM, kPer, 5, {3, 6, 12, 15, 9}},
        LengthCase{kM, kLoc, 1, {16}},
        LengthCase{kM, kLoc, 5, {1, 4, 10, 13, 7}},
        LengthCase{kM, kOrg, 6, {2, 5, 11, 14, 14, 8}},
        LengthCase{kV, kPer, 1, {15}}, LengthCase{kV, kPer, 2, {3, 9}},
        LengthCase{kV, kPer, 3, {3, 6, 9}},
        LengthCase{kV, kPer, 4, {3, 6, 12, 9}},
        LengthCase{kV, kPer, 5, {3, 6, 12, 12, 9}},
        LengthCase{kV, kLoc, 1, {13}},
        LengthCase{kV, kOrg, 5, {2, 5, 11, 11, 8}}));

TEST(NerLabels, NamesOfAFiveCharacterEntity) {
  const std::vector<EntitySpan> spans = {{0, 5, kLoc}};
  const std::vector<std::string> msra = nerLabelNames(kM);
  std::vector<std::string> got;
  for (unsigned l : labelsFromSpans(5, spans, kM)) got.push_back(msra[l]);
  EXPECT_EQ(got, (std::vector<std::string>{"01-B-LOC", "04-M1-LOC", "10-M2-LOC",
                                           "13-M-LOC", "07-E-LOC"}));
  const std::vector<std::string> velka = nerLabelNames(kV);
  got.clear();
  for (unsigned l : labelsFromSpans(5, spans, kV)) got.push_back(velka[l]);
  EXPECT_EQ(got, (std::vector<std::string>{"01-B-LOC", "04-M1-LOC", "10-M-LOC",
                                           "10-M-LOC", "07-E-LOC"}));
}

TEST(NerLabels, BioTypeChangeAndStrayInsideStartNewEntities) {
  const std::vector<std::string> tags = {"B-PER", "I-PER", "I-LOC", "I-LOC",
                                         "O",     "I-ORG", "B-ORG", "B-ORG"};
  std::vector<EntitySpan> spans;
  std::string error;
  ASSERT_TRUE(spansFromBio(tags, &spans, &error)) << error;
  // Adjacent entities of one type stay apart: the ORG tags at 5, 6 and 7 give three one-character
  // spans, because a B- tag never extends the span before it.
  EXPECT_EQ(spans, (std::vector<EntitySpan>{{0, 2, kPer},
                                            {2, 4, kLoc},
                                            {5, 6, kOrg},
                                            {6, 7, kOrg},
                                            {7, 8, kOrg}}));
  // The tags do not come back unchanged, since a span records only where it starts and ends: I-LOC
  // at index 2 and I-ORG at index 5 return as B-LOC and B-ORG.
  EXPECT_EQ(bioFromSpans(tags.size(), spans),
            (std::vector<std::string>{"B-PER", "I-PER", "B-LOC", "I-LOC", "O",
                                      "B-ORG", "B-ORG", "B-ORG"}));
}

TEST(NerLabels, UnknownBioTagIsRefused) {
  std::vector<EntitySpan> spans;
  std::string error;
  EXPECT_FALSE(spansFromBio({"O", "B-MISC"}, &spans, &error));
  EXPECT_NE(error.find("B-MISC"), std::string::npos);
  // The message counts characters from one, so the tag at index 1 is character 2.
  EXPECT_NE(error.find("character 2"), std::string::npos);
}

struct MarkupCase {
  const char* name;
  NerStandard standard;
  std::vector<unsigned> labels;
  std::vector<EntitySpan> spans;
  // Begins that reached no end of their own, and ends with no begin before them.
  size_t unclosed, unopened;
};

TEST(NerLabels, UnbalancedLabelsGiveNoEntity) {
  // In {1, 2, 8} the begin at 1 replaces the one at 0, which counts as unclosed, and the end at 2
  // gives {1, 3}. In {1, 4, 9} begin and middle say LOC, but the end label says PER and wins.
  const MarkupCase cases[] = {
      {"begin then outside", kM, {2, 0}, {}, 1, 0},
      {"end alone", kM, {0, 9}, {}, 0, 1},
      {"second begin wins", kM, {1, 2, 8}, {{1, 3, kOrg}}, 1, 0},
      {"end type decides", kV, {1, 4, 9}, {{0, 3, kPer}}, 0, 0},
      {"msra 13 is a bare middle", kM, {13}, {}, 0, 0},
      {"velka 13 is a single LOC", kV, {13}, {{0, 1, kLoc}}, 0, 0},
      {"past the table", kV, {16, 18}, {}, 0, 0},
  };
  for (const MarkupCase& c : cases) {
    MarkupBalance balance;
    EXPECT_EQ(spansFromLabels(c.labels, c.standard, &balance), c.spans) << c.name;
    EXPECT_EQ(balance.unclosed, c.unclosed) << c.name;
    EXPECT_EQ(balance.unopened, c.unopened) << c.name;
  }
}

TEST(NerLabels, StandardNamesIgnoreCase) {
  // Starts as kV so that parsing "MSRA" has to change it.
  NerStandard s = kV;
  EXPECT_TRUE(parseNerStandard("MSRA", &s));
  EXPECT_EQ(s, kM);
  EXPECT_TRUE(parseNerStandard("Velka", &s));
  EXPECT_EQ(s, kV);
  EXPECT_FALSE(parseNerStandard("pku", &s));
}

}  // namespace
}  // namespace ORVEL
