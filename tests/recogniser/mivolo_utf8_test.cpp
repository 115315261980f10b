// mivolo --utf8 end to end, with a packed model whose weights give zhong
// an opening and guo a closing LOC label: the output file, the console
// lines, the warning about bytes that are not UTF-8, and the usage of the
// plain form.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "helpers/packed_model.h"

namespace ORVEL {
namespace {

using testing::PackedModel;

const std::string kZhong = "\xE4\xB8\xAD";
const std::string kGuo = "\xE5\x9B\xBD";
const std::string kEmoji = "\xF0\x9F\x98\x80";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class MivoloUtf8 : public ::testing::Test {
 protected:
  // The models take some 30 MB: the directory goes with the test.
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  void SetUp() override {
    dir_ = testing::makeTempDir("mivolo-utf8");
    PackedModel model;
    model.standard = 1;
    model.features["U02:\xD6\xD0"] = 0;
    model.weights[1] = 4.0f;
    model.features["U02:\xB9\xFA"] = 19;
    model.weights[19 + 7] = 4.0f;
    ASSERT_TRUE(testing::writePackedModel(dir_ + "/model-msra3ne", model));
  }

  Outcome run(const std::string& args) {
    const std::string command = "cd " + dir_ + " && " +
                                std::string(ORVEL_BINARY_DIR) + "/mivolo " +
                                args + " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status), testing::readFile(dir_ + "/stdout.txt"),
            testing::readFile(dir_ + "/stderr.txt")};
  }

  std::string dir_;
};

TEST_F(MivoloUtf8, MarksUtf8TextAndWarnsOfStrayBytes) {
  // A byte-order mark, CRLF, an emoji inside an entity, a lone
  // continuation byte on line 2 and a truncated sequence ending the file.
  testing::writeFile(dir_ + "/in.txt",
                     "\xEF\xBB\xBF" + kZhong + kEmoji + kGuo + "\r\n" +
                         "a\x80 b\r\n" + kZhong + kGuo + "\xE4\xB8");
  const Outcome r = run("--utf8 msra in.txt");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(testing::readFile(dir_ + "/in-msra.ner.txt"),
            " [" + kZhong + kEmoji + kGuo + "]/LOC \na\x80" "b\n [" + kZhong +
                kGuo + "]/LOC \xE4\xB8\n");
  EXPECT_EQ(0u, r.out.find("Loading models...\nmsra NE standard adopted.\n"
                           "Loading done.\n\nTime = "))
      << r.out;
  EXPECT_EQ(r.err,
            "#Line=3, #Sentence=4,#Char=10\r"
            "\nWarning: 3 bytes that are not UTF-8 were kept as they came "
            "and tagged as unknown characters (first on line 2).\n");
}

TEST_F(MivoloUtf8, OneStrayByte) {
  testing::writeFile(dir_ + "/in.txt", "\n\n\n" + kZhong + "\xBF\n");
  const Outcome r = run("--utf8 msra in.txt");
  EXPECT_EQ(r.status, 1);
  // zhong opens an entity that nothing closes.
  EXPECT_EQ(testing::readFile(dir_ + "/in-msra.ner.txt"),
            "\n\n\n [" + kZhong + "\xBF\n");
  EXPECT_EQ(r.err,
            "#Line=4, #Sentence=1,#Char=2\r"
            "\nWarning: 1 byte that is not UTF-8 was kept as it came and "
            "tagged as an unknown character (first on line 4).\n");
}

TEST_F(MivoloUtf8, ValidTextGivesNoWarningAndExplicitOutputName) {
  testing::writeFile(dir_ + "/in.txt", kZhong + kGuo + "\n");
  const Outcome r = run("--utf8 MSRA in.txt out.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::readFile(dir_ + "/out.txt"),
            " [" + kZhong + kGuo + "]/LOC \n");
  EXPECT_EQ(r.err, "#Line=1, #Sentence=1,#Char=2\r");
}

TEST_F(MivoloUtf8, IllegalStandardIdFallsBackToMsra) {
  testing::writeFile(dir_ + "/in.txt", kZhong + kGuo);
  const Outcome r = run("--utf8 xyz in.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::readFile(dir_ + "/in-msra.ner.txt"),
            " [" + kZhong + kGuo + "]/LOC \n");
  EXPECT_EQ(r.err,
            "Error: illegal standard ID is specified, and MSRA NE standard "
            "is automatically determined.\n#Line=1, #Sentence=1,#Char=2\r");
}

TEST_F(MivoloUtf8, TooFewArgumentsPrintTheUsage) {
  const std::string usage =
      "Named Entity Recognizer for Unsegmented Chinese with Velka and MSRA "
      "standards, Version 1.0, 2008.05.31.\n"
      "Usage:mivolo Standard_ID inputFile [outputFile]\n"
      "STD ID = [Velka|MSRA]\n";
  for (const char* args : {"--utf8", "--utf8 msra"}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 255) << args;
    EXPECT_EQ(r.out, usage) << args;
    EXPECT_EQ(r.err, "") << args;
  }
}

TEST_F(MivoloUtf8, OptionOnlyFirst) {
  // Elsewhere "--utf8" is an argument of the plain form: here the input
  // file's name.
  const Outcome r = run("msra --utf8");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Error: Unable to open --utf8 for reading.\n");
}

}  // namespace
}  // namespace ORVEL
