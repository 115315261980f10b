/*
 * Checks the name given to an output file when the caller names none, and the mapping between a
 * standard's id and its number in both directions. Each table row is one input with its exact
 * expected result, and none depends on another.
 */
#include <gtest/gtest.h>

#include <string>

#include "recogniser/recogniser.h"

namespace {

using ORVEL::kStandardMsra;
using ORVEL::kStandardVelka;

struct NameCase {
  std::string input;
  int standard;
  std::string output;
};

TEST(OutputNameFor, StemBeforeTheLastDot) {
  const std::string long_stem(300, 'n');
  // The last dot is looked for in the whole string, folders included: "data.v2/test" is cut to
  // "data" and gives "data-msra.ner.txt".
  const NameCase cases[] = {
      {"news.txt", kStandardMsra, "news-msra.ner.txt"},
      {"a.b.txt", kStandardVelka, "a.b-velka.ner.txt"},
      {".txt", kStandardMsra, "-msra.ner.txt"},
      {"data/test.txt", kStandardMsra, "data/test-msra.ner.txt"},
      {"news", kStandardVelka, "news-velka.ner.txt"},  // no dot: whole name
      {"data.v2/test", kStandardMsra, "data-msra.ner.txt"},
      {"news.", kStandardMsra, "news-msra.ner.txt"},
      {long_stem + ".txt", kStandardMsra, long_stem + "-msra.ner.txt"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ORVEL::outputNameFor(c.input, c.standard), c.output)
        << "input " << c.input;
  }
}

struct IdCase {
  const char* id;
  int standard;
};

TEST(FindStandard, IdsIgnoreAsciiCase) {
  // The whole id must match, so neither a prefix nor a trailing blank passes. In the last id D2 is
  // 'R' (52) with its top bit set, which case folding must not take for the letter.
  const IdCase cases[] = {
      {"velka", kStandardVelka}, {"Velka", kStandardVelka},
      {"VELKA", kStandardVelka}, {"vElKa", kStandardVelka},
      {"msra", kStandardMsra},   {"MSRA", kStandardMsra},
      {"Msra", kStandardMsra},   {"xyz", -1},
      {"", -1},                  {"velk", -1},
      {"msrax", -1},             {"msra ", -1},
      {"ms\xD2\x41", -1},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(ORVEL::findStandard(c.id), c.standard) << "id " << c.id;
  }
  EXPECT_STREQ(ORVEL::standardId(kStandardVelka), "velka");
  EXPECT_STREQ(ORVEL::standardId(kStandardMsra), "msra");
  EXPECT_EQ(ORVEL::standardId(2), nullptr);
}

}  // namespace
