/*
 * Checks two option tables, one by parsing with it and one by comparing its entries with a list of
 * expected rows. The learner tests parse a command line through openWith and read defaults, given
 * values and remaining words back. The tagger test walks its table without parsing. There the
 * order of entries counts, since the letter v occurs twice and a parse takes the first match.
 */
#include <gtest/gtest.h>

#include "helpers/learner_help.h"

#include <string>
#include <vector>

#include "support/param.h"
#include "tagger/options.h"
#include "training/learner_options.h"

namespace ORVEL {
namespace {

// words is taken by value because the parser gets writable char pointers into it. It is gone on
// return, so the Param must hold its own copies of what the tests read later.
Param openWith(const OptionSpec* table, std::vector<std::string> words) {
  std::vector<char*> argv;
  // The reference matters: pointers into a loop copy would dangle after each pass.
  for (std::string& w : words) argv.push_back(&w[0]);
  Param param;
  EXPECT_TRUE(param.open(static_cast<int>(argv.size()), argv.data(), table))
      << param.what();
  return param;
}

TEST(LearnerOptionsTest, HelpText) {
  // Widest name part: "algorithm=(CRF|MIRA)", 20 bytes, so descriptions
  // start two blanks after it.
  EXPECT_EQ(ORVEL::testing::learnerHelpText("orvel-learn"),
      openWith(learner_options, {"orvel-learn"}).help_text());
}

TEST(LearnerOptionsTest, DefaultsReadAsTheLearnerReadsThem) {
  Param param = openWith(learner_options, {"orvel-learn", "t", "d", "m"});
  EXPECT_EQ(1, param.get<int>("freq"));
  EXPECT_EQ(100000, param.get<int>("maxiter"));
  EXPECT_FLOAT_EQ(1.0f, param.get<float>("cost"));
  EXPECT_FLOAT_EQ(0.0001f, param.get<float>("eta"));
  EXPECT_EQ("CRF", param.get<std::string>("algorithm"));
  EXPECT_EQ(1u, param.get<unsigned short>("thread"));
  EXPECT_EQ(20u, param.get<unsigned short>("shrinking-size"));
  EXPECT_FALSE(param.get<bool>("convert"));
  EXPECT_FALSE(param.get<bool>("textmodel"));
  EXPECT_FALSE(param.get<bool>("help"));
  EXPECT_EQ((std::vector<std::string>{"t", "d", "m"}), param.rest());
}

TEST(LearnerOptionsTest, CapitalCIsConvertAndSmallCIsCost) {
  // -p2 has its value attached; -1 after -f is a value although it starts with a dash.
  Param param = openWith(learner_options, {"orvel-learn", "-C", "-c", "4",
                                           "-a", "MIRA", "-p2", "-H", "5",
                                           "-f", "-1", "a", "b"});
  EXPECT_TRUE(param.get<bool>("convert"));
  EXPECT_FLOAT_EQ(4.0f, param.get<float>("cost"));
  EXPECT_EQ("MIRA", param.get<std::string>("algorithm"));
  EXPECT_EQ(2u, param.get<unsigned short>("thread"));
  EXPECT_EQ(5u, param.get<unsigned short>("shrinking-size"));
  EXPECT_EQ(-1, param.get<int>("freq"));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), param.rest());
}

TEST(TaggerOptionsTest, TableOrderAndShape) {
  struct Row {
    const char* long_name;
    char letter;
    const char* default_text;
    const char* arg_name;
  };
  const Row rows[] = {
      {"model", 'm', nullptr, "FILE"},  {"nbest", 'n', "0", "INT"},
      {"verbose", 'v', "0", "INT"},     {"cost-factor", 'c', "1.0", "FLOAT"},
      {"output", 'o', nullptr, "FILE"}, {"version", 'v', nullptr, nullptr},
      {"help", 'h', nullptr, nullptr},
      {"evaluate", 'e', nullptr, nullptr},
  };
  size_t i = 0;
  for (; long_options[i].long_name; ++i) {
    // Stops before rows[i] is read past its end when the table is longer; the check after the loop
    // catches a shorter one.
    ASSERT_LT(i, sizeof(rows) / sizeof(rows[0]));
    SCOPED_TRACE(rows[i].long_name);
    EXPECT_STREQ(rows[i].long_name, long_options[i].long_name);
    EXPECT_EQ(rows[i].letter, long_options[i].letter);
    if (rows[i].default_text) {
      EXPECT_STREQ(rows[i].default_text, long_options[i].default_text);
    } else {
      EXPECT_EQ(nullptr, long_options[i].default_text);
    }
    if (rows[i].arg_name) {
      EXPECT_STREQ(rows[i].arg_name, long_options[i].arg_name);
    } else {
      EXPECT_EQ(nullptr, long_options[i].arg_name);
    }
  }
  EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), i);
}

}  // namespace
}  // namespace ORVEL
