// tools/build-ner-models with further training sets: their rows repeated
// in the training file, their dev sets pooled and scored, and the settings
// refused when malformed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

// Used after runScript has changed directory, so a relative ORVEL_SOURCE_DIR would be looked up
// inside the temporary directory.
const std::string kScript =
    std::string(ORVEL_SOURCE_DIR) + "/tools/build-ner-models";

// Runs the script through the shell inside dir, where its output lands in out.txt and err.txt,
// overwritten by each run. env goes in unquoted, so one string can hold several assignments
// separated by spaces. It stands after the defaults, so a variable set in both takes the value
// from env.
int runScript(const TempDir& dir, const std::string& env) {
  const std::string command =
      "cd '" + dir.path("") + "' && NER_SKIP_BUILD=1 NER_BUILD_DIR='" +
      std::string(ORVEL_BINARY_DIR) +
      "' NER_STANDARDS=msra NER_TEMPLATE_MSRA=fixed NER_THREADS=1 "
      "NER_MAXITER=3 NER_SET=small NER_WORK_DIR=work " +
      env + " '" + kScript + "' corpus out > out.txt 2> err.txt";
  const int raw = std::system(command.c_str());
  // Anything but a normal exit, such as death by a signal, becomes -1000, which can match neither
  // the 0 nor the 1 the tests expect.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}

// BIO rows of one sentence: the characters, each with its tag.
std::string sentence(const std::vector<std::pair<const char*, const char*>>& rows) {
  // The empty line at the end closes the sentence, so results can simply be concatenated into a
  // file of several sentences.
  std::string s;
  for (const auto& r : rows) s += std::string(r.first) + " " + r.second + "\n";
  return s + "\n";
}

// Every label of the msra scheme occurs: an entity of one and one of five
// characters of each type.
std::string newsTraining() {
  std::string s;
  for (const char* type : {"LOC", "ORG", "PER"}) {
    // Named strings rather than temporaries, because the rows below hold only pointers into them.
    const std::string b = std::string("B-") + type, i = std::string("I-") + type;
    s += sentence({{"\xE6\x88\x91", "O"},  // wo
                   {"\xE5\x8C\x97", b.c_str()},
                   {"\xE4\xBA\xAC", i.c_str()},
                   {"\xE5\xB8\x82", i.c_str()},
                   {"\xE4\xB8\xAD", i.c_str()},
                   {"\xE5\xBF\x83", i.c_str()},
                   {"\xE5\xA5\xBD", "O"}});
    s += sentence({{"\xE4\xBB\x96", "O"}, {"\xE5\x9B\xBD", b.c_str()},
                   {"\xE4\xBA\xBA", "O"}});
  }
  return s;
}

// Sentences (blank-line separated blocks) of a file, and its first column.
std::vector<std::string> firstColumns(const std::string& text) {
  // Starts with one empty sentence so that back() is valid from the first row. A new one is opened
  // only when the last has content, so repeated blank lines add nothing, and the empty one left at
  // the end is dropped. "a O\n\nb O\n\n" gives {"a|", "b|"}.
  std::vector<std::string> sentences(1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!sentences.back().empty()) sentences.emplace_back();
      continue;
    }
    sentences.back() += line.substr(0, line.find(' ')) + "|";
  }
  if (sentences.back().empty()) sentences.pop_back();
  return sentences;
}

TEST(BuildNerModelsTest, FurtherSetsAreRepeatedAndEveryDevSetScored) {
  TempDir dir;
  std::filesystem::create_directories(dir.path("corpus/msra"));
  dir.write("corpus/msra/train.bio", newsTraining());
  // Two posts (ha, xi) of characters the news lacks.
  dir.write("corpus/msra/posts.bio",
            sentence({{"\xE5\x93\x88", "O"}, {"\xE7\x8E\x8B", "B-PER"},
                      {"\xE4\xBA\x94", "I-PER"}}) +
                sentence({{"\xE5\x98\xBB", "O"}, {"\xE4\xB8\x8A", "B-LOC"},
                          {"\xE6\xB5\xB7", "I-LOC"}}));
  dir.write("corpus/msra/dev.bio",
            sentence({{"\xE6\x88\x91", "O"}, {"\xE5\x8C\x97", "B-LOC"},
                      {"\xE4\xBA\xAC", "I-LOC"}, {"\xE4\xBB\x96", "O"},
                      {"\xE5\x9B\xBD", "B-ORG"}, {"\xE4\xBA\xBA", "O"},
                      {"\xE5\x9B\xBD", "B-PER"}}));
  dir.write("corpus/msra/posts-dev.bio",
            sentence({{"\xE5\x93\x88", "O"}, {"\xE7\x8E\x8B", "B-PER"},
                      {"\xE4\xBA\x94", "I-PER"}}));
  // An assertion rather than an expectation, since everything below reads files that only a
  // finished run leaves behind.
  ASSERT_EQ(0, runScript(dir, "NER_EXTRA_TRAIN=posts.bio:3 NER_EXTRA_DEV=posts-dev.bio"))
      << readFile(dir.path("out.txt")) << readFile(dir.path("err.txt"));

  const std::vector<std::string> rows =
      firstColumns(readFile(dir.path("work/msra-train.col")));
  const std::vector<std::string> posts =
      firstColumns(readFile(dir.path("work/msra-extra-0.col")));
  // The modulus of 2 in the loop below relies on this count.
  ASSERT_EQ(posts.size(), 2u);
  // The six news sentences, then the posts three times.
  ASSERT_EQ(rows.size(), 6u + 3 * 2);
  // Rows 6 to 11 must be posts 0, 1, 0, 1, 0, 1: the set is repeated as a whole, not sentence by
  // sentence.
  for (size_t k = 6; k < rows.size(); ++k)
    EXPECT_EQ(rows[k], posts[(k - 6) % 2]) << k;

  // The posts' dev set (one entity) pooled until it weighs as news dev's
  // three entities.
  const std::vector<std::string> dev =
      firstColumns(readFile(dir.path("work/msra-dev.col")));
  // One news sentence plus three copies of the single posts sentence: 3 entities against 1 gives 3
  // repeats.
  EXPECT_EQ(dev.size(), 1u + 3);
  const std::string out = readFile(dir.path("out.txt"));
  EXPECT_NE(out.find("pooled 3 times"), std::string::npos) << out;
  EXPECT_NE(out.find("== msra: dev F1 "), std::string::npos) << out;
  EXPECT_NE(out.find("posts-dev.bio"), std::string::npos) << out;
  EXPECT_NE(out.find("== msra: mean dev F1 "), std::string::npos) << out;
  EXPECT_FALSE(readFile(dir.path("out/model-msra3ne")).empty());
}

TEST(BuildNerModelsTest, MalformedSettingsAreRefused) {
  const struct {
    const char* env;
    const char* message;
  } cases[] = {
      {"NER_EXTRA_TRAIN=posts.bio", "is not FILE:REPEATS"},
      {"NER_EXTRA_TRAIN=posts.bio:0", "is not FILE:REPEATS"},
      {"NER_EXTRA_TRAIN=posts.bio:", "is not FILE:REPEATS"},
      {"NER_EXTRA_TRAIN=:3", "is not FILE:REPEATS"},
      {"NER_EXTRA_TRAIN=posts.bio:x", "is not FILE:REPEATS"},
      {"NER_EXTRA_TRAIN=posts.bio:05", "is not FILE:REPEATS"},
      {"NER_EXTRA_TRAIN=none.bio:2", "missing"},
      {"NER_EXTRA_DEV=none.bio", "missing"},
      {"NER_KEEP_UNKNOWN=yes", "NER_KEEP_UNKNOWN is 'yes'"},
  };
  TempDir dir;
  std::filesystem::create_directories(dir.path("corpus/msra"));
  dir.write("corpus/msra/train.bio", newsTraining());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    // Exactly 1, so that a script the shell cannot start (126 or 127) or one killed by a signal
    // does not pass for a refusal.
    EXPECT_EQ(1, runScript(dir, c.env));
    EXPECT_NE(readFile(dir.path("err.txt")).find(c.message), std::string::npos)
        << readFile(dir.path("err.txt"));
    // The cases share one directory, so a model written by one of them would also fail those after
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/model-msra3ne")));
  }
}

}  // namespace
}  // namespace ORVEL
