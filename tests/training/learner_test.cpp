// The learner program build/orvel-learn: command line, output formats,
// checks, the files it writes and its refusals.
#include <gtest/gtest.h>

#include "helpers/learner_help.h"
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

// Must be an absolute path: run() changes into the test's temporary directory first, so a relative
// one would be looked up there.
const std::string kLearner = std::string(ORVEL_BINARY_DIR) + "/orvel-learn";
const char kBannerLines[] =
    "ORVEL: linear-chain CRF tool kit\nCopyright (C) the ORVEL developers\n";

// status holds the exit code, 0 to 255, or -1000 if the shell did not exit normally; out and err
// hold whole files, final newline included.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// getline drops each terminator, so text ending in one newline gives no empty last element, while
// "a\n\n" gives "a" and "". Tests that count trailing blank lines rely on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  for (std::string line; std::getline(is, line);) out.push_back(line);
  return out;
}

// Google Test builds a new fixture object for each test, so no corpus or model passes from one
// test to another. A test usually calls writeCorpus() first, then run(), and looks at the files
// left in dir_.
class LearnerTest : public ::testing::Test {
 protected:
  // Runs the learner in the test's directory; `prefix` goes before it in
  // the shell command (limits, traps), its standard output to `out`.
  Outcome run(const std::string& args, const std::string& prefix = "",
          const std::string& out = "out.txt") {
    // args stays unquoted so that the shell splits it into words. The redirections belong to the
    // learner alone, and a prefix such as "ulimit -f 2; " runs in the same shell, so the learner
    // inherits its effect.
    const std::string command = "cd '" + dir_.path("") + "' && " + prefix +
                                "'" + kLearner + "' " + args + " > " + out +
                                " 2> err.txt";
    const int raw = std::system(command.c_str());
    Outcome r;
    // std::system returns a wait status, not an exit code. Exit codes lie between 0 and 255, so
    // -1000 cannot be mistaken for one. The 255 many tests expect is what an exit value of -1
    // leaves in eight bits.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
    // Reads out.txt whatever `out` names, so r.out says nothing about a run whose output was sent
    // elsewhere.
    r.out = readFile(dir_.path("out.txt"));
    r.err = readFile(dir_.path("err.txt"));
    return r;
  }

  // A corpus of `sentences` short sentences of four labels, with one
  // empty sentence after the first.
  void writeCorpus(int sentences) {
    // The first kind uses B-PER, I-PER, O and B-LOC, and the second adds I-LOC, so a corpus of two
    // or more sentences has five labels. The label list and the id widths checked in later tests
    // depend on that.
    const char* const kinds[] = {
        "Li B-PER\nang I-PER\nsaw O\nBei B-LOC\n",
        "to O\nShang B-LOC\nhai I-LOC\n",
        "Wang B-PER\nwent O\n",
    };
    std::string text;
    for (int k = 0; k < sentences; ++k) {
      text += kinds[k % 3];
      // Each kind already ends its last token line, so one more newline makes the blank line that
      // closes the sentence. The second newline after the first sentence makes the empty one.
      text += k == 0 ? "\n\n" : "\n";
    }
    // Needs at least one sentence, since pop_back on an empty string is undefined.
    text.pop_back();  // no separator after the last sentence
    // No line here holds a %x macro, so a run that gets past opening these files prints
    // kFixedSetNote on standard error.
    dir_.write("templ", "# features come from the fixed set\nU00\nB\n");
    dir_.write("train", text);
  }

  TempDir dir_;
};

std::string helpText() { return ORVEL::testing::learnerHelpText(kLearner); }

// The note of a run whose template "templ" holds no macro, model "model".
const char kFixedSetNote[] =
    "no %x[row,col] macro in templ: using the built-in velka feature set "
    "(chosen by the model name model)\n";

TEST_F(LearnerTest, HelpForHelpAndWrongArgumentCounts) {
  // No corpus is written, so the help must come without any input file. "--help a b c" has the
  // three names training takes and still gets help, and "-C" is tried with one name too few and
  // one too many.
  for (const char* args : {"", "a b", "-C a b c", "-C a", "-h", "--help a b c",
                           "a b c d", "--bogus a b c"}) {
    const Outcome r = run(args);
    EXPECT_EQ(0, r.status) << args;
    EXPECT_EQ(helpText(), r.out) << args;
    EXPECT_EQ("", r.err) << args;
  }
}

TEST_F(LearnerTest, Version) {
  const Outcome r = run("--version");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("1 of 0.50\n", r.out);
}

TEST_F(LearnerTest, UnknownAlgorithmIsRefusedBeforeAnything) {
  // None of the named files exists and standard output must stay empty, so the name is checked
  // before the banner and before any file is opened, even with -C. CRF-L3 comes back in lower
  // case.
  for (const char* args : {"-a crf-l3 templ train model", "-a CRF-L3 t r m",
                           "-C -a perceptron model.txt model"}) {
    const Outcome r = run(args);
    EXPECT_EQ(255, r.status) << args;
    EXPECT_EQ("", r.out) << args;
    const std::string name = std::strstr(args, "perceptron") ? "perceptron"
                                                             : "crf-l3";
    EXPECT_EQ("unknown alogrithm: " + name + "\n", r.err) << args;
  }
}

// Messages are compared whole, so a change to the condition, number or wording the learner prints
// must be repeated here.
const char kCostForCRF[] =
    "encoder(257) [algorithm == MIRA || (C > 0.0 && std::isfinite(C))] C "
    "must be a positive finite number for CRF training";

TEST_F(LearnerTest, ChecksOfTheSettings) {
  // The order of the checks shows in the results: -1 fails C >= 0.0 first, while 0 and inf pass it
  // and fail the CRF check. "abc" gets the CRF message too, so it must be read as 0, because NaN
  // would already fail C >= 0.0. For eta, NaN is refused since every ordered comparison with it is
  // false.
  writeCorpus(3);
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {"-e 0", "encoder(253) [eta > 0.0] eta must be > 0.0"},
      {"-e nan", "encoder(253) [eta > 0.0] eta must be > 0.0"},
      {"-c -1", "encoder(254) [C >= 0.0] C must be >= 0.0"},
      // The L2 objective divides by C: these trained into NaN weights.
      {"-c 0", kCostForCRF},
      {"-c abc", kCostForCRF},
      {"-c inf", kCostForCRF},
      {"-a crf-l1 -c 0", kCostForCRF},
      {"-H 0 -a crf",
       "encoder(255) [shrinking_size >= 1] shrinking-size must be >= 1"},
      {"-p 0", "encoder(256) [thread_num > 0] thread must be > 0"},
      {"-a mira -p 2",
       "encoder(264) [algorithm == CRF_L2 || algorithm == CRF_L1 || "
       "(algorithm == MIRA && thread_num == 1)] MIRA doesn't support "
       "multi-thrading"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(std::string(c.options) + " templ train model");
    EXPECT_EQ(255, r.status) << c.options;
    // The banner and a blank line are the whole output: the refusal comes before the line that
    // reports reading the data.
    EXPECT_EQ(std::string(kBannerLines) + "\n", r.out) << c.options;
    EXPECT_EQ(std::string(c.message) + "\n", r.err) << c.options;
    EXPECT_FALSE(std::filesystem::exists(dir_.path("model"))) << c.options;
  }
}

// MIRA keeps its rule: C bounds each sentence's step and may be 0.
TEST_F(LearnerTest, CostZeroPassesItsCheckForMira) {
  writeCorpus(3);
  const Outcome r = run("-a mira -c 0 -m 0 templ train model");
  EXPECT_EQ(0, r.status) << r.err;
  // The echoed value shows that 0 was kept and not replaced by the default, which is 1.00000.
  EXPECT_NE(std::string::npos, r.out.find("\nC:                   0.00000\n"));
}

TEST_F(LearnerTest, TrainingRunOutput) {
  // With the extra empty sentence the reader counts 250, enough for the 100 and 200 progress marks
  // but not for a third.
  writeCorpus(249);
  const Outcome r = run("templ train model");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kFixedSetNote, r.err);
  const std::vector<std::string> out = lines(r.out);
  // Thirteen lines come before the iterations and three after them, so more than 17 means at least
  // two iterations. It also keeps the fixed indexes below in range.
  ASSERT_GT(out.size(), 17u);
  const std::regex time("Done!\\d+\\.\\d\\d s");
  EXPECT_EQ("ORVEL: linear-chain CRF tool kit", out[0]);
  EXPECT_EQ("Copyright (C) the ORVEL developers", out[1]);
  EXPECT_EQ("", out[2]);
  // 250 sentences read, the empty one included; 249 kept.
  EXPECT_EQ("reading training data: 100.. 200.. ", out[3]);
  EXPECT_TRUE(std::regex_match(out[4], time)) << out[4];
  EXPECT_EQ("", out[5]);
  EXPECT_EQ("Number of sentences: 249", out[6]);
  std::smatch features;
  ASSERT_TRUE(std::regex_match(out[7], features,
                               std::regex("Number of features:  (\\d+)")))
      << out[7];
  EXPECT_EQ("Number of thread(s): 1", out[8]);
  EXPECT_EQ("Freq:                1", out[9]);
  EXPECT_EQ("eta:                 0.00010", out[10]);
  EXPECT_EQ("C:                   1.00000", out[11]);
  EXPECT_EQ("shrinking size:      20", out[12]);
  // act must equal the number of features on every line: the default training leaves no weight at
  // zero.
  const std::regex iteration(
      "iter=(\\d+) terr=\\d\\.\\d{5} serr=\\d\\.\\d{5} act=" +
      features[1].str() + " obj=\\d+\\.\\d{5} diff=\\d+\\.\\d{5}");
  size_t k = 13;
  // Stops at the first line that is no iteration, leaving k on the blank line before the closing
  // time. Iteration numbers must run from 0 without a gap, so out[13] is iter=0.
  for (; k < out.size() && out[k].compare(0, 5, "iter=") == 0; ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out[k], m, iteration)) << out[k];
    EXPECT_EQ(std::to_string(k - 13), m[1].str());
  }
  EXPECT_TRUE(std::regex_match(out[13], std::regex(".* diff=1\\.00000")));
  ASSERT_EQ(k + 3, out.size());
  EXPECT_EQ("", out[k]);
  EXPECT_TRUE(std::regex_match(out[k + 1], time)) << out[k + 1];
  EXPECT_EQ("", out[k + 2]);
  EXPECT_EQ('\n', r.out.back());

  const std::string model = readFile(dir_.path("model"));
  ASSERT_GE(model.size(), 32u);
  int32_t version;
  uint32_t maxid;
  // Copied out with memcpy because the string's bytes promise no alignment for wider types. The
  // numbers are read in the machine's own byte order.
  std::memcpy(&version, model.data(), 4);
  std::memcpy(&maxid, model.data() + 16, 4);
  EXPECT_EQ(100, version);
  EXPECT_EQ(features[1].str(), std::to_string(maxid));
  EXPECT_FALSE(std::filesystem::exists(dir_.path("model.txt")));
}

// The mixed case of the names shows that case is ignored. regex_match must cover the whole line,
// so each pattern fits one training only: L1 starts with act=0, L2 with a positive count, and MIRA
// alone prints uact and kkt.
TEST_F(LearnerTest, AlgorithmNamesSelectTheirTraining) {
  writeCorpus(6);
  struct Case {
    const char* name;
    const char* first_line;
  } cases[] = {
      {"CRF-L1", "iter=0 terr=\\S+ serr=1\\.00000 act=0 obj=\\S+ diff=1\\.00000"},
      {"crf-l2", "iter=0 terr=\\S+ serr=1\\.00000 act=[1-9]\\d* obj=\\S+ "
                 "diff=1\\.00000"},
      {"Mira", "iter=0 terr=\\S+ serr=\\S+ act=6 uact=0 obj=\\S+ "
               "kkt=\\S+"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(std::string("-m 1 -a ") + c.name + " templ train model");
    ASSERT_EQ(0, r.status) << c.name << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_GT(out.size(), 13u) << c.name;
    EXPECT_TRUE(std::regex_match(out[13], std::regex(c.first_line)))
        << c.name << ": " << out[13];
  }
}

// Does no bounds check: offset + sizeof(T) must not exceed bytes.size(), and T must be trivially
// copyable.
template <class T>
T field(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

TEST_F(LearnerTest, TextModelAndConversion) {
  writeCorpus(12);
  const Outcome r = run("-t -m 20 templ train model");
  ASSERT_EQ(0, r.status) << r.err;
  const std::string text = readFile(dir_.path("model.txt"));
  EXPECT_EQ(0u, text.find("version: 100\ncost-factor: 1\nmaxid: "));
  // Labels come in byte order, then the template lines; the comment line of templ is not carried
  // over.
  EXPECT_NE(std::string::npos,
            text.find("\n\nB-LOC\nB-PER\nI-LOC\nI-PER\nO\n\nU00\nB\n\n"));

  const Outcome c = run("-C model.txt model.bin");
  ASSERT_EQ(0, c.status) << c.err;
  EXPECT_EQ("", c.out);
  EXPECT_EQ("", c.err);
  const std::string a = readFile(dir_.path("model"));
  const std::string b = readFile(dir_.path("model.bin"));
  ASSERT_EQ(a.size(), b.size());
  const size_t y = field<uint32_t>(a, 28);
  // The weights follow a 32-byte header, y bytes, a 4-byte size, the block of that size, and a
  // block whose size is stored at offset 24. With y = 32 and blocks of 8 and 1000 bytes, the
  // second size sits at 64 and the weights start at 36 + 32 + 8 + 1000 = 1076.
  const size_t weights = 36 + y + field<uint32_t>(a, 32 + y) +
                         field<uint32_t>(a, 24);
  EXPECT_EQ(a.substr(0, weights), b.substr(0, weights));
  // Weights went through decimal text, so they are compared as floats within a few units in the
  // last place; everything before them must match byte for byte.
  for (size_t k = weights; k < a.size(); k += 4)
    EXPECT_FLOAT_EQ(field<float>(a, k), field<float>(b, k)) << k;
}

// With a frequency cut-off training numbers the features by frequency;
// the model lists them in byte order again, each id the last one's plus
// its width.
TEST_F(LearnerTest, CutOffModelKeepsItsFeaturesInByteOrder) {
  writeCorpus(12);
  const Outcome r = run("-t -f 2 -m 20 templ train model");
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> text =
      lines(readFile(dir_.path("model.txt")));
  // Header, labels, templates, then the features.
  size_t at = 0;
  // The increment also runs after the third blank line, so `at` ends on the first feature line.
  for (int blank = 0; blank < 3 && at < text.size(); ++at)
    if (text[at].empty()) ++blank;
  const size_t L = 5;
  long next = 0;
  std::string last;
  size_t features = 0;
  for (; at < text.size() && !text[at].empty(); ++at, ++features) {
    const size_t space = text[at].find(' ');
    ASSERT_NE(std::string::npos, space) << text[at];
    const long id = std::stol(text[at].substr(0, space));
    const std::string key = text[at].substr(space + 1);
    EXPECT_EQ(next, id) << key;
    EXPECT_LT(last, key);
    // A key starting with B takes an id for each pair of labels, 25 here, and the others take 5.
    // If a B key has id 0, the next key must have id 25, and a U key there puts the one after it
    // at 30.
    next = id + static_cast<long>(key[0] == 'B' ? L * L : L);
    last = key;
  }
  EXPECT_GT(features, 2u);
  EXPECT_NE(std::string::npos,
            readFile(dir_.path("model.txt")).find("maxid: " +
                                                  std::to_string(next)));
}

TEST_F(LearnerTest, ConversionFailureIsReported) {
  dir_.write("model.txt", "maxid: 3\n\n");
  const Outcome r = run("-C model.txt model.bin");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("encoder(234) [feature_index.convert(textfilename, "
            "binaryfilename)] feature_index(285) [xsize_ > 0] xsize is not "
            "defined: model.txt\n",
            r.err);
}

// The model name picks the decoder's fixed feature set: msra for a name
// ending in sra3ne, velka for every other name.
TEST_F(LearnerTest, FeatureSetFollowsTheModelName) {
  writeCorpus(6);
  struct Case {
    const char* model;
    bool velka;
  } cases[] = {{"model-msra3ne", false}, {"model-velka3ne", true},
               {"model", true}};
  for (const Case& c : cases) {
    const Outcome r = run(std::string("-t -m 1 templ train ") + c.model);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string text = readFile(dir_.path(c.model) + ".txt");
    // Feature lines read "id key", so the leading space and the colon keep the template line U00
    // from matching. U00 and U08 tell the two sets apart; U09 and U01 occur in both.
    EXPECT_EQ(c.velka, text.find(" U00:") != std::string::npos) << c.model;
    EXPECT_EQ(c.velka, text.find(" U08:") != std::string::npos) << c.model;
    EXPECT_NE(std::string::npos, text.find(" U09:")) << c.model;
    EXPECT_NE(std::string::npos, text.find(" U01:")) << c.model;
  }
}

TEST_F(LearnerTest, NothingToTrainOnIsRefused) {
  writeCorpus(3);
  struct Case {
    const char* options;
    const char* file;
    const char* freq_line;
    std::string message;
  } cases[] = {
      {"", "empty", "Freq:                1",
       "encoder(316) [!x.taggers.empty()] no training sentence in empty"},
      {"-f 1000", "train", "Freq:                1000",
       "encoder(318) [feature_index.size() > 0] no feature occurs at least "
       "1000 times in train"},
  };
  // Blank lines and a line with a single space make no sentence, so the file opens and reads well
  // but leaves nothing to train on.
  dir_.write("empty", "\n\n \n");
  for (const Case& c : cases) {
    const Outcome r = run(std::string(c.options) + " templ " + c.file + " model");
    EXPECT_EQ(255, r.status) << c.options;
    EXPECT_EQ(kFixedSetNote + c.message + "\n", r.err) << c.options;
    // The settings are already printed when the refusal comes, unlike in the checks of the
    // settings, but no iteration has run.
    EXPECT_NE(std::string::npos, r.out.find(std::string("\n") + c.freq_line +
                                            "\n"))
        << c.options;
    EXPECT_EQ(std::string::npos, r.out.find("iter=")) << c.options;
    EXPECT_FALSE(std::filesystem::exists(dir_.path("model"))) << c.options;
  }
}

TEST_F(LearnerTest, TooLongTrainingLineIsAnError) {
  writeCorpus(3);
  // 8190 letters plus " O" make exactly 8192 bytes without the newline, the shortest line that is
  // refused. The expected text lacks kFixedSetNote, as opening the files fails before the note is
  // printed.
  dir_.write("train", "a O\n" + std::string(8190, 'x') + " O\nb O\n");
  const Outcome r = run("templ train model");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("encoder(280) [feature_index.open(templfile, trainfile)] "
            "feature_index(81) [line.size() < kLineBuffer] line of 8192 bytes "
            "or more in train\n",
            r.err);
  EXPECT_FALSE(std::filesystem::exists(dir_.path("model")));
}

// A disk that fills up while the model is written (a file size limit
// here) fails the run and leaves the model that was there before.
TEST_F(LearnerTest, FailedSaveKeepsTheOldModel) {
  writeCorpus(60);
  dir_.write("model", "the old model");
  // Ignoring XFSZ, which the learner inherits, turns the limit into a failed write instead of a
  // killed process. Standard output goes to /dev/null so that the limit cannot cut off the
  // progress lines.
  const Outcome r =
      run("-m 2 templ train model", "ulimit -f 2; trap '' XFSZ; ", "/dev/null");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("the old model", readFile(dir_.path("model")));
  EXPECT_EQ(std::string(kFixedSetNote) +
                "feature_index(385) [bofs.finish()] write failed: model\n\n",
            r.err);
  // The exact list shows that no partly written file is left behind. out.txt is absent because
  // this run wrote none, and sorting is needed since directory order is unspecified.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path("")))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"err.txt", "model", "templ", "train"}),
            files);
}

}  // namespace
}  // namespace ORVEL
