// The run loop against a stand-in tagger whose labels are scripted per
// sentence and which records what the loop asks of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <new>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orvel/tagger.h"
#include "recogniser/recogniser.h"
#include "temp_dir.h"

namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

const char kUsage[] =
    "Named Entity Recognizer for Unsegmented Chinese with Velka and MSRA "
    "standards, Version 1.0, 2008.05.31.\n"
    "Usage:mivolo Standard_ID inputFile [outputFile]\n"
    "STD ID = [Velka|MSRA]\n";
// Goes to the error stream ahead of the progress line, and the run then carries on with msra.
const char kIllegal[] =
    "Error: illegal standard ID is specified, and MSRA NE standard is "
    "automatically determined.\n";
// Only the start of a complete run's console text: the time report follows, so tests compare this
// many characters and match the rest by pattern. When no tagger can be made the text stops after
// "Loading models...", without a line feed.
const char kMsraLoaded[] =
    "Loading models...\nmsra NE standard adopted.\nLoading done.\n";
const char kVelkaLoaded[] =
    "Loading models...\nvelka NE standard adopted.\nLoading done.\n";

// What the stand-in is told to do and what it saw.
struct Script {
  // Indexed by parse and then by row. A sentence or row without an entry gets label 0, so an empty
  // script leaves the text without markup.
  std::vector<std::vector<size_t> > labels;  // per parsed sentence
  // Counted from 0 over all parses of the tagger; -1 equals no index, so by default nothing fails.
  int failing_parse = -1;                    // index of a parse that fails
  std::vector<std::string> options;          // one per create call
  std::vector<std::vector<std::string> > rows;  // rows added, per clear
  int clears = 0;
  int parses = 0;
  int deletes = 0;
};

// Answers from the Script and records clears, rows and parses there, because the run deletes the
// tagger before the test can look at it. The Script must therefore outlive the tagger. For each
// sentence the expected order is clear, one add per character, parse, then y for the rows.
class StandInTagger : public ORVEL::Tagger {
 public:
  explicit StandInTagger(Script* script) : script_(script) {}
  ~StandInTagger() override { ++script_->deletes; }

  bool clear() override {
    ++script_->clears;
    script_->rows.emplace_back();
    size_ = 0;
    return true;
  }
  bool add(const char* line) override {
    // An add before the first clear would find no list, and back() on an empty vector is
    // undefined.
    if (script_->rows.empty()) script_->rows.emplace_back();
    script_->rows.back().push_back(line);
    ++size_;
    return true;
  }
  bool parse() override {
    // The old value of the counter is this sentence's index: with failing_parse = 1 the first
    // parse (0) succeeds and the second (1) fails.
    sentence_ = script_->parses++;
    return sentence_ != script_->failing_parse;
  }
  size_t y(size_t k) const override {
    // Asking for a label beyond the rows added since the last clear fails the test, but a value is
    // still returned so that the run can finish.
    EXPECT_LT(k, size_) << "label of a row never added";
    // Before the first parse sentence_ is -1, which becomes the largest size_t, fails the range
    // check below and so yields label 0.
    const size_t s = static_cast<size_t>(sentence_);
    if (s < script_->labels.size() && k < script_->labels[s].size()) {
      return script_->labels[s][k];
    }
    return 0;
  }
  size_t size() const override { return size_; }
  bool empty() const override { return size_ == 0; }

  // Slots the recogniser has no use for.
  bool open(const char*) override { return true; }
  bool open(int, char**) override { return true; }
  // Rows are taken as text lines only; a caller trying the column form is told that it failed.
  bool add(size_t, const char**) override { return false; }
  void close() override {}
  const float* weight_vector() const override { return nullptr; }
  void set_vlevel(unsigned int) override {}
  unsigned int vlevel() const override { return 0; }
  void set_cost_factor(float) override {}
  float cost_factor() const override { return 1.0f; }
  void set_nbest(size_t) override {}
  size_t nbest() const override { return 0; }
  size_t xsize() const override { return 1; }
  size_t dsize() const override { return 0; }
  size_t result(size_t k) const override { return y(k); }
  size_t answer(size_t) const override { return 0; }
  const char* y2(size_t) const override { return nullptr; }
  const char* yname(size_t) const override { return nullptr; }
  const char** x(size_t) const override { return nullptr; }
  const char* x(size_t, size_t) const override { return nullptr; }
  // The label count of an msra model, reported for velka runs as well.
  size_t ysize() const override { return 19; }
  double prob() const override { return 0; }
  double prob(size_t) const override { return 0; }
  double prob(size_t, size_t) const override { return 0; }
  double alpha(size_t, size_t) const override { return 0; }
  double beta(size_t, size_t) const override { return 0; }
  double emission_cost(size_t, size_t) const override { return 0; }
  double next_transition_cost(size_t, size_t, size_t) const override {
    return 0;
  }
  double prev_transition_cost(size_t, size_t, size_t) const override {
    return 0;
  }
  double best_cost(size_t, size_t) const override { return 0; }
  const int* emission_vector(size_t, size_t) const override { return nullptr; }
  const int* next_transition_vector(size_t, size_t, size_t) const override {
    return nullptr;
  }
  const int* prev_transition_vector(size_t, size_t, size_t) const override {
    return nullptr;
  }
  double Z() const override { return 0; }
  const char* parse(const char*, size_t, char*, size_t) override {
    return nullptr;
  }
  const char* parse(const char*, size_t) override { return nullptr; }
  const char* parse(const char*) override { return nullptr; }
  bool next() override { return false; }
  const char* toString(char*, size_t) override { return nullptr; }
  const char* toString() override { return nullptr; }
  const char* what() override { return ""; }

 private:
  Script* script_;
  size_t size_ = 0;
  int sentence_ = -1;
};

// The line a tagger gets for a character without any dictionary evidence: the character and twelve
// columns of "1". A NUL byte is expected as row(""), the columns with nothing in front of them.
std::string row(const std::string& character) {
  return character + " 1 1 1 1 1 1 1 1 1 1 1 1";
}

// Ends in a carriage return and no line feed, so on a terminal each progress line is written over
// the one before, while in a captured stream they simply follow one another.
std::string progress(unsigned lines, unsigned sentences, unsigned chars) {
  return "#Line=" + std::to_string(lines) +
         ", #Sentence=" + std::to_string(sentences) +
         ",#Char=" + std::to_string(chars) + "\r";
}

bool endsWithTimeReport(const std::string& out) {
  // In this regex dialect [^] matches line feeds too, which a dot does not. As regex_match must
  // cover the whole text, the report has to be the very end of it. The speed is accepted as any
  // text on its line, not only as a number.
  static const std::regex report(
      "[^]*\nTime = [0-9]+ ms\nSpeed = [^\n]+ char/s\nDone\n");
  return std::regex_match(out, report);
}

// Calls the run loop in this process with real files in dir_ and string streams for the console. A
// test sets script_ and the creation fields first, calls run(), then reads the result and script_.
// The script is not reset between calls, so a test that runs several cases has to do that itself.
class RunRecogniser : public ::testing::Test {
 protected:
  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "mivolo");
    // These pointers lead into the strings of args, so args must not be changed from here until
    // the run returns. An empty argument is fine: &arg[0] is then its terminating NUL.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    // Ends the array as main's argv ends; the count passed below leaves this entry out.
    argv.push_back(nullptr);
    ORVEL::TaggerSource source;
    source.create = [this](const char* options) -> ORVEL::Tagger* {
      // Taggers are made on several threads at once.
      std::lock_guard<std::mutex> lock(create_mutex_);
      // Recorded before the refusal below, so a test can see what was asked for even when no
      // tagger was made.
      script_.options.push_back(options);
      if (creation_fails_) return nullptr;
      // The run owns the tagger from here on; its destructor counts in script_.deletes, which lets
      // tests check that it was freed once.
      return new StandInTagger(&script_);
    };
    // May hand over a null pointer, which one test uses on purpose.
    source.lastError = [this] { return creation_error_; };
    std::ostringstream out;
    std::ostringstream err;
    const int status = ORVEL::runRecogniser(static_cast<int>(args.size()),
                                            argv.data(), source, out, err);
    return {status, out.str(), err.str()};
  }

  TempDir dir_;
  Script script_;
  // Guards the options list while several threads create taggers.
  std::mutex create_mutex_;
  bool creation_fails_ = false;
  const char* creation_error_ = "";
};

TEST_F(RunRecogniser, UsageWithFewerThanTwoArguments) {
  const std::vector<std::vector<std::string> > cases = {{}, {"msra"}};
  for (const std::vector<std::string>& args : cases) {
    const Result r = run(args);
    // The value the program's exit status shows as 255.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  // The arguments are counted before any model is loaded.
  EXPECT_TRUE(script_.options.empty());
}

struct IdCase {
  std::string id;
  std::string options;
  std::string console;
  bool illegal;
};

TEST_F(RunRecogniser, StandardIdChoosesModel) {
  const IdCase cases[] = {
      {"msra", "-m model-msra3ne", kMsraLoaded, false},
      {"MSRA", "-m model-msra3ne", kMsraLoaded, false},
      {"Msra", "-m model-msra3ne", kMsraLoaded, false},
      {"velka", "-m model-velka3ne", kVelkaLoaded, false},
      {"Velka", "-m model-velka3ne", kVelkaLoaded, false},
      {"VELKA", "-m model-velka3ne", kVelkaLoaded, false},
      {"xyz", "-m model-msra3ne", kMsraLoaded, true},
      {"", "-m model-msra3ne", kMsraLoaded, true},
  };
  const std::string input = dir_.write("news.txt", "ab\n");
  for (const IdCase& c : cases) {
    // The list grows over the runs of this loop, and the checks below expect this run's single
    // entry at index 0.
    script_.options.clear();
    const Result r = run({c.id, input, dir_.path("out.txt")});
    EXPECT_EQ(r.status, 1) << c.id;
    ASSERT_EQ(script_.options.size(), 1u) << c.id;
    EXPECT_EQ(script_.options[0], c.options) << c.id;
    EXPECT_EQ(r.out.substr(0, c.console.size()), c.console) << c.id;
    EXPECT_TRUE(endsWithTimeReport(r.out)) << r.out;
    // "ab\n" counts as one line, one sentence and two characters. With an illegal id the message
    // stands before the progress line, and the status is still 1.
    EXPECT_EQ(r.err, (c.illegal ? kIllegal : "") + progress(1, 1, 2)) << c.id;
  }
}

TEST_F(RunRecogniser, IllegalIdFallsBackToMsraOutputName) {
  const std::string input = dir_.write("news.txt", "ab\n");
  const Result r = run({"xyz", input});
  EXPECT_EQ(r.status, 1);
  // The name carries the standard that was really used, not the id that was typed.
  EXPECT_EQ(readFile(dir_.path("news-msra.ner.txt")), "ab\n");
}

TEST_F(RunRecogniser, DefaultOutputNameNextToInput) {
  std::filesystem::create_directory(dir_.path("data"));
  const std::string input = dir_.write("data/test.txt", "ab\ncd\n");
  const Result r = run({"msra", input});
  EXPECT_EQ(r.status, 1);
  // With no output argument the name is derived from the input's whole path, so the file lands in
  // the input's folder and not in the current one.
  EXPECT_EQ(readFile(dir_.path("data/test-msra.ner.txt")), "ab\ncd\n");
}

TEST_F(RunRecogniser, NamesLongerThan255Bytes) {
  std::string sub;
  // Three nested folders named by 100 letters each ('p', 'q', 'r') add 303 bytes with their
  // slashes. Each single name stays short enough for common file systems while the whole path goes
  // beyond 255 bytes.
  for (int i = 0; i < 3; ++i) {
    sub += std::string(100, static_cast<char>('p' + i)) + "/";
    std::filesystem::create_directory(dir_.path(sub));
  }
  const std::string input = dir_.write(sub + "in.txt", "xy\n");
  ASSERT_GT(input.size(), 300u);
  const std::string output = dir_.path(sub + "out.txt");
  // Arguments after the output name are accepted and have no effect.
  const Result r = run({"velka", input, output, "ignored", "too"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(output), "xy\n");

  // The same length again for a name the program derives itself instead of taking it from the
  // command line.
  const Result r2 = run({"velka", input});
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(readFile(dir_.path(sub + "in-velka.ner.txt")), "xy\n");
}

TEST_F(RunRecogniser, UnreadableInput) {
  const std::string input = dir_.path("missing.txt");
  const Result r = run({"msra", input});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "Error: Unable to open " + input + " for reading.\n");
  EXPECT_EQ(r.err, "");
  // The input is opened before the models are loaded and before the output is created, so a wrong
  // name costs no loading time and leaves no empty file behind.
  EXPECT_TRUE(script_.options.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path("missing-msra.ner.txt")));
}

TEST_F(RunRecogniser, UnwritableOutput) {
  const std::string input = dir_.write("in.txt", "ab\n");
  const std::string output = dir_.path("no/such/dir/out.txt");
  const Result r = run({"velka", input, output});
  EXPECT_EQ(r.status, -1);
  // Unlike the message for the input, this one has no "Error: " in front; both go to standard
  // output.
  EXPECT_EQ(r.out, "Unable to open " + output + " for writing.\n");
  EXPECT_EQ(r.err, "");
  // The output is tried before loading too, so no tagger was asked for.
  EXPECT_TRUE(script_.options.empty());
}

TEST_F(RunRecogniser, TaggerCreationFails) {
  const std::string input = dir_.write("in.txt", "ab\n");
  creation_fails_ = true;
  creation_error_ = "feature_index(1) [mmap] cannot open model-msra3ne";
  const Result r = run({"msra", input, dir_.path("out.txt")});
  EXPECT_EQ(r.status, -1);
  // The line is left unfinished, as the standard and "Loading done." are told only once a tagger
  // exists.
  EXPECT_EQ(r.out, "Loading models...");
  EXPECT_EQ(r.err, std::string(creation_error_) + "\n");
  // One attempt and no second try. This has to be checked before the next run, which adds another
  // entry to the same list.
  EXPECT_EQ(script_.options, std::vector<std::string>{"-m model-msra3ne"});

  // Writing a null char pointer to a stream is undefined, so the run must test for it.
  creation_error_ = nullptr;  // a missing text still ends the line
  const Result r2 = run({"msra", input, dir_.path("out.txt")});
  EXPECT_EQ(r2.status, -1);
  EXPECT_EQ(r2.err, "\n");
}

TEST_F(RunRecogniser, EmptyInput) {
  const std::string input = dir_.write("in.txt", "");
  const std::string output = dir_.path("out.txt");
  const Result r = run({"msra", input, output});
  EXPECT_EQ(r.status, 1);
  // sizeof counts the terminating NUL of the array, hence the one taken off.
  EXPECT_EQ(r.out.substr(0, sizeof(kMsraLoaded) - 1), kMsraLoaded);
  EXPECT_TRUE(endsWithTimeReport(r.out)) << r.out;
  // The closing progress line appears even when nothing was read, and the output file exists but
  // is empty.
  EXPECT_EQ(r.err, progress(0, 0, 0));
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(readFile(output), "");
  // No sentence means the tagger is never cleared, though it was made and must still be freed.
  EXPECT_EQ(script_.clears, 0);
  EXPECT_EQ(script_.deletes, 1);
}

// One input with the labels to play back and everything the run must produce from them. The number
// of entries in rows is also the expected number of clears and of parses.
struct LoopCase {
  const char* what;
  int standard;
  std::string input;
  std::vector<std::vector<size_t> > labels;
  std::string output;
  std::vector<std::vector<std::string> > rows;  // per sentence
  std::string final_progress;
};

TEST_F(RunRecogniser, LinesSentencesAndMarkup) {
  // Built by count, because a literal holding only a NUL would become an empty string when
  // appended.
  const std::string nul(1, '\0');
  // In the last case "XY Z,W" makes three sentences: the blank ends a field and the comma ends a
  // sentence. Labels 1 and 7 open and close a LOC over "XY", 15 marks nothing in msra, and 16 is a
  // LOC of one character. The blank itself is not copied; those in the output belong to the
  // brackets. The five characters counted include the comma.
  const LoopCase cases[] = {
      {"blank-only line", 1, " \t \n", {}, "\n", {}, progress(1, 0, 0)},
      {"empty lines", 1, "\n\n", {}, "\n\n", {}, progress(2, 0, 0)},
      {"fields joined", 1, "ab  cd\n", {}, "abcd\n",
       {{row("a"), row("b")}, {row("c"), row("d")}}, progress(1, 2, 4)},
      {"sentences of a field", 1, "a,b\n", {}, "a,b\n",
       {{row("a"), row(",")}, {row("b")}}, progress(1, 2, 3)},
      {"last line without line feed", 1, "ab\nc", {}, "ab\nc\n",
       {{row("a"), row("b")}, {row("c")}}, progress(2, 2, 3)},
      {"CR LF line ends", 1, "ab\r\nc\r\n\r\n", {}, "ab\nc\n\n",
       {{row("a"), row("b")}, {row("c")}}, progress(3, 2, 3)},
      {"lone CR is a character", 1, "a\rb\n", {}, "a\rb\n",
       {{row("a"), row("\r"), row("b")}}, progress(1, 1, 3)},
      {"CR at the end of the input", 1, "ab\r", {}, "ab\r\n",
       {{row("a"), row("b"), row("\r")}}, progress(1, 1, 3)},
      {"NUL byte", 1, "a" + nul + "b\n", {}, "a" + nul + "b\n",
       {{row("a"), row(""), row("b")}}, progress(1, 1, 3)},
      {"double-byte characters", 1, "\xC4\xE3\xBA\xC3\n", {{16, 17}},
       " [\xC4\xE3]/LOC  [\xBA\xC3]/ORG \n",
       {{row("\xC4\xE3"), row("\xBA\xC3")}}, progress(1, 1, 2)},
      {"msra person", 1, "XYZ\n", {{1, 4, 9}}, " [XYZ]/PER \n",
       {{row("X"), row("Y"), row("Z")}}, progress(1, 1, 3)},
      {"velka single person", 0, "XY\n", {{15, 0}}, " [X]/PER Y\n",
       {{row("X"), row("Y")}}, progress(1, 1, 2)},
      {"msra label 15 is bare", 1, "XY\n", {{15, 0}}, "XY\n",
       {{row("X"), row("Y")}}, progress(1, 1, 2)},
      {"open bracket left open", 1, "XY\n", {{2, 0}}, " [XY\n",
       {{row("X"), row("Y")}}, progress(1, 1, 2)},
      {"labels per sentence", 1, "XY Z,W\n", {{1, 7}, {15, 0}, {16}},
       " [XY]/LOC Z, [W]/LOC \n",
       {{row("X"), row("Y")}, {row("Z"), row(",")}, {row("W")}},
       progress(1, 3, 5)},
  };
  for (const LoopCase& c : cases) {
    // A fresh script sets the parse index back to 0, so that labels[0] belongs to this case's
    // first sentence, and drops the rows of the case before.
    script_ = Script();
    script_.labels = c.labels;
    const std::string input = dir_.write("in.txt", c.input);
    const std::string output = dir_.path("out.txt");
    const Result r = run({c.standard == 0 ? "velka" : "msra", input, output});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(readFile(output), c.output) << c.what;
    // Compares every row text and the way the rows are grouped, so a sentence cut in the wrong
    // place fails even if the output file happens to be right.
    EXPECT_EQ(script_.rows, c.rows) << c.what;
    EXPECT_EQ(script_.clears, static_cast<int>(c.rows.size())) << c.what;
    EXPECT_EQ(script_.parses, static_cast<int>(c.rows.size())) << c.what;
    EXPECT_EQ(r.err, c.final_progress) << c.what;
    EXPECT_TRUE(endsWithTimeReport(r.out)) << c.what;
  }
}

TEST_F(RunRecogniser, ProgressEveryThousandLines) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "ab\n";
  const std::string input = dir_.write("in.txt", text);
  const std::string output = dir_.path("out.txt");
  const Result r = run({"msra", input, output});
  EXPECT_EQ(r.status, 1);
  // The counters of a progress line exclude the line just read.
  EXPECT_EQ(r.err, progress(1000, 999, 1998) + progress(2000, 1999, 3998) +
                       progress(2000, 2000, 4000));
  EXPECT_EQ(readFile(output), text);
}

TEST_F(RunRecogniser, ParseFailureStopsWithoutReport) {
  const std::string input = dir_.write("in.txt", "ab\ncd\nef\n");
  const std::string output = dir_.path("out.txt");
  // "ab" is parse 0 and succeeds, "cd" is parse 1 and fails, and "ef" must not be reached, which
  // is why two parses are expected below.
  script_.failing_parse = 1;
  const Result r = run({"msra", input, output});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, std::string(kMsraLoaded) + "error?\n");
  // A run that stops here writes no closing progress line either.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(output), "ab\n");  // what was written stays
  EXPECT_EQ(script_.parses, 2);
  // The tagger is freed on the failing path as well.
  EXPECT_EQ(script_.deletes, 1);
}

TEST_F(RunRecogniser, OutputWriteFailureIsNotACompleteRun) {
  // This device can be opened for writing but refuses the data as if the disk were full, so the
  // failure comes after a successful open.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "abcdefghij\n";
  // The short text can sit in the stream's buffer until the end and fail only when flushed; the
  // 220,000 bytes of the long one fail while lines are still being tagged.
  const std::string inputs[] = {"ab\n", big};
  for (const std::string& text : inputs) {
    // Reset on each pass, so that the parse count checked after the loop is that of the long input
    // alone.
    script_ = Script();
    const std::string input = dir_.write("in.txt", text);
    const Result r = run({"msra", input, "/dev/full"});
    EXPECT_EQ(r.status, -1);
    // The console text ends with the loading lines: a failed run prints neither times nor "Done".
    EXPECT_EQ(r.out, kMsraLoaded);
    EXPECT_NE(r.err.find("Error: Unable to write /dev/full."),
              std::string::npos)
        << r.err;
  }
  // Tagging stops once a write has failed.
  EXPECT_LT(script_.parses, 20000);
}

TEST_F(RunRecogniser, InputReadFailureIsNotACompleteRun) {
  // On Linux a directory can be opened for reading but every read from it fails. A loop that took
  // the failure for the end of the file would report a complete run over an empty input.
  std::filesystem::create_directory(dir_.path("indir"));
  const std::string input = dir_.path("indir");
  const Result r = run({"msra", input, dir_.path("out.txt")});
  // Where the open itself is refused, the read failure cannot be brought about this way.
  if (r.out.rfind("Error: Unable to open", 0) == 0) {
    GTEST_SKIP() << "directories cannot be opened here";
  }
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, kMsraLoaded);
  EXPECT_NE(r.err.find("Error: Unable to read " + input + "."),
            std::string::npos)
      << r.err;
}

// In UTF-8 mode the tagger sees every character in the standard's
// encoding and 0xFF for one that it lacks or a byte that is not UTF-8,
// while the output keeps the UTF-8 bytes.
TEST_F(RunRecogniser, Utf8RowsAreInTheStandardsEncoding) {
  const std::string zhong = "\xE4\xB8\xAD", guo = "\xE5\x9B\xBD";
  const std::string comma = "\xEF\xBC\x8C", stop = "\xE3\x80\x82";
  const std::string emoji = "\xF0\x9F\x98\x80";
  // In the first case the comma ends the sentence but not the entity: label 1 opens on zhong in
  // sentence one and 7 closes on guo in sentence two. In the last case the byte-order mark is
  // neither counted nor written, the four bytes of the emoji are one character, and the stray byte
  // is another; with the comma that makes 3.
  const LoopCase cases[] = {
      {"msra, full-width comma", 1, zhong + comma + guo + "\n", {{1, 0}, {7}},
       " [" + zhong + comma + guo + "]/LOC \n",
       {{row("\xD6\xD0"), row("\xA3\xAC")}, {row("\xB9\xFA")}},
       progress(1, 2, 3)},
      {"velka, ideographic full stop", 0, zhong + stop + "x\n", {{13, 0}},
       " [" + zhong + "]/LOC " + stop + "x\n",
       {{row("\xA4\xA4"), row("\xA1\x43")}, {row("x")}}, progress(1, 2, 3)},
      {"emoji and stray byte", 1, "\xEF\xBB\xBF" + emoji + "\x80,\r\n", {},
       emoji + "\x80,\n", {{row("\xFF"), row("\xFF"), row(",")}},
       progress(1, 1, 3)},
  };
  for (const LoopCase& c : cases) {
    script_ = Script();
    script_.labels = c.labels;
    const std::string input = dir_.write("in.txt", c.input);
    const std::string output = dir_.path("out.txt");
    const Result r =
        run({"--utf8", c.standard == 0 ? "velka" : "msra", input, output});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(readFile(output), c.output) << c.what;
    EXPECT_EQ(script_.rows, c.rows) << c.what;
    // 18 is the length of "Loading models...\n".
    EXPECT_EQ(r.out.substr(0, 18), "Loading models...\n") << c.what;
    // Only the start is compared, since the case with a stray byte has a warning after its
    // progress line.
    EXPECT_EQ(r.err.substr(0, c.final_progress.size()), c.final_progress)
        << c.what;
  }
}

// A stand-in that keeps its sentence to itself, so that several can run
// on threads at once: the label of a character is its first byte modulo
// 19, and a sentence holding "!" fails to parse.
class ContentTagger : public StandInTagger {
 public:
  // The overrides below leave the script alone, so its rows, clears and parses stay empty with
  // this tagger.
  explicit ContentTagger(Script* script) : StandInTagger(script) {}
  bool clear() override {
    rows_.clear();
    return true;
  }
  bool add(const char* line) override {
    rows_.push_back(line);
    return true;
  }
  bool parse() override {
    for (const std::string& r : rows_)
      if (r[0] == '!') return false;
    return true;
  }
  size_t y(size_t k) const override {
    // For example 'A' is 65 and gives label 8. The cast keeps bytes from 80 upwards from turning
    // negative: D6 is 214 and gives 5.
    return k < rows_.size() ? static_cast<unsigned char>(rows_[k][0]) % 19 : 0;
  }
  size_t size() const override { return rows_.size(); }
  bool empty() const override { return rows_.empty(); }

 private:
  std::vector<std::string> rows_;
};

// Cuts out the two figures that differ from run to run, so that the rest of the console text can
// be compared exactly.
std::string withoutTimes(const std::string& out) {
  static const std::regex times("Time = [0-9]+ ms\nSpeed = [^\n]+ char/s");
  return std::regex_replace(out, times, "");
}

// On several threads the output file, the progress lines and the console
// text are those of one thread, for a complete run, a parse failure in the
// middle of the input and a full device; the option takes its three forms.
TEST_F(RunRecogniser, ThreadsWriteWhatOneThreadWrites) {
  // Lines of 1 to 13 characters from 'A' to 'r', mixed with sentence ends, second fields, both
  // line endings and blank lines, so that neighbouring lines differ in cost and shape. None holds
  // a '!', so this text parses to the end.
  std::string text;
  for (int i = 0; i < 3500; ++i) {
    for (int c = 0; c <= i % 13; ++c) text += static_cast<char>('A' + (i * 7 + c) % 50);
    if (i % 5 == 0) text += "\xa1\xa3xy";       // a sentence end in GBK
    if (i % 7 == 0) text += " \tfield two";
    text += i % 11 == 0 ? "\r\n" : "\n";
    if (i % 17 == 0) text += "\n \n";
  }
  std::string failing = text;
  // The line goes in right after a line feed near the middle, so no other line is split. Its "!"
  // makes one parse fail with many good lines on both sides: those before must be written and
  // those after must not.
  failing.insert(failing.find('\n', failing.size() / 2) + 1, "ok, then !\n");
  // In UTF-8: a byte-order mark, a full stop, a character GBK lacks, and
  // the GBK bytes above as bytes that are not UTF-8, counted in the warning.
  std::string utf8 = "\xEF\xBB\xBF";
  for (int i = 0; i < 1200; ++i) {
    utf8 += i % 3 ? "\xE4\xB8\xAD" : "\xE3\x80\x82";
    if (i % 9 == 0) utf8 += "\xF0\x9F\x98\x80";
    // The start stays below 4000, well inside the text. The 20 bytes may begin or end between A1
    // and A3 and may hold line feeds, so stray bytes turn up in varying places.
    utf8 += text.substr(static_cast<size_t>(i) * 7 % 4000, 20) + "\n";
  }
  struct Case {
    std::string input;
    bool to_full_device;
    bool utf8;
  } cases[] = {{text, false, false}, {failing, false, false},
               {text, true, false},  {utf8, false, true}};
  for (const Case& c : cases) {
    // Leaves out this case only; the others do not need the device.
    if (c.to_full_device && !std::filesystem::exists("/dev/full")) continue;
    const std::string input = dir_.write("in.txt", c.input);
    const std::string output = c.to_full_device ? "/dev/full" : dir_.path("out.txt");
    Result one;
    std::string one_output;
    // The form without an option has to stay first: its result is the one the others are compared
    // with.
    const std::vector<std::vector<std::string> > forms = {
        {}, {"-p", "1"}, {"-p2"}, {"--thread=8"}, {"-p", "3"}};
    for (const std::vector<std::string>& option : forms) {
      std::vector<std::string> args = option;
      // Either order of the two options.
      if (c.utf8) args.insert(option.size() == 2 ? args.begin() : args.end(), "--utf8");
      for (const std::string& a : {std::string("msra"), input, output}) args.push_back(a);
      std::vector<char*> argv = {const_cast<char*>("mivolo")};
      for (std::string& a : args) argv.push_back(&a[0]);
      // lastError is left unset, as creation succeeds in every case here.
      ORVEL::TaggerSource source;
      source.create = [this](const char*) -> ORVEL::Tagger* {
        // Needs no lock: it only allocates a tagger and changes nothing shared.
        return new ContentTagger(&script_);
      };
      std::ostringstream out, err;
      const int status = ORVEL::runRecogniser(static_cast<int>(argv.size()),
                                              argv.data(), source, out, err);
      const Result r{status, withoutTimes(out.str()), err.str()};
      // The full device is not read back, because reading it yields zero bytes without end.
      const std::string written = c.to_full_device ? "" : readFile(output);
      if (option.empty()) {
        one = r;
        one_output = written;
        // Two empty files would compare equal, so the reference must hold something.
        EXPECT_FALSE(written.empty() && !c.to_full_device);
        continue;
      }
      SCOPED_TRACE(option.size() > 0 ? option[0] : "");
      EXPECT_EQ(one.status, r.status);
      EXPECT_EQ(one.out, r.out);
      EXPECT_EQ(one.err, r.err);
      // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
      EXPECT_TRUE(one_output == written);
    }
    // The loop variable is a reference, so its address picks out the case with the failing line.
    // This confirms that the failure did happen and was not merely equal on all forms.
    if (&c == &cases[1]) {
      EXPECT_NE(std::string::npos, one.out.find("error?\n"));
    }
    if (c.utf8) {
      EXPECT_NE(std::string::npos, one.err.find("Warning: ")) << one.err;
      // The input's byte-order mark must not reach the start of the output.
      EXPECT_NE(0u, one_output.find("\xEF\xBB\xBF"));
    }
  }
}

// The threads' taggers are made side by side; when some cannot be made,
// one message is told, the others are freed and no output is left.
TEST_F(RunRecogniser, ThreadsWhoseTaggersCannotAllBeMadeTellOneMessage) {
  const std::string input = dir_.write("in.txt", "ab\n");
  const std::string output = dir_.path("out.txt");
  // How many of the four creations succeed: none, one, or all but one.
  for (const int made : {0, 1, 3}) {
    SCOPED_TRACE(made);
    // Both counters are changed from the threads that make the taggers, hence atomic.
    std::atomic<int> calls(0);
    std::atomic<int> alive(0);
    // Keeps alive at the number of taggers that exist, so a return to 0 shows that those made were
    // freed although the run never used them.
    struct Counted : ContentTagger {
      Counted(Script* script, std::atomic<int>* alive)
          : ContentTagger(script), alive_(alive) {
        ++*alive_;
      }
      ~Counted() override { --*alive_; }
      std::atomic<int>* alive_;
    };
    ORVEL::TaggerSource source;
    source.create = [&](const char*) -> ORVEL::Tagger* {
      // Each call draws its own number, whatever the order of the threads: with made = 3 the
      // numbers 0 to 2 get a tagger and 3 gets null.
      if (calls++ >= made) return nullptr;
      return new Counted(&script_, &alive);
    };
    source.lastError = [] { return "cannot open model-msra3ne"; };
    std::vector<std::string> args = {"mivolo", "-p", "4", "msra", input, output};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    std::ostringstream out, err;
    const int status = ORVEL::runRecogniser(static_cast<int>(argv.size()),
                                            argv.data(), source, out, err);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.str(), "Loading models...");
    EXPECT_EQ(err.str(), "cannot open model-msra3ne\n");
    // Every thread's creation is tried even if another has already failed, yet the text above
    // appears once.
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(alive.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(RunRecogniser, ThreadCountMustBeAPositiveNumber) {
  const std::string input = dir_.write("in.txt", "ab\n");
  // Zero, no digits, and digits with something after them. The last form has no count of its own,
  // so it takes the following "msra" as one.
  for (const std::vector<std::string>& option :
       std::vector<std::vector<std::string> >{{"-p", "0"}, {"-px"}, {"--thread=2x"}, {"-p"}}) {
    std::vector<std::string> args = option;
    args.push_back("msra");
    args.push_back(input);
    const Result r = run(args);
    EXPECT_EQ(-1, r.status);
    // Unlike the usage and the messages about files, this one goes to the error stream.
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find("Error: illegal thread count ")) << r.err;
    EXPECT_TRUE(script_.options.empty());
  }
}

// Sets or clears ORVEL_MODEL_DIR for one test and restores it after.
class ModelDirEnvironment {
 public:
  ModelDirEnvironment() {
    const char* old = std::getenv("ORVEL_MODEL_DIR");
    // Kept apart from the text, because a variable that is set but empty has to be restored as
    // empty and not removed.
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  // Runs as well when a failed ASSERT leaves the test early, so later tests find the environment
  // as it was.
  ~ModelDirEnvironment() {
    if (had_)
      ::setenv("ORVEL_MODEL_DIR", old_.c_str(), 1);
    else
      ::unsetenv("ORVEL_MODEL_DIR");
  }
  // Can be called any number of times; the value to restore was taken in the constructor.
  void set(const char* value) {
    if (value)
      ::setenv("ORVEL_MODEL_DIR", value, 1);
    else
      ::unsetenv("ORVEL_MODEL_DIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(RunRecogniser, ModelsOptionThenEnvironmentThenCurrentFolder) {
  struct Case {
    std::vector<std::string> options;
    const char* environment;  // null: unset
    std::string model_option;
  };
  // An empty name counts as none at either level: "--models" with "" falls through to "/e", and an
  // empty variable falls through to the bare file name. "/m" and "/m/" give the same path, with a
  // single slash.
  const Case cases[] = {
      {{}, nullptr, "-m model-msra3ne"},
      {{}, "", "-m model-msra3ne"},
      {{"--models", "/m"}, nullptr, "-m /m/model-msra3ne"},
      {{"--models", "/m/"}, nullptr, "-m /m/model-msra3ne"},
      {{"--models", "rel"}, nullptr, "-m rel/model-msra3ne"},
      {{}, "/e", "-m /e/model-msra3ne"},
      {{"--models", "/m"}, "/e", "-m /m/model-msra3ne"},
      {{"--models", ""}, "/e", "-m /e/model-msra3ne"},
      {{"--utf8", "--models", "/m", "-p", "2"}, nullptr, "-m /m/model-msra3ne"},
      {{"-p2", "--models", "/m", "--utf8"}, nullptr, "-m /m/model-msra3ne"},
  };
  ModelDirEnvironment environment;
  const std::string input = dir_.write("news.txt", "ab\n");
  for (const Case& c : cases) {
    environment.set(c.environment);
    script_.options.clear();
    std::vector<std::string> args = c.options;
    args.push_back("msra");
    args.push_back(input);
    args.push_back(dir_.path("out.txt"));
    const Result r = run(args);
    EXPECT_EQ(r.status, 1) << c.model_option << r.out << r.err;
    // Two threads may ask for a tagger each, so the number of entries is left open, but every
    // entry must name the same model.
    ASSERT_FALSE(script_.options.empty()) << c.model_option;
    for (const std::string& options : script_.options)
      EXPECT_EQ(options, c.model_option);
    EXPECT_EQ(r.out.substr(0, std::strlen(kMsraLoaded)), kMsraLoaded);
  }
}

TEST_F(RunRecogniser, ModelsWithoutAFolderIsTheUsage) {
  // The option takes "msra" as its folder, which leaves no standard and no input.
  const Result r = run({"--models", "msra"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_TRUE(script_.options.empty());
}

TEST_F(RunRecogniser, OutputOverTheModelInTheModelsFolderIsRefused) {
  std::filesystem::create_directory(dir_.path("models"));
  // Known contents, so that the check at the end can tell whether the file was touched.
  const std::string model = dir_.write("models/model-msra3ne", "weights");
  const std::string input = dir_.write("news.txt", "ab\n");
  for (bool by_environment : {false, true}) {
    // Made anew on each pass, so the variable set for one pass is restored before the next.
    ModelDirEnvironment environment;
    std::vector<std::string> args = {"msra", input, model};
    if (by_environment)
      environment.set(dir_.path("models").c_str());
    else
      args.insert(args.begin(), {"--models", dir_.path("models")});
    const Result r = run(args);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(0u, r.out.find("Unable to open " + model + " for writing: it is "))
        << r.out;
    EXPECT_TRUE(script_.options.empty());
    // Opening a file for writing would already empty it, so the refusal has to come before that.
    EXPECT_EQ(readFile(model), "weights");
  }
}

}  // namespace

// Memory running out while a line is tagged ends the run with the message
// and the lines before it written whole, on one thread or several (the
// output stream's buffer, freed first as the exception unwound, was
// flushed from after its end; a worker's exception aborted).
TEST_F(RunRecogniser, ThreadsOrOneKeepTheWholeLinesWhenMemoryRunsOut) {
  // A sentence holding "~" cannot be tagged for want of memory.
  struct ExhaustedTagger : ContentTagger {
    explicit ExhaustedTagger(Script* script) : ContentTagger(script) {}
    bool clear() override {
      // The flag belongs to one sentence; left standing, it would make each later sentence throw
      // too.
      exhausted_ = false;
      return ContentTagger::clear();
    }
    bool add(const char* line) override {
      if (line[0] == '~') exhausted_ = true;
      return ContentTagger::add(line);
    }
    bool parse() override {
      // Thrown from parse and not from add, so the run has already handed over the sentence's rows
      // when memory gives out.
      if (exhausted_) throw std::bad_alloc();
      return ContentTagger::parse();
    }
    bool exhausted_ = false;
  };
  std::string good;
  for (int k = 0; k < 3000; ++k) good += "ab,cd\n";
  const std::string good_input = dir_.write("good.txt", good);
  // The comma splits the middle line: "xy," is tagged without trouble and then "~z" throws. The
  // line is thus half done when the run ends, and not even its first part may reach the output.
  const std::string input = dir_.write("in.txt", good + "xy,~z\n" + good);
  const std::string output = dir_.path("out.txt");
  const std::vector<std::vector<std::string> > forms = {
      {}, {"--utf8"}, {"-p", "3"}, {"-p", "8"}};
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(form.empty() ? "" : form[0] + form.back());
    std::string expected;
    // The good input goes first, because its output is what the second run must leave behind.
    for (const std::string& in : {good_input, input}) {
      std::vector<std::string> args = {"mivolo"};
      args.insert(args.end(), form.begin(), form.end());
      for (const std::string& a : {std::string("msra"), in, output}) args.push_back(a);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      ORVEL::TaggerSource source;
      source.create = [this](const char*) -> ORVEL::Tagger* {
        return new ExhaustedTagger(&script_);
      };
      std::ostringstream out, err;
      const int status = ORVEL::runRecogniser(static_cast<int>(argv.size()),
                                              argv.data(), source, out, err);
      if (in == good_input) {
        ASSERT_EQ(status, 1) << err.str();
        expected = readFile(output);
        // Makes sure that markup was written: 'a' is 97, which gives label 2 and opens a bracket,
        // so the output must be longer than the text.
        ASSERT_EQ(expected.size() > good.size(), true);
        continue;
      }
      EXPECT_EQ(status, -1);
      // The message begins with a line feed because the progress line before it ends in a carriage
      // return only and would be written over.
      EXPECT_NE(std::string::npos, err.str().find("\nError: out of memory.\n")) << err.str();
      // Equality covers both sides: no finished line is lost and nothing of the failing line or of
      // those after it is written.
      EXPECT_TRUE(expected == readFile(output));
    }
  }
}

// With several threads the time and speed lines are those of the time the
// tagging took, not the threads' processor times added up.
TEST_F(RunRecogniser, ThreadsReportTheTimeTheTaggingTook) {
  // Each sentence costs a millisecond of processor time.
  struct BusyTagger : ContentTagger {
    explicit BusyTagger(Script* script) : ContentTagger(script) {}
    bool parse() override {
      // This clock counts the processor time of the calling thread alone, so time spent waiting
      // for a processor does not shorten the work. The loop runs until 1,000,000 ns have been
      // used.
      timespec start, now;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      do {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
               1000000L);
      return ContentTagger::parse();
    }
  };
  std::string text;
  // 200 sentences of 1 ms make 200 ms of processor time in all. Four threads on enough processors
  // finish in about a quarter of that, so a sum over the threads would exceed the time measured
  // around the call.
  for (int k = 0; k < 200; ++k) text += "ab\n";
  const std::string input = dir_.write("in.txt", text);
  std::vector<std::string> args = {"mivolo", "-p", "4", "msra", input, dir_.path("out.txt")};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  ORVEL::TaggerSource source;
  source.create = [this](const char*) -> ORVEL::Tagger* { return new BusyTagger(&script_); };
  std::ostringstream out, err;
  // Read before the call and again after it returns, which makes the difference an upper bound for
  // any part of the run.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(1, ORVEL::runRecogniser(static_cast<int>(argv.size()), argv.data(), source, out,
                                    err));
  const double whole_ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - begin).count();
  std::smatch m;
  // Needs a name of its own: the match results point into the searched string, and the one
  // out.str() returns would be gone at the end of the statement.
  const std::string text_out = out.str();
  ASSERT_TRUE(std::regex_search(text_out, m, std::regex("\nTime = ([0-9]+) ms\n"))) << text_out;
  // The tagging is part of the whole call.
  EXPECT_LE(std::stod(m[1].str()), whole_ms) << text_out;
}
