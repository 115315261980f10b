// tools/plot-training: draws a PNG from a trainer's output, with or without
// held-out lines, and refuses a log without iterations.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "recogniser/temp_dir.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

const std::string kScript =
    std::string(ORVEL_SOURCE_DIR) + "/tools/plot-training";

// Runs the script inside the temporary directory, so file names in `args` and in its messages are
// relative. `args` reaches the shell unquoted: it splits on blanks, and a test adds its own
// quotes. Each call overwrites err.txt, so read it before the next one. A child ended by a signal
// gives -1000, which no exit status (0 to 255) can match.
int runScript(const TempDir& dir, const std::string& args) {
  const std::string command = "cd '" + dir.path("") + "' && '" + kScript +
                              "' " + args + " > out.txt 2> err.txt";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}

TEST(PlotTrainingTest, DrawsRunsWithAndWithoutHeldOutLines) {
  // The refusal test below has no such guard: its messages are expected with or without gnuplot.
  if (std::system("command -v gnuplot > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no gnuplot (tools/install-deps installs it)";
  TempDir dir;
  dir.write("crf.log",
            "Number of sentences: 3\n"
            "iter=0 terr=0.50000 serr=1.00000 act=9 obj=12.00000 diff=1.00000\n"
            "held-out iter=0 terr=0.60000 prec=0.10000 rec=0.20000 f1=0.13333\n"
            "iter=1 terr=0.20000 serr=0.50000 act=9 obj=6.00000 diff=0.50000\n"
            "held-out iter=1 terr=0.30000 prec=0.50000 rec=0.60000 f1=0.54545\n"
            "held-out best: iter=1 f1=0.54545\n");
  // The log without held-out lines; its iteration lines also end in kkt= where the CRF log has
  // diff=.
  dir.write("mira.log",
            "iter=0 terr=0.50000 serr=1.00000 act=3 uact=0 obj=2.00000 "
            "kkt=1.00000\n"
            "iter=1 terr=0.00000 serr=0.00000 act=3 uact=0 obj=3.00000 "
            "kkt=0.00000\n");
  for (const char* log : {"crf", "mira"}) {
    SCOPED_TRACE(log);
    ASSERT_EQ(0,
              runScript(dir, std::string(log) + ".log " + log + ".png title"))
        << readFile(dir.path("err.txt"));
    EXPECT_EQ("\x89PNG",
              readFile(dir.path(std::string(log) + ".png")).substr(0, 4));
  }
}

TEST(PlotTrainingTest, RefusesLogsWithoutIterations) {
  TempDir dir;
  dir.write("empty.log", "reading training data: \n");
  EXPECT_EQ(1, runScript(dir, "empty.log out.png"));
  EXPECT_NE(std::string::npos,
            readFile(dir.path("err.txt")).find("no iteration lines"));
  EXPECT_EQ(1, runScript(dir, "missing.log out.png"));
  EXPECT_EQ("plot-training: cannot read missing.log\n",
            readFile(dir.path("err.txt")));
  EXPECT_EQ(1, runScript(dir, "only-one-argument"));
  // The image name goes into gnuplot's script: no quote can end it there.
  dir.write("one.log",
            "iter=0 terr=0.5 serr=1.0 act=9 obj=12.0 diff=1.0\n");
  // The shell strips the double quotes, so the script receives a'b.png as one argument. The log
  // holds a valid iteration line, which leaves the name as the only ground for refusal.
  EXPECT_EQ(1, runScript(dir, "one.log \"a'b.png\""));
  EXPECT_EQ("plot-training: a quote or line break in the file name: a'b.png\n",
            readFile(dir.path("err.txt")));
}

}  // namespace
}  // namespace ORVEL
