/*
 * Tests the parsing of option words, from an argument vector or a single string, into a store that
 * keeps values as text and converts them when read. open keeps the table's defaults for options
 * not given and collects the other words in rest; at the first bad word it stops, returns false
 * and leaves a message in what. The parameterised cases cover the vector form, and later tests the
 * help text, the string form, the conversions of get, the rewrite flag of set and printing. isSet
 * must come last on a Param, because it can write to it.
 */
#include "support/param.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tagger/options.h"

namespace ORVEL {
namespace {

// Owns writable copies of the words, as main() would get them.
class Argv {
 public:
  Argv(const char* program, const std::vector<std::string>& args) {
    words_.push_back(program);
    words_.insert(words_.end(), args.begin(), args.end());
    // Pointers are taken after the last insertion, since growth of words_ could move the strings
    // and leave earlier pointers dangling. &w[0] is valid for an empty word too and points at its
    // terminating zero.
    for (std::string& w : words_) pointers_.push_back(&w[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The store has no membership query; a non-rewriting set shows whether a
// key had a value. Only used at the end of a test.
bool isSet(Param* param, const char* key) {
  const std::string probe = "\x01probe";
  // With rewrite false an existing value stays, so reading back the probe means the key had none.
  // The probe then remains in the store, and a later get of that key would return it instead of an
  // empty string.
  param->set(key, probe, false);
  return param->get<std::string>(key) != probe;
}

// Compared by address, so it differs from an empty string, which is a value.
const char* const kUnset = nullptr;

struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  const char* what;
  std::vector<std::pair<const char*, const char*> > values;  // kUnset: none
  std::vector<std::string> rest;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, StoresValuesOrReportsTheElement) {
  const ParseCase& c = GetParam();
  Argv args("orvel-test", c.args);
  Param param;
  EXPECT_EQ(c.ok, param.open(args.argc(), args.argv(), long_options));
  EXPECT_STREQ(c.what, param.what());
  EXPECT_EQ(c.rest, param.rest());
  // Runs after the checks on what and rest, since isSet stores its probe under a key that has no
  // value.
  for (const auto& kv : c.values) {
    if (kv.second == kUnset) {
      EXPECT_FALSE(isSet(&param, kv.first)) << kv.first;
    } else {
      EXPECT_EQ(kv.second, param.get<std::string>(kv.first)) << kv.first;
    }
  }
}

// Each case lists the words, the result of open, the text of what, the keys to look up and the
// expected rest; other keys are not checked. Messages must match byte for byte. After the failing
// --nbest= the key still reads 0, so defaults survive a failed parse. --=x ends the options as --
// does, and the words after either are dropped: a, --, -m, x leaves a alone in rest. A lone - is
// dropped too, but an empty word is kept.
INSTANTIATE_TEST_SUITE_P(
    TaggerTable, ParseTest,
    ::testing::Values(
        // The four ways of giving a value.
        ParseCase{{"--nbest=3"}, true, "", {{"nbest", "3"}}, {}},
        ParseCase{{"--nbest", "3"}, true, "", {{"nbest", "3"}}, {}},
        ParseCase{{"-n3"}, true, "", {{"nbest", "3"}}, {}},
        ParseCase{{"-n", "3"}, true, "", {{"nbest", "3"}}, {}},
        // Defaults only; unset options stay unset.
        ParseCase{{},
                  true,
                  "",
                  {{"nbest", "0"},
                   {"verbose", "0"},
                   {"cost-factor", "1.0"},
                   {"model", kUnset},
                   {"output", kUnset},
                   {"help", kUnset},
                   {"version", kUnset}},
                  {}},
        // A value is taken unchanged, even one that looks like an option.
        ParseCase{{"-m", "-n"}, true, "", {{"model", "-n"}, {"nbest", "0"}}, {}},
        ParseCase{{"--model", "--nbest"}, true, "", {{"model", "--nbest"}}, {}},
        ParseCase{{"--model=a=b"}, true, "", {{"model", "a=b"}}, {}},
        ParseCase{{"--cost-factor", "0.5"}, true, "", {{"cost-factor", "0.5"}}, {}},
        // The last occurrence wins.
        ParseCase{{"-m", "a", "-m", "b"}, true, "", {{"model", "b"}}, {}},
        // -v is "verbose", the first record with that letter.
        ParseCase{{"-v", "2"}, true, "", {{"verbose", "2"}, {"version", kUnset}}, {}},
        ParseCase{{"--version"}, true, "", {{"version", "1"}, {"verbose", "0"}}, {}},
        ParseCase{{"-h"}, true, "", {{"help", "1"}}, {}},
        ParseCase{{"--help", "--version"}, true, "", {{"help", "1"}, {"version", "1"}}, {}},
        // Rest arguments, the lone "-" and the end of the options.
        ParseCase{{"in1", "-n", "2", "in2"}, true, "", {{"nbest", "2"}}, {"in1", "in2"}},
        ParseCase{{"-"}, true, "", {}, {}},
        ParseCase{{""}, true, "", {}, {""}},
        ParseCase{{"a", "--", "-m", "x"}, true, "", {{"model", kUnset}}, {"a"}},
        ParseCase{{"--=x", "-m", "a"}, true, "", {{"model", kUnset}}, {}},
        // Missing values.
        ParseCase{{"--nbest="}, false, "`--nbest=` requres an argument", {{"nbest", "0"}}, {}},
        ParseCase{{"--nbest"}, false, "`--nbest` requres an argument", {}, {}},
        ParseCase{{"-v"}, false, "`-v` requres an argument", {}, {}},
        // Values given to flags.
        ParseCase{{"--help=yes"}, false, "`--help=yes` dosen't allow an argument", {{"help", kUnset}}, {}},
        ParseCase{{"-hx"}, false, "`-hx` dosen't allow an argument", {{"help", kUnset}}, {}},
        ParseCase{{"--help="}, false, "`--help=` dosen't allow an argument", {}, {}},
        // Unknown options; no abbreviations.
        ParseCase{{"--mod"}, false, "unrecognized option `--mod`", {}, {}},
        ParseCase{{"--mod=x"}, false, "unrecognized option `--mod=x`", {}, {}},
        ParseCase{{"--models"}, false, "unrecognized option `--models`", {}, {}},
        ParseCase{{"-x"}, false, "unrecognized option `-x`", {}, {}},
        // Stored before the error stays; nothing after it is parsed.
        ParseCase{{"in", "-n", "5", "--bogus", "-m", "a", "late"},
                  false,
                  "unrecognized option `--bogus`",
                  {{"nbest", "5"}, {"model", kUnset}},
                  {"in"}}));

TEST(ParamTest, HelpTextOfTheTaggerTable) {
  Argv args("orvel-test", {});
  Param param;
  ASSERT_TRUE(param.open(args.argc(), args.argv(), long_options));
  // Descriptions start two blanks after the widest name part: cost-factor=FLOAT has 17 bytes, so
  // model=FILE with 10 is followed by 9 blanks.
  EXPECT_EQ(
      "ORVEL: linear-chain CRF tool kit\n"
      "Copyright (C) the ORVEL developers\n"
      "\n"
      "Usage: orvel-test [options] files\n"
      " -m, --model=FILE         set FILE for model file\n"
      " -n, --nbest=INT          output n-best results\n"
      " -v, --verbose=INT        set INT for verbose level\n"
      " -c, --cost-factor=FLOAT  set cost factor\n"
      " -o, --output=FILE        use FILE as output file\n"
      " -v, --version            show the version and exit\n"
      " -h, --help               show this help and exit\n"
      " -e, --evaluate           print accuracy and chunk F1 against the "
      "last column\n"
      "\n",
      param.help_text());
}

// The width comes from the table in use and can be set by an option without a value:
// long-flag-name has 14 bytes, so x=N with 3 gets 13 blanks. The null long_name ends the table.
TEST(ParamTest, HelpAlignsToTheWidestNameOfAnyTable) {
  const OptionSpec table[] = {
      {"a", 'a', nullptr, nullptr, "flag"},
      {"long-flag-name", 'l', nullptr, nullptr, "wide flag"},
      {"x", 'x', "1", "N", "value"},
      {nullptr, 0, nullptr, nullptr, nullptr},
  };
  Argv args("p", {});
  Param param;
  ASSERT_TRUE(param.open(args.argc(), args.argv(), table));
  EXPECT_EQ(std::string(kBanner) +
                "\nUsage: p [options] files\n"
                " -a, --a               flag\n"
                " -l, --long-flag-name  wide flag\n"
                " -x, --x=N             value\n"
                "\n",
            param.help_text());
}

TEST(ParamTest, VersionText) {
  Argv args("orvel-test", {});
  Param param;
  ASSERT_TRUE(param.open(args.argc(), args.argv(), long_options));
  EXPECT_EQ("1 of 0.50\n", param.version_text());
}

TEST(ParamTest, EmptyVectorDoesNothing) {
  Param param;
  char* none[] = {nullptr};
  // An argc of 0 succeeds without storing anything, not even the defaults: cost-factor reads as
  // 0.0 and not as its default 1.0, and both texts are empty.
  EXPECT_TRUE(param.open(0, none, long_options));
  EXPECT_EQ("", param.help_text());
  EXPECT_EQ("", param.version_text());
  EXPECT_EQ(0.0, param.get<double>("cost-factor"));
  EXPECT_FALSE(isSet(&param, "nbest"));
}

TEST(ParamTest, MessagesOfFailedOpensAccumulate) {
  Param param;
  Argv first("p", {"-x"});
  Argv second("p", {"--nbest"});
  EXPECT_FALSE(param.open(first.argc(), first.argv(), long_options));
  // open does not clear the log, so the second message follows the first with no separator. A
  // caller reusing a Param after a failure sees both.
  EXPECT_FALSE(param.open(second.argc(), second.argv(), long_options));
  EXPECT_STREQ("unrecognized option `-x``--nbest` requres an argument",
               param.what());
}

TEST(ParamStringTest, ModelOptionString) {
  Param param;
  ASSERT_TRUE(param.open("-m model-msra3ne", long_options));
  EXPECT_EQ("model-msra3ne", param.get<std::string>("model"));
  EXPECT_TRUE(param.rest().empty());
  // The string carries no program name, so the usage line shows the word 1 in its place; -m, the
  // first word, is already parsed as an option.
  EXPECT_NE(std::string::npos,
            param.help_text().find("\nUsage: 1 [options] files\n"));
}

TEST(ParamStringTest, EveryWhiteSpaceSeparatesAndQuotesMeanNothing) {
  Param param;
  // Tab, newline, carriage return, vertical tab and form feed split words like a blank. The quoted
  // part becomes two words, 'a as the model and b' in rest, quotes kept.
  ASSERT_TRUE(
      param.open(" \t-n\n2\r\v\f-m  'a b' ", long_options));
  EXPECT_EQ(2, param.get<int>("nbest"));
  EXPECT_EQ("'a", param.get<std::string>("model"));
  EXPECT_EQ(std::vector<std::string>{"b'"}, param.rest());
}

TEST(ParamStringTest, EmptyStringStoresOnlyDefaults) {
  // The null pointer needs the cast, since the list must have one element type; open takes it like
  // an empty string.
  for (const char* arg : {"", "  \t ", static_cast<const char*>(nullptr)}) {
    Param param;
    ASSERT_TRUE(param.open(arg, long_options));
    EXPECT_TRUE(param.rest().empty());
    EXPECT_EQ("0", param.get<std::string>("nbest"));
    EXPECT_EQ(1.0, param.get<double>("cost-factor"));
    EXPECT_FALSE(isSet(&param, "model"));
  }
}

TEST(ParamStringTest, ParsesAtMostSixtyFourWords) {
  // 63 words after the package word are parsed; the 64th, a bad option,
  // is never looked at.
  std::string arg;
  for (int i = 0; i < 63; ++i) arg += "w" + std::to_string(i) + " ";
  arg += "--bogus w63";
  Param param;
  EXPECT_TRUE(param.open(arg.c_str(), long_options));
  EXPECT_STREQ("", param.what());
  ASSERT_EQ(63u, param.rest().size());
  EXPECT_EQ("w0", param.rest().front());
  EXPECT_EQ("w62", param.rest().back());
}

TEST(ParamStringTest, ValueCutByTheWordLimitIsMissing) {
  std::string arg;
  for (int i = 0; i < 62; ++i) arg += "w ";
  // With the package word and 62 words before it, -m is word 64 and model falls past the limit.
  arg += "-m model";
  Param param;
  EXPECT_FALSE(param.open(arg.c_str(), long_options));
  EXPECT_STREQ("`-m` requres an argument", param.what());
}

TEST(ParamStringTest, StringLongerThanTheOldBufferWorks) {
  const std::string model(10000, 'a');
  const std::string arg = "-n 4 -m " + model + " input";
  ASSERT_GT(arg.size(), 8192u);
  Param param;
  ASSERT_TRUE(param.open(arg.c_str(), long_options));
  EXPECT_EQ(model, param.get<std::string>("model"));
  EXPECT_EQ(4, param.get<int>("nbest"));
  EXPECT_EQ(std::vector<std::string>{"input"}, param.rest());
}

struct ConversionCase {
  const char* text;
  int as_int;
  bool as_bool;
  unsigned short as_ushort;
  unsigned int as_uint;
  float as_float;
  double as_double;
};

TEST(ParamGetTest, ConvertsOnlyWhenTheWholeTextReads) {
  // Blanks around a number are accepted, but any other leftover gives zero: 1.0 is 0 as int
  // because .0 remains, and "7 x" is 0 for every numeric type. 1e3 reads as 1000 for the floating
  // types alone. 70000 exceeds 65535, so unsigned short gives 0 and does not wrap to 4464. bool is
  // true for 1 alone; both 2 and the word true give false.
  const ConversionCase cases[] = {
      {"3", 3, false, 3, 3, 3.0f, 3.0},
      {"1", 1, true, 1, 1, 1.0f, 1.0},
      {"0", 0, false, 0, 0, 0.0f, 0.0},
      {"2", 2, false, 2, 2, 2.0f, 2.0},
      {"1.0", 0, false, 0, 0, 1.0f, 1.0},
      {"0.0001", 0, false, 0, 0, 0.0001f, 0.0001},
      {" 7 \t\n", 7, false, 7, 7, 7.0f, 7.0},
      {"7x", 0, false, 0, 0, 0.0f, 0.0},
      {"7 x", 0, false, 0, 0, 0.0f, 0.0},
      {"1e3", 0, false, 0, 0, 1000.0f, 1000.0},
      {"70000", 70000, false, 0, 70000, 70000.0f, 70000.0},
      {"true", 0, false, 0, 0, 0.0f, 0.0},
      {"", 0, false, 0, 0, 0.0f, 0.0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Param param;
    param.set("k", c.text);
    EXPECT_EQ(c.text, param.get<std::string>("k"));
    EXPECT_EQ(c.as_int, param.get<int>("k"));
    EXPECT_EQ(c.as_bool, param.get<bool>("k"));
    EXPECT_EQ(c.as_ushort, param.get<unsigned short>("k"));
    EXPECT_EQ(c.as_uint, param.get<unsigned int>("k"));
    EXPECT_FLOAT_EQ(c.as_float, param.get<float>("k"));
    EXPECT_DOUBLE_EQ(c.as_double, param.get<double>("k"));
  }
}

TEST(ParamGetTest, NegativeNumbers) {
  Param param;
  param.set("k", -2);
  EXPECT_EQ(-2, param.get<int>("k"));
  EXPECT_FALSE(param.get<bool>("k"));
  EXPECT_DOUBLE_EQ(-2.0, param.get<double>("k"));
}

TEST(ParamGetTest, UnsetKeyGivesZeroValues) {
  Param param;
  // An unset key reads the same as text that does not convert, so get alone cannot tell the two
  // apart.
  EXPECT_EQ("", param.get<std::string>("model"));
  EXPECT_EQ(0, param.get<int>("model"));
  EXPECT_FALSE(param.get<bool>("model"));
  EXPECT_EQ(0u, param.get<unsigned short>("model"));
  EXPECT_EQ(0.0f, param.get<float>("model"));
  EXPECT_EQ(0.0, param.get<double>("model"));
}

TEST(ParamGetTest, TextKeepsItsBlanks) {
  Param param;
  param.set("k", std::string(" a b "));
  EXPECT_EQ(" a b ", param.get<std::string>("k"));
}

TEST(ParamSetTest, RewriteFalseKeepsAnExistingValue) {
  Param param;
  param.set("model", "a");
  param.set("model", "b", false);
  EXPECT_EQ("a", param.get<std::string>("model"));
  param.set("model", "c");
  EXPECT_EQ("c", param.get<std::string>("model"));

  param.set("nbest", 5, false);  // unset: stored
  EXPECT_EQ("5", param.get<std::string>("nbest"));
  // The 5 counts as an existing value although it was itself stored with rewrite false, so 6 is
  // refused.
  param.set("nbest", 6, false);
  EXPECT_EQ(5, param.get<int>("nbest"));
  param.set("nbest", -12);
  EXPECT_EQ("-12", param.get<std::string>("nbest"));
}

// Sends std::cout into a string for the life of the object.
class CoutCapture {
 public:
  // rdbuf returns the previous buffer as it installs the new one. out_ is declared before saved_,
  // so it exists when its buffer is handed over.
  CoutCapture() : saved_(std::cout.rdbuf(out_.rdbuf())) {}
  // Runs before out_ is destroyed, so std::cout is not left pointing at a dead buffer.
  ~CoutCapture() { std::cout.rdbuf(saved_); }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::streambuf* saved_;
};

// help_or_version returns 0 when it printed something and 1 when there was nothing to print. Help
// wins over version whatever the order of the words. "-v 1" prints nothing, because -v is verbose.
TEST(ParamTest, HelpOrVersionPrintsHelpFirst) {
  enum Printed { kNothing, kHelp, kVersion };
  struct Case {
    std::vector<std::string> args;
    int result;
    Printed printed;
  };
  const Case cases[] = {
      {{}, 1, kNothing},
      {{"-m", "x", "in"}, 1, kNothing},
      {{"-v", "1"}, 1, kNothing},
      {{"--help"}, 0, kHelp},
      {{"-h"}, 0, kHelp},
      {{"--version"}, 0, kVersion},
      {{"--help", "--version"}, 0, kHelp},
      {{"--version", "-h"}, 0, kHelp},
  };
  for (const Case& c : cases) {
    Argv args("orvel-test", c.args);
    Param param;
    param.open(args.argc(), args.argv(), long_options);
    std::string out;
    int result;
    {
      // The enclosing block ends the capture before the EXPECT macros run; otherwise their failure
      // output could go into the captured string and be lost.
      CoutCapture capture;
      result = param.help_or_version();
      out = capture.str();
    }
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(c.result, result);
    const std::string expected = c.printed == kHelp      ? param.help_text()
                                 : c.printed == kVersion ? "1 of 0.50\n"
                                                         : "";
    EXPECT_EQ(expected, out);
  }
}

}  // namespace
}  // namespace ORVEL
