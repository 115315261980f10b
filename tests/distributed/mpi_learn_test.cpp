// orvel-learn-mpi under mpirun with 1, 2 and 4 ranks: the same model
// bytes and progress lines as the one-process learner, a file per rank,
// checkpoints that resume on another rank count, and a job that ends
// cleanly when a rank cannot read its data or is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "helpers/progress_lines.h"
#include "helpers/training_corpus.h"
#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;
using testing::progressLines;

// Commands run after a cd into the test's own directory, so this path and kTemplate must be
// absolute to still resolve there.
const std::string kBin = ORVEL_BINARY_DIR;
const std::string kTemplate =
    std::string(ORVEL_SOURCE_DIR) + "/tools/templates/msra.template";

// The result is a prefix ending in a space, ready for the quoted program path: for 2 ranks it ends
// in "-n 2 ". Oversubscribing lets Open MPI start 4 ranks on a machine with fewer slots.
std::string mpirun(int ranks) {
  std::string command = std::string(ORVEL_MPIEXEC) + " --oversubscribe";
  // Open MPI refuses to start as root unless told.
  if (::geteuid() == 0) command += " --allow-run-as-root";
  return command + " -n " + std::to_string(ranks) + " ";
}

// Each test works in its own temporary directory, which SetUp fills with "train" and "dev".
// learnAlone and learnOn write a model there plus MODEL.log and MODEL.log.err, so each run in a
// test needs its own model name or it overwrites the earlier logs.
class MpiLearnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 200 here is repeated in the "Number of sentences: 200" line that SameModelTest looks
    // for; change both together.
    train_ = testing::corpusSlice("msra/train.bio", 0, 200);
    const std::string dev = testing::corpusSlice("msra/dev.bio", 0, 40);
    // A skip in SetUp keeps the test body from running, so even tests that write all their own
    // data need the corpus.
    if (train_.empty() || dev.empty()) GTEST_SKIP() << "no msra corpus";
    dir_.write("train", train_);
    dir_.write("dev", dev);
  }

  // Exit status of a shell command run in the test's directory, its
  // output in `log`.
  int shell(const std::string& command, const std::string& log) {
    // The redirections come after the cd, so relative log names land in the test's directory. They
    // bind only to the last command in the string, so a compound command would lose part of its
    // output.
    const std::string line = "cd '" + dir_.path("") + "' && " + command +
                             " > " + log + " 2> " + log + ".err";
    const int raw = std::system(line.c_str());
    // Exit codes lie in 0..255, so -1000 can't be mistaken for one; it also covers system() itself
    // failing with -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
  }
  int learnAlone(const std::string& options, const std::string& train,
                 const std::string& model) {
    // The options stay unquoted so that the shell splits them into separate arguments.
    return shell("'" + kBin + "/orvel-learn' " + options + " '" + kTemplate +
                     "' " + train + " " + model,
                 model + ".log");
  }
  int learnOn(int ranks, const std::string& options, const std::string& train,
              const std::string& model) {
    return shell(mpirun(ranks) + "'" + kBin + "/orvel-learn-mpi' " + options +
                     " '" + kTemplate + "' '" + train + "' " + model,
                 model + ".log");
  }
  std::string file(const std::string& name) {
    return readFile(dir_.path(name));
  }

  std::string train_;
  TempDir dir_;
};

struct SameModelCase {
  const char* name;
  const char* options;
};

// Makes googletest show the case's name in failures instead of the struct's raw bytes.
void PrintTo(const SameModelCase& c, std::ostream* os) { *os << c.name; }

class SameModelTest : public MpiLearnTest,
                      public ::testing::WithParamInterface<SameModelCase> {};

TEST_P(SameModelTest, EveryRankCountWritesTheOneProcessModel) {
  const std::string options = GetParam().options;
  ASSERT_EQ(0, learnAlone(options, "train", "alone"));
  const std::string alone = file("alone");
  ASSERT_FALSE(alone.empty());
  for (int ranks : {1, 2, 4}) {
    SCOPED_TRACE(ranks);
    const std::string model = "ranks" + std::to_string(ranks);
    ASSERT_EQ(0, learnOn(ranks, options, "train", model))
        << file(model + ".log.err");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't dump two whole models into the test
    // output.
    EXPECT_TRUE(file(model) == alone);
    EXPECT_EQ(progressLines(file(model + ".log")),
              progressLines(file("alone.log")));
    // Printed once, by rank 0.
    const std::string log = file(model + ".log");
    // Equal first and last positions mean the line occurs at most once. Both are npos when it is
    // missing, which is why the next check is needed too.
    EXPECT_EQ(log.find("Number of sentences: 200\n"),
              log.rfind("Number of sentences: 200\n"));
    EXPECT_NE(log.find("Number of sentences: 200\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, SameModelTest,
    ::testing::Values(SameModelCase{"L2", "-m 25"},
                      SameModelCase{"L1", "-a CRF-L1 -m 40"},
                      SameModelCase{"CutOff", "-f 2 -c 2 -m 25 -p 3"},
                      SameModelCase{"HeldOut", "-f 2 -d dev -k -w 4 -p 2"},
                      SameModelCase{"TextModel", "-t -m 8"}),
    [](const ::testing::TestParamInfo<SameModelCase>& info) {
      // googletest accepts only letters, digits and underscores here, and the names must be unique
      // within the suite.
      return std::string(info.param.name);
    });

// Three files, one per rank: the model of one process on them one after
// another.
TEST_F(MpiLearnTest, AFilePerRankTrainsOnTheirConcatenation) {
  std::string parts[3];
  std::istringstream is(train_);
  size_t sentence = 0;
  for (std::string line; std::getline(is, line);) {
    // Sentences 0-69 go to part 0, 70-139 to part 1 and the rest to part 2; the min keeps the
    // index in range however many sentences there are. The count rises only after the blank line
    // is stored, so a sentence and its terminator stay in one part.
    parts[std::min<size_t>(2, sentence / 70)] += line + "\n";
    if (line.empty()) ++sentence;
  }
  for (int r = 0; r < 3; ++r)
    dir_.write("part" + std::to_string(r), parts[r]);
  dir_.write("joined", parts[0] + parts[1] + parts[2]);
  ASSERT_EQ(0, learnAlone("-f 2 -m 25", "joined", "alone"));
  // Only this run gets -p 2, so the comparison also requires that option to leave the model bytes
  // unchanged.
  ASSERT_EQ(0, learnOn(3, "-f 2 -m 25 -p 2", "part%r", "own"))
      << file("own.log.err");
  EXPECT_TRUE(file("own") == file("alone"));
  EXPECT_EQ(progressLines(file("own.log")), progressLines(file("alone.log")));
}

// Three ranks get two files, so rank 2 looks for the absent part2. The old content of "own" shows
// that a failed job leaves an existing model alone.
TEST_F(MpiLearnTest, ARankWithoutItsFileEndsTheJob) {
  dir_.write("part0", train_);
  dir_.write("part1", train_);
  dir_.write("own", "old model");
  EXPECT_NE(0, learnOn(3, "-m 25", "part%r", "own"));
  const std::string err = file("own.log.err");
  EXPECT_NE(err.find("rank 2 of 3: "), std::string::npos) << err;
  EXPECT_NE(err.find("no such file or directory: part2"), std::string::npos)
      << err;
  EXPECT_EQ(file("own"), "old model");
}

// The label column isn't counted: "a x O" gives 2 columns and "a O" gives 1, as the expected
// message says.
TEST_F(MpiLearnTest, ColumnCountsMustAgreeAcrossRanks) {
  dir_.write("part0", "a x O\nb y B-LOC\n\n");
  dir_.write("part1", "a O\nb B-LOC\n\n");
  EXPECT_NE(0, learnOn(2, "", "part%r", "own"));
  EXPECT_NE(file("own.log.err").find("inconsistent column size: 2 columns at "
                                     "rank 0, 1 at rank 1"),
            std::string::npos)
      << file("own.log.err");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("own")));
}

TEST_F(MpiLearnTest, MiraRefusesMoreThanOneRank) {
  EXPECT_NE(0, learnOn(2, "-a MIRA", "train", "model"));
  EXPECT_NE(file("model.log.err").find("MIRA trains in one process only"),
            std::string::npos)
      << file("model.log.err");
  EXPECT_EQ(0, learnOn(1, "-a MIRA -m 5", "train", "model"));
}

// A checkpoint of a run on two ranks, resumed on four and in one process.
TEST_F(MpiLearnTest, CheckpointsResumeOnAnyRankCount) {
  const std::string options = "-f 2 -d dev -k";
  ASSERT_EQ(0, learnAlone(options, "train", "whole"));
  ASSERT_EQ(0, learnOn(2, options + " -m 14 --checkpoint=state -E 7",
                       "train", "cut"))
      << file("cut.log.err");
  // Resuming without --checkpoint matters, since the one-process run below starts from the same
  // state file.
  ASSERT_EQ(0, learnOn(4, options + " --resume=state", "train", "resumed"))
      << file("resumed.log.err");
  EXPECT_TRUE(file("resumed") == file("whole"));
  ASSERT_EQ(0, learnAlone(options + " --resume=state", "train", "alone"));
  EXPECT_TRUE(file("alone") == file("whole"));
}

// A rank killed while training: mpirun ends the job, names the rank and
// fails; the model file there before is left as it was.
TEST_F(MpiLearnTest, AKilledRankEndsTheJobWithoutAModel) {
  dir_.write("model", "old model");
  // With exec the shell becomes mpirun, so the forked pid is the launcher's own. Without it the
  // ranks might not be direct children of that pid, and the parent test below could miss them.
  const std::string command = "cd '" + dir_.path("") + "' && exec " +
                              mpirun(2) + "'" + kBin +
                              "/orvel-learn-mpi' -e 0.0000000001 '" +
                              kTemplate + "' train model > log 2> log.err";
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  // If exec fails, _exit ends the child without running the test program's exit handlers or
  // flushing its copied buffers.
  if (launcher == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once training runs, the process of rank 1 among the launcher's.
  pid_t victim = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!victim && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (file("log").find("iter=2 ") == std::string::npos) continue;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = e.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string self, name, state;
      pid_t parent = 0;
      // The fields are pid, name in parentheses, state and parent pid. If the process has gone or
      // its name holds a space, parsing fails and parent stays 0, so the entry is passed over.
      stat >> self >> name >> state >> parent;
      if (parent != launcher) continue;
      const std::string env = readFile((e.path() / "environ").string());
      // Entries in environ end in a NUL; including it keeps RANK=1 from matching RANK=10.
      if (env.find(std::string("OMPI_COMM_WORLD_RANK=1") + '\0') !=
          std::string::npos)
        victim = static_cast<pid_t>(std::stol(pid));
    }
  }
  // This must stop the test before the kill: pid 0 would send SIGKILL to the test's own process
  // group.
  ASSERT_NE(victim, 0) << file("log") << file("log.err");
  ::kill(victim, SIGKILL);
  int raw = 0;
  ASSERT_EQ(::waitpid(launcher, &raw, 0), launcher);
  // Either a nonzero exit or death by a signal counts as the launcher failing.
  EXPECT_FALSE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  const std::string err = file("log.err");
  EXPECT_NE(err.find("rank 1"), std::string::npos) << err;
  EXPECT_NE(err.find("signal 9"), std::string::npos) << err;
  EXPECT_EQ(file("model"), "old model");
}

}  // namespace
}  // namespace ORVEL
