// Feature templates: the shipped templates of the two fixed sets build
// exactly the fixed sets' strings, and templates over several columns
// train and tag end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers/packed_model.h"
#include "helpers/training_corpus.h"

namespace ORVEL {
namespace {

using testing::TrainingCorpus;

std::string shippedTemplate(const char* standard) {
  return testing::readFile(std::string(ORVEL_SOURCE_DIR) + "/tools/templates/" +
                           standard + ".template");
}

// The first `count` sentences of a corpus file, or empty without it.
std::string corpusSlice(const char* standard, int count) {
  // If the file cannot be opened, the first getline fails and the result stays empty, which the
  // caller takes as a sign to skip the corpus.
  std::ifstream in(std::string(ORVEL_CORPUS_DIR) + "/" + standard +
                   "/train.bio");
  std::string out, line;
  while (count > 0 && std::getline(in, line)) {
    out += line + "\n";
    // A blank line closes a sentence. It is appended before the count drops, so a full slice ends
    // with its separator.
    if (line.empty()) --count;
  }
  return out;
}

TEST(TemplateTest, ShippedTemplatesBuildTheFixedSets) {
  // The awkward cases: the word _B-1, spelled like the boundary text for row -1, multi-byte words,
  // one-word sentences, and a last sentence with no blank line after it.
  const char* handmade =
      "a B-PER\nb I-PER\nc O\n\n_B-1 O\n\nx O\ny B-LOC\n\n"
      "\xe4\xb8\xad B-LOC\n\xe5\x9b\xbd I-LOC\nq O\nr O\ns O\n";
  for (int standard : {0, 1}) {
    const char* name = standard == 1 ? "msra" : "velka";
    const std::string templ = shippedTemplate(name);
    ASSERT_NE(std::string::npos, templ.find("%x[")) << name;
    for (const std::string& text : {std::string(handmade), corpusSlice(name, 300)}) {
      if (text.empty()) continue;
      TrainingCorpus fixed, templated;
      ASSERT_TRUE(fixed.load(text, 1, standard)) << fixed.error();
      ASSERT_TRUE(templated.load(text, 1, standard, 1, templ))
          << templated.error();
      EXPECT_FALSE(fixed.index().usesTemplates());
      EXPECT_TRUE(templated.index().usesTemplates());
      // Two empty dictionaries would also compare equal, so require real content before the
      // comparison below.
      EXPECT_GT(fixed.index().dictionary().size(), 10u);
      EXPECT_TRUE(fixed.index().dictionary() == templated.index().dictionary())
          << name;
      EXPECT_EQ(fixed.index().size(), templated.index().size());
    }
  }
}

class MultiColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::makeTempDir("columns");
    // word, word class, label: the label follows the class, except that a
    // name after "Mr" is a person whatever its class.
    testing::writeFile(dir_ + "/train",
                       "Mr T O\nSmith N PER\nvisited V O\nParis N LOC\n\n"
                       "Mr T O\nLyon N PER\nleft V O\n\n"
                       "Lyon N LOC\nis V O\nbig A O\n\n"
                       "Paris N LOC\nwelcomed V O\nMr T O\nJones N PER\n");
    // U02 ties the previous word to the current class: Smith after Mr gives U02:Mr/N, while Lyon
    // opening a sentence gives U02:_B-1/N.
    testing::writeFile(dir_ + "/templ",
                       "# word, class, previous word with this class\n"
                       "U00:%x[0,0]\nU01:%x[0,1]\nU02:%x[-1,0]/%x[0,1]\n"
                       "U03:%x[1,1]\nB\n");
  }

  // Runs a shell command inside dir_ and returns its exit code, or -1 if the shell did not exit
  // normally. Each run overwrites out.txt and err.txt, so read them before the next one.
  int run(const std::string& command, std::string* out = nullptr) {
    const int status = std::system(("cd " + dir_ + " && " + command +
                                    " >out.txt 2>err.txt").c_str());
    if (out) *out = testing::readFile(dir_ + "/out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  const std::string bin_ = ORVEL_BINARY_DIR;
};

TEST_F(MultiColumnTest, TrainsAndTagsWithBothColumns) {
  ASSERT_EQ(0, run(bin_ + "/orvel-learn -c 10 templ train model"))
      << testing::readFile(dir_ + "/err.txt");
  std::string out;
  // Lyon N occurs twice and is followed by class V both times, so U00, U01 and U03 build the same
  // strings for it. Among the unigram templates U02 alone can tell PER after Mr from LOC at the
  // start.
  testing::writeFile(dir_ + "/test", "Mr T\nLyon N\nleft V\n\nLyon N\nis V\n");
  ASSERT_EQ(0, run(bin_ + "/orvel-test -m model test", &out))
      << testing::readFile(dir_ + "/err.txt");
  EXPECT_EQ("Mr\tT\tO\nLyon\tN\tPER\nleft\tV\tO\n\nLyon\tN\tLOC\nis\tV\tO\n\n",
            out);

  ASSERT_EQ(0, run(bin_ + "/orvel-test -v 2 -m model test", &out));
  std::istringstream lines(out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // A find result of 0 means the line starts with the text, not merely that it contains it.
  EXPECT_EQ(0u, first.find("# 0."));
  EXPECT_EQ(0u, second.find("Mr\tT\tO/"));
  EXPECT_NE(std::string::npos, second.find("\tLOC/"));
  EXPECT_NE(std::string::npos, second.find("\tPER/"));

  ASSERT_EQ(0, run(bin_ + "/orvel-test -n 2 -m model test", &out));
  EXPECT_EQ(0u, out.find("# 0 "));
  // The leading newline pins the second answer's header to the start of a line.
  EXPECT_NE(std::string::npos, out.find("\n# 1 "));
  EXPECT_NE(std::string::npos, out.find("Lyon\tN\tPER\n"));
}

TEST_F(MultiColumnTest, ColumnPastTheRowIsRefused) {
  // Training rows hold two observation columns and then the label, so column 2 would read the
  // label itself.
  testing::writeFile(dir_ + "/bad", "U00:%x[0,0]\nU01:%x[0,2]\n");
  EXPECT_NE(0, run(bin_ + "/orvel-learn bad train model"));
  EXPECT_NE(std::string::npos,
            testing::readFile(dir_ + "/err.txt").find("U01:%x[0,2]"));
}

}  // namespace
}  // namespace ORVEL
