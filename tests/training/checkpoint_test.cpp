// Checkpoints of the one-process learner: a run resumed from one ends
// with the same model bytes as the run that was not interrupted, and a
// checkpoint of another run, or a damaged one, is refused without writing
// a model.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "helpers/training_corpus.h"
#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

const std::string kLearner = std::string(ORVEL_BINARY_DIR) + "/orvel-learn";
const std::string kTemplate =
    std::string(ORVEL_SOURCE_DIR) + "/tools/templates/msra.template";

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string train = testing::corpusSlice("msra/train.bio", 0, 150);
    const std::string dev = testing::corpusSlice("msra/dev.bio", 0, 40);
    if (train.empty() || dev.empty()) GTEST_SKIP() << "no msra corpus";
    dir_.write("train", train);
    dir_.write("dev", dev);
  }

  // The learner's exit status; its output goes to `log`.
  int learn(const std::string& args, const std::string& model,
            const std::string& log = "log") {
    // Relative names in `args` and `model` resolve in the temporary directory. Standard output and
    // error share `log`, and a later call with the same name overwrites it, so the log checked
    // after a run is that run's alone.
    const std::string command = "cd '" + dir_.path("") + "' && '" +
                                kLearner + "' " + args + " '" + kTemplate +
                                "' train " + model + " > " + log + " 2>&1";
    const int raw = std::system(command.c_str());
    // A crash comes out as -1000, nonzero like a refusal; tests of refusals therefore look for the
    // message in the log as well.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
  }
  std::string file(const std::string& name) {
    return readFile(dir_.path(name));
  }

  TempDir dir_;
};

struct ResumeCase {
  const char* name;
  const char* options;
  // Appended after `options`, so it has to win over an -m there: the L1 case runs with "-m 60 -m
  // 23" when cut, and with -m 60 alone when whole or resumed.
  const char* stop;  // the interrupted run's -m
  const char* every;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class ResumeTest : public CheckpointTest,
                   public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, ResumedRunWritesTheUninterruptedModel) {
  const ResumeCase& c = GetParam();
  ASSERT_EQ(0, learn(c.options, "whole"));
  const std::string whole = file("whole");
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(0, learn(std::string(c.options) + " -m " + c.stop +
                         " --checkpoint=state --checkpoint-every=" + c.every,
                     "cut"));
  ASSERT_FALSE(file("state").empty());
  ASSERT_EQ(0, learn(std::string(c.options) + " --resume=state", "resumed"));
  // Compared inside EXPECT_TRUE so that a mismatch prints the log, not two whole models.
  EXPECT_TRUE(file("resumed") == whole) << file("log");
  // Nothing but the files named is left in the directory.
  size_t entries = 0;
  // Each name without ".tmp" adds 1. All three runs write to the same log, which therefore counts
  // once.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path("")))
    entries += e.path().filename().string().find(".tmp") == std::string::npos;
  EXPECT_EQ(entries, size_t(7));  // train dev whole cut state resumed log
}

// Each stop is a multiple of its interval: 12 = 3 · 4, 23 = 23 · 1, 9 = 3 · 3, 30 = 3 · 10.
INSTANTIATE_TEST_SUITE_P(
    Runs, ResumeTest,
    ::testing::Values(ResumeCase{"L2", "-f 2", "12", "4"},
                      ResumeCase{"L1", "-a CRF-L1 -m 60", "23", "1"},
                      ResumeCase{"KeepBest", "-p 3 -f 2 -d dev -k -w 5", "9",
                                 "3"},
                      ResumeCase{"HeldOut", "-d dev -m 40", "30", "10"}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) {
      // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
      // letters, digits or underscores.
      return std::string(info.param.name);
    });

// A checkpoint that does not fit the run it is handed to.
struct RefusalCase {
  const char* name;
  const char* resume_options;
  const char* state;  // "": the checkpoint of "-f 2"
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public CheckpointTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedWithoutTouchingTheModel) {
  const RefusalCase& c = GetParam();
  ASSERT_EQ(0, learn("-f 2 -m 6 --checkpoint=state", "cut"));
  // At most one edit applies, chosen by text; an empty `state` matches none and hands the
  // checkpoint on unchanged.
  std::string state = file("state");
  if (std::string(c.state) == "short") state.resize(state.size() / 2);
  if (std::string(c.state) == "text") state = "iter=1\n";
  // Changes a single byte, at offset 8; the OtherVersion case expects that 9 back in the message.
  if (std::string(c.state) == "version") state[8] = 9;
  dir_.write("given", state);
  // With a model already in place, the last check shows that a refused run leaves the old bytes,
  // not just that it creates no file.
  dir_.write("model", "old model");
  EXPECT_NE(0, learn(std::string(c.resume_options) + " --resume=given",
                     "model"));
  EXPECT_NE(file("log").find(c.message), std::string::npos) << file("log");
  EXPECT_EQ(file("model"), "old model");
}

// The checkpoint comes from "-f 2" with no other training choice. The first four cases alter the
// options and hand it on intact; the last three keep "-f 2" and alter the file, so each refusal
// has one cause.
INSTANTIATE_TEST_SUITE_P(
    Mismatches, RefusalTest,
    ::testing::Values(
        RefusalCase{"OtherCutOff", "-f 3", "", "weights: "},
        RefusalCase{"OtherC", "-f 2 -c 2", "",
                    "C: 1 in the checkpoint, 2 in this run"},
        RefusalCase{"OtherAlgorithm", "-f 2 -a CRF-L1", "", "L1 (CRF-L1)"},
        RefusalCase{"HeldOutAdded", "-f 2 -d dev", "", "held-out use"},
        RefusalCase{"CutShort", "-f 2", "short", "damaged checkpoint"},
        RefusalCase{"NoCheckpoint", "-f 2", "text",
                    "not a training checkpoint"},
        RefusalCase{"OtherVersion", "-f 2", "version",
                    "checkpoint version 9"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(CheckpointTest, ResumeFromAMissingFileIsRefused) {
  EXPECT_NE(0, learn("--resume=nothing", "model"));
  EXPECT_NE(file("log").find("cannot resume from nothing: cannot open it"),
            std::string::npos)
      << file("log");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("model")));
}

TEST_F(CheckpointTest, CheckpointEveryZeroIsRefused) {
  EXPECT_NE(0, learn("--checkpoint=state -E 0", "model"));
  EXPECT_NE(file("log").find("checkpoint-every must be >= 1"),
            std::string::npos);
}

TEST_F(CheckpointTest, MiraRefusesCheckpoints) {
  EXPECT_NE(0, learn("-a MIRA --checkpoint=state", "model"));
  EXPECT_NE(file("log").find("checkpoints are for CRF training only"),
            std::string::npos)
      << file("log");
}

// The file in place is always a whole checkpoint: the one written last.
TEST_F(CheckpointTest, EachCheckpointReplacesTheLastWhole) {
  ASSERT_EQ(0, learn("-f 2 -m 5 --checkpoint=state", "a"));
  const std::string five = file("state");
  // Same -f 2 and same data, so both checkpoints should have the same size: appending to the old
  // file would make it longer, and leaving it alone would keep the bytes equal to `five`.
  ASSERT_EQ(0, learn("-f 2 -m 8 --checkpoint=state -E 2", "b"));
  const std::string eight = file("state");
  EXPECT_EQ(five.size(), eight.size());
  EXPECT_NE(five, eight);
}

}  // namespace
}  // namespace ORVEL
