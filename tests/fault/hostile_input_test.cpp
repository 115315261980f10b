// Hostile input to the three programs' whole runs: counts that overflow,
// outputs that are their own inputs, read errors, CRLF files, FIFOs,
// signals and memory running out. Each run must end with a message and a
// non-zero status (or succeed where the input is sound), leave its inputs
// and any earlier output alone, and never crash.
//
// Read errors and signals come from a preloaded shim (fault_shim.c): a
// real EIO at a chosen offset of a chosen pass over a file, a real signal
// as a file is flushed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers/fault_fs.h"
#include "helpers/packed_model.h"
#include "orvel/tagger.h"

namespace {

namespace fs = std::filesystem;
using ORVEL::testing::namesIn;
using ORVEL::testing::Outcome;
using ORVEL::testing::readFile;
using ORVEL::testing::writeFile;

const std::string kBin = ORVEL_BINARY_DIR;
const std::string kLearn = "'" + kBin + "/orvel-learn' ";
const std::string kTest = "'" + kBin + "/orvel-test' ";
const std::string kMivolo = "'" + kBin + "/mivolo' ";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The environment that preloads the shim, before a program's command.
// The sanitizer runtime would insist on coming first otherwise, and would
// take bus errors for itself.
std::string withShim(const std::string& settings) {
  return "ASAN_OPTIONS=verify_asan_link_order=0:handle_sigbus=0 LD_PRELOAD='" +
         std::string(ORVEL_FAULT_SHIM) + "' " + settings + " ";
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ORVEL::testing::makeTempDir("hostile");
    ASSERT_FALSE(dir_.empty());
    std::string train;
    const char* const words[] = {"Li", "ang", "saw", "Bei", "jing", "to"};
    const char* const labels[] = {"B-PER", "I-PER", "O", "B-LOC"};
    for (int s = 0; s < 40; ++s) {
      for (int k = 0; k < 4; ++k)
        train += std::string(words[(s + k) % 6]) + " x" +
                 std::to_string(k % 2) + " " + labels[(s * 3 + k) % 4] + "\n";
      train += "\n";
    }
    train_ = train;
    writeFile(dir_ + "/templ", "U00:%x[0,0]\nU01:%x[0,1]\nB\n");
    writeFile(dir_ + "/train", train_);
    // One packed model for mivolo, whose tables it must have by name.
    ORVEL::testing::PackedModel packed;
    packed.standard = 1;
    packed.features = {{"B", 0}, {"U02:a", 361}};
    ASSERT_TRUE(
        ORVEL::testing::writePackedModel(dir_ + "/model-msra3ne", packed));
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A run that went wild must not fill the disk: 100 MB per file at most.
  Outcome run(const std::string& command, bool merge = false) {
    return ORVEL::testing::runIn(dir_, "ulimit -f 102400 && " + command,
                                 merge);
  }

  // Trains `model` from templ and train; fails the test when it cannot.
  void trainModel(const std::string& model) {
    const Outcome r = run(kLearn + "-m 5 templ train " + model);
    ASSERT_EQ(0, r.status) << r.err;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::string train_;
};

// 1. 4,099 labels x 256 unigram templates take the weight count past
// 2^31: it wrapped and training wrote past its lattice.
TEST_F(HostileInputTest, WeightCountPastTheLimitIsRefused) {
  std::string templ, train;
  for (int k = 0; k < 256; ++k) templ += "U" + std::to_string(k) + ":%x[0,0]\n";
  for (int k = 0; k < 4099; ++k)
    train += "w" + std::to_string(k) + " L" + std::to_string(k) + "\n";
  writeFile(path("wide.templ"), templ);
  writeFile(path("wide.train"), train);
  const Outcome r = run(kLearn + "wide.templ wide.train wide.model");
  EXPECT_EQ(255, r.status);
  EXPECT_TRUE(contains(r.err, "the weights of 4099 labels pass the limit of "
                              "2147483647 weights"))
      << r.err;
  EXPECT_FALSE(fs::exists(path("wide.model")));
}

// 1, 2. Declared counts a loader must not take: labels past the 16-bit
// label index (a million of them aborted the learner), and a text
// model's weight count past the limit (it wrapped when cast to 32 bits).
TEST_F(HostileInputTest, CountsPastTheLimitsAreRefused) {
  std::string labels;
  for (int k = 0; k < 65536; ++k) labels += "a L" + std::to_string(k) + "\n";
  writeFile(path("labels.train"), labels);
  writeFile(path("huge.txt"),
            "version: 100\ncost-factor: 1\nmaxid: 4294967300\nxsize: 1\n\n"
            "A\n\nU00:%x[0,0]\n\n0 U00:a\n\n0.5\n");
  struct Case {
    const char* command;
    const char* message;
    const char* model;
  } cases[] = {
      {"templ labels.train m", "more than 65535 distinct labels in labels.train",
       "m"},
      {"-C huge.txt m", "maxid 4294967300 passes the limit of 2147483647 "
                        "weights: huge.txt",
       "m"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(kLearn + c.command);
    EXPECT_EQ(255, r.status) << c.command;
    EXPECT_TRUE(contains(r.err, c.message)) << c.command << ": " << r.err;
    EXPECT_FALSE(fs::exists(path(c.model))) << c.command;
  }
}

// 5. An output that is the same file as an input, by its name, a link or
// a second name: refused before anything is opened for writing.
TEST_F(HostileInputTest, OutputThatIsAnInputIsRefused) {
  trainModel("model");
  const std::string model = readFile(path("model"));
  const std::string rows = "Li x0\nang x1\n\n";
  const std::string text = "ab,cd\n";
  writeFile(path("rows.txt"), rows);
  writeFile(path("a.txt"), text);
  fs::create_symlink("a.txt", path("link.txt"));
  fs::create_hard_link(path("a.txt"), path("hard.txt"));
  fs::create_hard_link(path("rows.txt"), path("rows2.txt"));
  fs::create_symlink("train", path("train.txt"));
  writeFile(path("dev.txt"), train_);
  writeFile(path("dd.txt"), train_);
  struct Case {
    std::string command;
    bool merge;  // mivolo prints this error on standard output
    std::string message;
  } cases[] = {
      {kMivolo + "msra a.txt a.txt", true, "Unable to open a.txt for writing"},
      {kMivolo + "msra a.txt link.txt", true,
       "Unable to open link.txt for writing"},
      {kMivolo + "msra link.txt hard.txt", true,
       "Unable to open hard.txt for writing"},
      {kMivolo + "msra a.txt model-msra3ne", true,
       "Unable to open model-msra3ne for writing"},
      {kTest + "-m model -o rows.txt rows.txt", false,
       "output is the same file as input: rows.txt"},
      {kTest + "-m model -o rows2.txt a.txt rows.txt", false,
       "output is the same file as input: rows.txt"},
      {kTest + "-m model -o model rows.txt", false,
       "output is the same file as input: model"},
      {kLearn + "templ train train", false,
       "the model would replace its own input: train"},
      {kLearn + "-t templ train.txt train", false,
       "the model would replace its own input: train.txt"},
      {kLearn + "train templ templ", false,
       "the model would replace its own input: templ"},
      {kLearn + "-C train train.txt", false,
       "the model would replace its own input: train"},
      // Files opened by the shell: standard input and output, compared by
      // what they are, whatever their names. The subshells keep the
      // redirections of the run's own streams outside.
      {kTest + "-m model -o rows.txt < rows.txt", false,
       "output is the same file as input: standard input"},
      {kTest + "-m model -o rows.txt - < rows.txt", false,
       "output is the same file as input: standard input"},
      {kTest + "-p 4 -m model -o rows.txt < rows.txt", false,
       "output is the same file as input: standard input"},
      {"(" + kTest + "-m model rows.txt >> rows.txt)", false,
       "output is the same file as input: rows.txt"},
      {"(" + kTest + "-p 4 -m model < rows.txt >> rows2.txt)", false,
       "output is the same file as input: standard input"},
      {"(" + kTest + "-m model -o out.txt rows.txt 2>> rows.txt)", true,
       "standard error is the same file as input: rows.txt"},
      // The held-out file, against the model and its text form.
      {kLearn + "-d dev.txt templ train dev.txt", false,
       "the model would replace its own input: dev.txt"},
      {kLearn + "-t -d dd.txt templ train dd", false,
       "the model would replace its own input: dd.txt"},
      {"(" + kLearn + "templ train new.model >> train)", false,
       "standard output is the same file as input: train"},
      {"(" + kLearn + "-d dev.txt templ train new.model 2>> dev.txt)", true,
       "standard error is the same file as input: dev.txt"},
      {"(" + kMivolo + "msra a.txt out.txt 2>> a.txt)", true,
       "Error: standard error is the same file as a.txt."},
      {"(" + kMivolo + "msra a.txt out.txt >> hard.txt)", false,
       "Error: standard output is the same file as a.txt."},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.command, c.merge);
    EXPECT_EQ(255, r.status) << c.command;
    EXPECT_TRUE(contains(r.err, c.message)) << c.command << ": " << r.err;
    EXPECT_EQ(text, readFile(path("a.txt"))) << c.command;
    EXPECT_EQ(rows, readFile(path("rows.txt"))) << c.command;
    EXPECT_EQ(train_, readFile(path("train"))) << c.command;
    EXPECT_EQ(model, readFile(path("model"))) << c.command;
    EXPECT_EQ(train_, readFile(path("dev.txt"))) << c.command;
    EXPECT_EQ(train_, readFile(path("dd.txt"))) << c.command;
    EXPECT_FALSE(fs::exists(path("new.model"))) << c.command;
    EXPECT_FALSE(fs::exists(path("out.txt"))) << c.command;
    EXPECT_EQ(ORVEL::testing::packedModelSize(1),
              fs::file_size(path("model-msra3ne")))
        << c.command;
  }
}

// 5. A recogniser run that cannot load its model leaves an existing
// output as it was, and makes none that was not there.
TEST_F(HostileInputTest, RecogniserWithoutModelKeepsTheOutput) {
  writeFile(path("a.txt"), "ab\n");
  writeFile(path("out.txt"), "the last run's result");
  fs::remove(path("model-msra3ne"));
  Outcome r = run(kMivolo + "msra a.txt out.txt", true);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("the last run's result", readFile(path("out.txt")));
  r = run(kMivolo + "msra a.txt new.txt", true);
  EXPECT_EQ(255, r.status);
  EXPECT_FALSE(fs::exists(path("new.txt")));
}

// A directory as mivolo's input opens but cannot be read: it is refused
// before the output is touched.
TEST_F(HostileInputTest, RecogniserDirectoryInputKeepsTheOutput) {
  fs::create_directory(path("dir"));
  writeFile(path("prev.out"), "the last run's result");
  for (const std::string options : {"", "--utf8 ", "-p 3 "}) {
    const Outcome r = run(kMivolo + options + "msra dir prev.out", true);
    EXPECT_EQ(255, r.status) << options;
    EXPECT_TRUE(contains(r.err, "Error: Unable to open dir for reading.\n"))
        << options << r.err;
    EXPECT_EQ("the last run's result", readFile(path("prev.out"))) << options;
  }
}

// 6. A read error is no end of input: the run fails naming the file and
// writes no model. Directories read as errors too.
TEST_F(HostileInputTest, ReadErrorsAreErrors) {
  trainModel("model");
  std::string rows;
  for (int k = 0; k < 400; ++k) rows += "Li x0\nang x1\n\n";
  writeFile(path("rows.txt"), rows);
  fs::create_directory(path("dir"));
  const std::string half = std::to_string(train_.size() / 2);
  struct Case {
    std::string command;
    std::string message;
  } cases[] = {
      {kTest + "-m model -o out.txt dir", "cannot read input: dir"},
      {withShim("ORVEL_FAULT_READ_FILE=/rows.txt ORVEL_FAULT_READ_AFTER=2000") +
           kTest + "-m model -o out.txt rows.txt",
       "cannot read input: rows.txt"},
      {withShim("ORVEL_FAULT_READ_FILE=/rows.txt ORVEL_FAULT_READ_AFTER=2000") +
           kTest + "-m model rows.txt",
       "cannot read input: rows.txt"},
      {withShim("ORVEL_FAULT_READ_FILE=/rows.txt ORVEL_FAULT_READ_AFTER=2000") +
           kTest + "-p 3 -m model rows.txt",
       "cannot read input: rows.txt"},
      // The first pass reads the label set; the second the sentences.
      {withShim("ORVEL_FAULT_READ_FILE=/train ORVEL_FAULT_READ_PASS=2 "
                "ORVEL_FAULT_READ_AFTER=" + half) +
           kLearn + "templ train new.model",
       "read error: train"},
      {withShim("ORVEL_FAULT_READ_FILE=/train ORVEL_FAULT_READ_AFTER=" + half) +
           kLearn + "templ train new.model",
       "read error: train"},
      {kLearn + "dir train new.model", "read error: dir"},
      {withShim("ORVEL_FAULT_READ_FILE=/templ ORVEL_FAULT_READ_AFTER=5") +
           kLearn + "templ train new.model",
       "read error: templ"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.command);
    EXPECT_EQ(255, r.status) << c.command;
    EXPECT_TRUE(contains(r.err, c.message)) << c.command << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("new.model"))) << c.command;
  }
  // The shim fails nothing when it is not asked to.
  const Outcome clean =
      run(withShim("ORVEL_FAULT_READ_FILE=/none") + kLearn +
          "templ train new.model");
  EXPECT_EQ(0, clean.status) << clean.err;
}

// With several threads a read error ends the input as with one: the same
// results written (the rows before the error, the row it cut lost) and
// the same message, wherever the error falls: between sentences, inside
// a row, in the first block or a later one.
TEST_F(HostileInputTest, ReadErrorWithThreadsEndsAsWithOne) {
  trainModel("model");
  std::string rows;
  for (int k = 0; k < 12000; ++k) rows += "Li x0\nang x1\n\n";
  writeFile(path("rows.txt"), rows);
  for (const int after : {0, 3, 13, 2000, 2003, 65536 + 7, 100000, 140001}) {
    SCOPED_TRACE(after);
    const std::string shim = withShim("ORVEL_FAULT_READ_FILE=/rows.txt ORVEL_FAULT_READ_AFTER=" +
                                      std::to_string(after));
    const Outcome one = run(shim + kTest + "-m model -o one.txt rows.txt");
    EXPECT_EQ(255, one.status);
    EXPECT_EQ("cannot read input: rows.txt\n", one.err);
    for (const char* threads : {"-p 2", "-p 3", "-p 8"}) {
      const Outcome many =
          run(shim + kTest + threads + " -m model -o many.txt rows.txt");
      EXPECT_EQ(one.status, many.status) << threads;
      EXPECT_EQ(one.err, many.err) << threads;
      EXPECT_TRUE(readFile(path("one.txt")) == readFile(path("many.txt"))) << threads;
    }
  }
}

// 10. CR LF line ends read as line ends: the trainer learns the same
// model, the tagging tool and the tagger's parse of text give the same
// result as for LF.
TEST_F(HostileInputTest, CrlfReadsLikeLf) {
  std::string crlf;
  for (char ch : train_) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  writeFile(path("train.crlf"), crlf);
  trainModel("model");
  Outcome r = run(kLearn + "-m 5 templ train.crlf model.crlf");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(readFile(path("model")), readFile(path("model.crlf")));

  writeFile(path("rows.lf"), "Li x0\nang x1\n\nsaw x0\n");
  writeFile(path("rows.crlf"), "Li x0\r\nang x1\r\n\r\nsaw x0\r\n");
  r = run(kTest + "-m model -o out.lf rows.lf");
  ASSERT_EQ(0, r.status) << r.err;
  r = run(kTest + "-m model -o out.crlf rows.crlf");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE("", readFile(path("out.lf")));
  EXPECT_EQ(readFile(path("out.lf")), readFile(path("out.crlf")));

  ORVEL::Tagger* tagger =
      ORVEL::createTagger(("-m " + path("model")).c_str());
  ASSERT_NE(nullptr, tagger) << ORVEL::getTaggerError();
  const std::string lf = tagger->parse("Li x0\nang x1\n");
  const char* from_crlf = tagger->parse("Li x0\r\nang x1\r\n");
  ASSERT_NE(nullptr, from_crlf);
  EXPECT_EQ(lf, from_crlf);
  delete tagger;
}

// 9, 11. Data the programs cannot use is named as what it is.
TEST_F(HostileInputTest, UnusableDataIsNamed) {
  trainModel("model");
  std::string rows = "Li x0\nang x1\n\n";
  rows += "saw\n\n";  // one column where the templates read two
  rows += "Bei x0\n";
  writeFile(path("rows.txt"), rows);
  writeFile(path("empty"), "");
  writeFile(path("blank"), "\n\n \n");
  struct Case {
    std::string command;
    std::string message;
  } cases[] = {
      {kTest + "-m model -o out.txt rows.txt",
       "cannot tag line 4 of rows.txt: tagger(99) [false] # x is small: "
       "size=1 xsize=2"},
      {kLearn + "templ empty new.model",
       "no token row (columns ending in the label) in empty"},
      {kLearn + "templ blank new.model",
       "no token row (columns ending in the label) in blank"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.command);
    EXPECT_EQ(255, r.status) << c.command;
    EXPECT_TRUE(contains(r.err, c.message)) << c.command << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("new.model"))) << c.command;
  }
  // The sentence before it was written; none after it.
  const std::string out = readFile(path("out.txt"));
  EXPECT_TRUE(contains(out, "ang\tx1\t")) << out;
  EXPECT_FALSE(contains(out, "Bei")) << out;
}

// 3. A FIFO in the model's place is refused at once, not waited on.
TEST_F(HostileInputTest, FifoModelIsRefusedWithoutBlocking) {
  ASSERT_EQ(0, ::mkfifo(path("fifo-msra3ne").c_str(), 0600));
  fs::rename(path("model-msra3ne"), path("packed"));
  ASSERT_EQ(0, ::mkfifo(path("model-msra3ne").c_str(), 0600));
  writeFile(path("a.txt"), "ab\n");
  writeFile(path("rows.txt"), "a\n");
  const char* const commands[] = {"orvel-test' -m fifo-msra3ne rows.txt",
                                  "mivolo' msra a.txt out.txt"};
  for (const char* command : commands) {
    const Outcome r =
        run("timeout 20 '" + kBin + "/" + command, true);
    EXPECT_EQ(255, r.status) << command << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "CreateFileMapping() failed")) << r.err;
  }
}

// 4. A model cut short while it is mapped (copied over in place during a
// run) ended the run by SIGBUS; now by a message and the status -1.
TEST_F(HostileInputTest, ModelCutShortWhileMappedIsAnError) {
  trainModel("model");
  writeFile(path("rows.txt"), "Li x0\nang x1\n\n");
  writeFile(path("a.txt"), "ab\n");
  struct Case {
    std::string command;
    std::string model;
  } cases[] = {
      {withShim("ORVEL_FAULT_TRUNCATE=model ORVEL_FAULT_TRUNCATE_AT=/rows.txt") +
           kTest + "-m model rows.txt",
       "model"},
      {withShim("ORVEL_FAULT_TRUNCATE=model-msra3ne "
                "ORVEL_FAULT_TRUNCATE_AT='clock()'") +
           kMivolo + "msra a.txt out.txt",
       "model-msra3ne"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.command, true);
    EXPECT_EQ(0u, fs::file_size(path(c.model))) << "not cut: " << c.command;
    EXPECT_EQ(255, r.status) << c.command << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "file changed while mapped: " + c.model))
        << r.err;
  }
}

// 2. Memory running out ends mivolo with a message, not an abort (it died
// of an uncaught exception with nothing written). The sanitizers reserve
// more address space than the limit allows.
// The output then holds the lines before the sentence, whole, and
// nothing after them (the stream's buffer went before the stream as the
// exception unwound, and its last flush wrote freed memory).
TEST_F(HostileInputTest, RecogniserOutOfMemoryIsAnError) {
  if (sanitized()) GTEST_SKIP() << "address space limits and ASan clash";
  std::string good;
  for (int k = 0; k < 3000; ++k) good += "aaaa\n";
  writeFile(path("good.txt"), good);
  ASSERT_EQ(1, run(kMivolo + "msra good.txt good.out", true).status);
  const std::string expected = readFile(path("good.out"));
  ASSERT_FALSE(expected.empty());
  // One sentence of 4 MB, with more lines after it.
  writeFile(path("long.txt"), good + std::string(4 << 20, 'a') + "\n" + good);
  for (const std::string options : {"", "--utf8 ", "-p 3 "}) {
    SCOPED_TRACE(options);
    const Outcome r =
        run("ulimit -v 400000 && " + kMivolo + options + "msra long.txt out.txt", true);
    // A decoder that fits the sentence in the limit completes the run.
    if (r.status == 1) GTEST_SKIP() << "the sentence fitted in the limit";
    EXPECT_EQ(255, r.status) << r.err;
    EXPECT_TRUE(contains(r.err, "Error: out of memory.")) << r.err;
    EXPECT_TRUE(expected == readFile(path("out.txt")));
  }
}

// 7. SIGINT or SIGTERM while a model is written: the temporary file goes,
// the old model stays, and the run still ends by the signal.
TEST_F(HostileInputTest, SignalWhileWritingLeavesNoTemporaryFile) {
  ORVEL::testing::SmallFs small;
  std::vector<std::string> dirs = {dir_ + "/models"};
  fs::create_directory(dirs[0]);
  // The same on a small file system of its own, when one can be mounted.
  if (small.mount(dir_ + "/fs", 64 * ORVEL::testing::kPage))
    dirs.push_back(small.path());
  for (const std::string& where : dirs) {
    for (int sig : {2, 15}) {
      writeFile(where + "/model", "the old model");
      writeFile(where + "/model.txt", "the old text model");
      // While the binary model is written; while the text model is,
      // the binary one being in place already.
      const struct {
        const char* options;
        const char* file;
      } stages[] = {{"", "model.tmp"}, {"-t", "model.txt.tmp"}};
      for (const auto& stage : stages) {
        const std::string settings = std::string("ORVEL_FAULT_SIGNAL_ON_FLUSH=") +
                                     stage.file + " ORVEL_FAULT_SIGNAL=" +
                                     std::to_string(sig);
        const Outcome r = run(withShim(settings) + kLearn + stage.options +
                              " templ train '" + where + "/model'");
        const std::string what = where + " " + std::to_string(sig) + " " +
                                 stage.options;
        EXPECT_EQ(128 + sig, r.status) << what << ": " << r.err;
        EXPECT_EQ(stage.options[0] == '\0',
                  readFile(where + "/model") == "the old model")
            << what;
        EXPECT_EQ("the old text model", readFile(where + "/model.txt")) << what;
        EXPECT_EQ((std::vector<std::string>{"model", "model.txt"}),
                  namesIn(where))
            << what;
        writeFile(where + "/model", "the old model");
      }
    }
  }
}

}  // namespace
