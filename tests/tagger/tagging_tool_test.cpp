// Runs the orvel-test program as a separate process, so exit status,
// standard output and standard error are seen as a user sees them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "helpers/packed_model.h"

namespace ORVEL {
namespace {

using testing::PackedModel;
using testing::readFile;
using testing::writeFile;

struct Outcome {
  int status;  // exit status, 0 to 255
  std::string out;
  std::string err;
};

class TaggingToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::makeTempDir("tagging-tool");
    PackedModel model;
    model.features = {{"U02:a", 0}};
    model.weights = {{2, static_cast<float>(std::log(2.0))}};
    model_ = dir_ + "/model-msra3ne";
    ASSERT_TRUE(testing::writePackedModel(model_, model));
    file1_ = dir_ + "/one.txt";
    file2_ = dir_ + "/two.txt";
    writeFile(file1_, "a x\n\nb y\n");
    writeFile(file2_, "b\na\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program with `args` (shell words); `redirect` may add an
  // input or replace the output redirection.
  Outcome run(const std::string& args, const std::string& redirect = "") {
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    std::string command = std::string(ORVEL_BINARY_DIR) + "/orvel-test " +
                          args + " 2> " + err;
    command += redirect.find('>') == std::string::npos
                   ? " > " + out + " " + redirect
                   : " " + redirect;
    const int raw = std::system(command.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, readFile(out),
          readFile(err)};
    std::filesystem::remove(out);
    return r;
  }

  // The same with the files given on a pipe as standard input.
  Outcome runPiped(const std::string& files, const std::string& args) {
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    const std::string command = "cat " + files + " | " + std::string(ORVEL_BINARY_DIR) +
                                "/orvel-test " + args + " 2> " + err + " > " + out;
    const int raw = std::system(command.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, readFile(out), readFile(err)};
    std::filesystem::remove(out);
    return r;
  }

  std::string dir_, model_, file1_, file2_;
};

const char kOne[] = "a\tx\t2\n\nb\ty\t0\n\n";
const char kTwo[] = "b\t0\na\t2\n\n";

TEST_F(TaggingToolTest, TagsFilesInOrder) {
  const struct {
    std::string args;
    std::string redirect;
    std::string out;
  } cases[] = {
      {"-m " + model_ + " " + file1_ + " " + file2_, "",
       std::string(kOne) + kTwo},
      {"-m " + model_ + " " + file2_ + " " + file1_, "",
       std::string(kTwo) + kOne},
      {"-m " + model_ + " -o - " + file1_, "", kOne},
      // No file names: standard input.
      {"-m " + model_, "< " + file2_, kTwo},
      {"-m " + model_ + " -", "< " + file2_, kTwo},
      {"--model=" + model_ + " --nbest=1 " + file2_, "",
       "# 0 0.005263\nb\t0\na\t2\n\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args, c.redirect);
    EXPECT_EQ(0, r.status) << c.args << "\n" << r.err;
    EXPECT_EQ(c.out, r.out) << c.args;
    EXPECT_EQ("", r.err) << c.args;
  }
}

TEST_F(TaggingToolTest, OutputOption) {
  const std::string out = dir_ + "/out.txt";
  writeFile(out, std::string(1000, 'o'));  // truncated, not appended to
  const Outcome r = run("-m " + model_ + " -o " + out + " " + file1_ + " " +
                    file2_);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(std::string(kOne) + kTwo, readFile(out));

  const std::string nowhere = dir_ + "/no/such/dir/out.txt";
  const Outcome bad = run("-m " + model_ + " -o " + nowhere + " " + file1_);
  EXPECT_EQ(255, bad.status);
  EXPECT_EQ("no such file or directory: " + nowhere + "\n", bad.err);
}

TEST_F(TaggingToolTest, MissingInputAfterEarlierResults) {
  const std::string missing = dir_ + "/missing.txt";
  const Outcome r = run("-m " + model_ + " " + file1_ + " " + missing + " " +
                    file2_);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(kOne, r.out);
  EXPECT_EQ("no such file or directory: " + missing + "\n", r.err);

  const std::string out = dir_ + "/out.txt";
  const Outcome to_file =
      run("-m " + model_ + " -o " + out + " " + file1_ + " " + missing);
  EXPECT_EQ(255, to_file.status);
  EXPECT_EQ(kOne, readFile(out));
}

TEST_F(TaggingToolTest, VersionAndHelp) {
  const Outcome version = run("--version");
  EXPECT_EQ(255, version.status);
  EXPECT_EQ("1 of 0.50\n", version.out);

  const Outcome both = run("--help --version -m " + model_);
  EXPECT_EQ(255, both.status);
  EXPECT_EQ("1 of 0.50\n", both.out);

  const Outcome help = run("--help");
  EXPECT_EQ(255, help.status);
  const std::string usage =
      "\nUsage: " + std::string(ORVEL_BINARY_DIR) + "/orvel-test [options] files\n";
  EXPECT_NE(std::string::npos, help.out.find(usage)) << help.out;
  EXPECT_NE(std::string::npos,
            help.out.find(" -o, --output=FILE        use FILE as output file\n"));
  EXPECT_EQ("", help.err);
}

TEST_F(TaggingToolTest, TaggerCannotBeOpened) {
  const struct {
    std::string args;
    std::string err_start;
  } cases[] = {
      {"-m " + dir_ + "/none-msra3ne " + file1_,
       "tagger(57) [feature_index_->open(model.c_str(), 0)] "},
      {"-m " + model_ + " -c 0 " + file1_, "cost factor must be positive"},
      // Its products with the weights would print inf marginals.
      {"-m " + model_ + " -c 3.4e38 -v 2 " + file1_,
       "cost factor 3.4e+38 is too large for this model"},
      // Parsing stops at the unknown option, so no model is named.
      {"-x -m " + model_ + " " + file1_,
       "tagger(57) [feature_index_->open(model.c_str(), 0)] "},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(255, r.status) << c.args;
    EXPECT_EQ("", r.out) << c.args;
    EXPECT_EQ(c.err_start, r.err.substr(0, c.err_start.size())) << r.err;
    EXPECT_EQ('\n', r.err.empty() ? 0 : r.err.back());
  }
}

// Reading stops at a line of 8192 bytes or more; the tool must not call
// that a complete run.
TEST_F(TaggingToolTest, OverlongLineIsReported) {
  const std::string longer = dir_ + "/long.txt";
  writeFile(longer, "a x\n\n" + std::string(8192, 'g') + "\nb y\n");
  const Outcome r = run("-m " + model_ + " " + longer + " " + file2_);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("a\tx\t2\n\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find(longer)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("line too long")) << r.err;

  const Outcome piped = run("-m " + model_, "< " + longer);
  EXPECT_EQ(255, piped.status);
  EXPECT_NE(std::string::npos, piped.err.find("standard input")) << piped.err;

  // The longest line that is read is no trouble.
  const std::string fits = dir_ + "/fits.txt";
  writeFile(fits, std::string(8191, 'g') + "\n");
  const Outcome ok = run("-m " + model_ + " " + fits);
  EXPECT_EQ(0, ok.status) << ok.err;
  EXPECT_EQ(std::string(8191, 'g') + "\t0\n\n", ok.out);
}

// A full device must not pass for a written file, whether the error shows
// while tagging or only when the output is closed.
TEST_F(TaggingToolTest, WriteErrorsAreReported) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "a x\n\n";
  const std::string big = dir_ + "/big.txt";
  writeFile(big, many);
  const struct {
    std::string args;
    std::string redirect;
    std::string err;
  } cases[] = {
      {"-o /dev/full " + file1_, "", "cannot write output: /dev/full\n"},
      {"-o /dev/full " + big, "", "cannot write output: /dev/full\n"},
      {file1_, "> /dev/full", "cannot write output: standard output\n"},
      {big, "> /dev/full", "cannot write output: standard output\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run("-m " + model_ + " " + c.args, c.redirect);
    EXPECT_EQ(255, r.status) << c.args << " " << c.redirect;
    EXPECT_EQ(c.err, r.err) << c.args << " " << c.redirect;
  }
}

// Tagging on several threads writes what one thread writes, byte for
// byte, in input order: plain, verbose and n-best output, empty sentences,
// lines with a NUL or a CR, several files, a sentence that cannot be
// tagged in the middle of the input, a line too long and a full device.
TEST_F(TaggingToolTest, ThreadsWriteWhatOneThreadWrites) {
  // Two columns, so that a row with one column is refused in the middle of
  // a sentence, which ends the run with what came before written.
  testing::TrainedModel m;
  m.xsize = 2;
  m.labels = {"N", "V", "X"};
  m.templates = {"U00:%x[0,0]", "U01:%x[-1,0]/%x[0,1]", "B"};
  m.features = {{"U00:a", 0}, {"U00:b", 3}, {"U01:a/q", 6}, {"B", 9}};
  m.weights.assign(18, 0.0f);
  m.weights[0 + 0] = 1.0f;
  m.weights[3 + 1] = 0.7f;
  m.weights[3 + 2] = 0.7f;  // a tie between V and X
  m.weights[6 + 2] = 0.4f;
  m.weights[9 + 0 * 3 + 1] = 0.25f;
  const std::string model = dir_ + "/two-column";
  writeFile(model, testing::trainedModelBytes(m));

  std::string text;
  for (int s = 0; s < 3000; ++s) {
    for (int i = 0; i <= s % 9; ++i) {
      text += (s + i) % 3 ? "a" : "b";
      text += (s * 7 + i) % 5 ? " q\n" : " r\n";
    }
    if (s % 13 == 0) text += std::string("a q\0 zz\n", 8);  // read up to the NUL
    // Rows longer than the sixteen bytes looked at first, a NUL at the
    // sixteenth byte and one after it.
    if (s % 19 == 0) text += "b " + std::string(30, 'q') + "\n";
    if (s % 23 == 0) text += std::string("a qqqqqqqqqqqqq\0\n", 17);
    if (s % 29 == 0) text += std::string("b qqqqqqqqqqqqqqqqqqqq\0 zz\n", 27);
    if (s % 17 == 0) text += "b r\r\n";                 // a CR before the line end
    if (s % 101 == 0) text += "\n\n";                   // empty sentences
    text += s % 41 == 0 ? "\tend\n" : "\n";             // blank-led end
  }
  const std::string input = dir_ + "/many.txt";
  writeFile(input, text + "b q\na r");                  // no final line end
  const std::string second = dir_ + "/second.txt";
  writeFile(second, "a q\n\nb r\nb q\n");

  for (const std::string options : {"", "-v 1", "-v 2", "-n 3", "-n 2 -v 2"}) {
    const std::string args = "-m " + model + " " + options + " " + input +
                             " " + second;
    const Outcome one = run(args);
    ASSERT_EQ(0, one.status) << one.err;
    ASSERT_GT(one.out.size(), text.size());
    for (const std::string threads : {"-p 1", "-p 2", "--thread=8"}) {
      const Outcome many = run(threads + " " + args);
      EXPECT_EQ(0, many.status) << options << " " << threads << many.err;
      EXPECT_TRUE(one.out == many.out) << options << " " << threads;
      EXPECT_EQ("", many.err);
    }
    // Read as it arrives on a pipe, in reads of any length.
    const std::string joined = dir_ + "/joined.txt";
    writeFile(joined, readFile(input) + readFile(second));
    const Outcome from_file = run("-m " + model + " " + options + " " + joined);
    ASSERT_EQ(0, from_file.status) << from_file.err;
    for (const std::string threads : {"-p 2", "--thread=8"}) {
      const Outcome piped = runPiped(joined, threads + " -m " + model + " " + options);
      EXPECT_EQ(0, piped.status) << options << " " << threads << piped.err;
      EXPECT_TRUE(from_file.out == piped.out) << options << " " << threads;
    }
  }

  // Output of some megabytes, written in batches as it is gathered.
  std::string large;
  for (int copy = 0; copy < 40; ++copy) large += text;
  const std::string larger = dir_ + "/large.txt";
  writeFile(larger, large);
  const Outcome large_one = run("-m " + model + " -v 1 " + larger);
  ASSERT_EQ(0, large_one.status) << large_one.err;
  ASSERT_GT(large_one.out.size(), size_t{3} << 20);
  const Outcome large_many = run("-p 3 -m " + model + " -v 1 " + larger);
  EXPECT_EQ(0, large_many.status) << large_many.err;
  EXPECT_TRUE(large_one.out == large_many.out);

  // A refused row in the middle (one column, or none before a NUL): the
  // sentences before it are written, in order, and the run fails naming
  // the line, as with one thread.
  const std::string refused = dir_ + "/refused.txt";
  writeFile(refused, text + "a q\nlonely\na q\n\n" + text);
  const std::string nul = dir_ + "/nul.txt";
  writeFile(nul, text + "a q\n" + std::string("\0b q\n", 5) + "a q\n\n" + text);
  for (const std::string& options : {" " + refused, "-n 2 -v 2 " + refused, " " + nul}) {
    const std::string args = "-m " + model + " " + options;
    const Outcome one = run(args);
    ASSERT_EQ(255, one.status);
    ASSERT_NE(std::string::npos, one.err.find("cannot tag line ")) << one.err;
    for (const std::string threads : {"-p 2", "--thread=8"}) {
      const Outcome many = run(threads + " " + args);
      EXPECT_EQ(255, many.status) << options << " " << threads;
      EXPECT_TRUE(one.out == many.out) << options << " " << threads;
      EXPECT_EQ(one.err, many.err) << options << " " << threads;
    }
  }

  // Reading stops at the overlong line: what came before is written, in
  // order, and the run fails as with one thread.
  const std::string longer = dir_ + "/long.txt";
  writeFile(longer, text + "a q\n" + std::string(8192, 'g') + "\nb q\n");
  const Outcome one = run("-m " + model + " " + longer);
  const Outcome eight = run("-p 8 -m " + model + " " + longer);
  EXPECT_EQ(255, eight.status);
  EXPECT_TRUE(one.out == eight.out);
  EXPECT_EQ(one.err, eight.err);

  const Outcome full = run("-p 4 -m " + model + " -o /dev/full " + input);
  EXPECT_EQ(255, full.status);
  EXPECT_EQ("cannot write output: /dev/full\n", full.err);
}

// A co-process on pipes writes a sentence and waits for its result before
// it writes the next: each result must come while the input stays open,
// with one thread or several. A reply that does not come fails the test
// after a while instead of hanging it.
TEST_F(TaggingToolTest, ThreadsAnswerSentencesOnAPipeAsTheyCome) {
  const struct {
    const char* sentence;
    const char* result;
  } exchanges[] = {{"a x\n\n", "a\tx\t2\n\n"},
                   {"b y\n", nullptr},  // half a sentence: no result yet
                   {"\n", "b\ty\t0\n\n"},
                   {"b\na\n\n", "b\t0\na\t2\n\n"}};
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(threads);
    int to_child[2], from_child[2];
    ASSERT_EQ(0, ::pipe(to_child));
    ASSERT_EQ(0, ::pipe(from_child));
    const std::string binary = std::string(ORVEL_BINARY_DIR) + "/orvel-test";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
      ::execl(binary.c_str(), binary.c_str(), "-p", threads, "-m", model_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Reads until `want` bytes came, the output ended, or 30 s passed.
    const auto readReply = [&](size_t want) {
      std::string got;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {from_child[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(from_child[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    };
    bool answered = true;
    for (const auto& e : exchanges) {
      const size_t n = std::strlen(e.sentence);
      ASSERT_EQ(static_cast<ssize_t>(n), ::write(to_child[1], e.sentence, n));
      if (!e.result) continue;
      const std::string reply = readReply(std::strlen(e.result));
      EXPECT_EQ(e.result, reply);
      if (reply != e.result) {
        answered = false;
        break;
      }
    }
    ::close(to_child[1]);
    if (!answered) ::kill(pid, SIGKILL);
    EXPECT_EQ("", readReply(1));  // nothing more after the end of input
    ::close(from_child[0]);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    if (answered) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

TEST_F(TaggingToolTest, ThreadCountMustBePositive) {
  for (const std::string bad : {"-p 0", "--thread=-2"}) {
    const Outcome r = run(bad + " -m " + model_ + " " + file1_);
    EXPECT_EQ(255, r.status) << bad;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("invalid thread count")) << r.err;
  }
  const Outcome help = run("--help");
  EXPECT_NE(std::string::npos,
            help.out.find(" -p, --thread=INT         number of threads(default 1)\n"))
      << help.out;
}

}  // namespace
}  // namespace ORVEL
