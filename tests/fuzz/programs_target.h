// Fuzz target: whole runs of the three programs (orvel-learn, orvel-test,
// mivolo) through their entries, with argument vectors, files and exit
// statuses, on inputs generated from a short recipe.
//
// Raw bytes alone never grow into the files that break a program's file
// handling (thousands of labels, hundreds of templates, outputs that are
// inputs), so the input is a recipe (the first kRecipe bytes; the rest is
// raw text mixed into the files):
//
//   0     program: 0 learner, 1 tagging tool, 2 recogniser, 3 learner and
//         then the tagging tool on the training data with the new model
//   1     bit 0 CR LF line ends, 1 the output is an input, 2 ... through a
//         symbolic link, 3 -t, 4 CRF-L1, 5 MIRA, 6 -f 2, 7 two threads
//   2-3   label count, 4 unigram template count (0: built-in set), 5 bit
//         0 a bigram template, 6-7 token rows, 8 distinct words, 9
//         sentence length, 10 observation columns
//
// Generated files reach a few hundred KB. What must hold: the statuses
// are the documented ones; no input is ever changed; a learner run that
// fails leaves no model and no temporary file; one whose weights would
// pass the limit fails; an output that is an input is refused; the
// tagging tool writes one result row per token row.
#ifndef ORVEL_TESTS_FUZZ_PROGRAMS_TARGET_H_
#define ORVEL_TESTS_FUZZ_PROGRAMS_TARGET_H_

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "features/feature_index.h"
#include "fuzz/fuzz_check.h"
#include "helpers/packed_model.h"
#include "orvel/orvel.h"
#include "orvel/tagger.h"
#include "recogniser/recogniser.h"

namespace orvel_fuzz {
namespace programs {

const size_t kRecipe = 11;
const size_t kMaxRaw = 4096;
// Work a training run may take, so that the fuzzer keeps its pace:
// labels^2 x tokens in the lattice, templates x tokens in the features.
const double kMaxPathWork = 5e5;
const double kMaxFeatureWork = 2e5;

class Dir {
 public:
  Dir() {
    dir_ = ORVEL::testing::makeTempDir("fuzz-programs");
    FUZZ_CHECK(!dir_.empty());
    ORVEL::testing::PackedModel packed;
    packed.standard = 1;
    packed.features = {{"B", 0}, {"U02:a", 361}, {"U01:b", 380}};
    packed.weights = {{361 + 1, 2.0f}, {380 + 18, 3.0f}, {19 + 1, 1.0f}};
    FUZZ_CHECK(ORVEL::testing::writePackedModel(path("model-msra3ne"), packed));
    packed_ = ORVEL::testing::readFile(path("model-msra3ne"));
  }
  ~Dir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }
  const std::string& packed() const { return packed_; }
  // Leaves the packed model only.
  void reset() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename() != "model-msra3ne")
        std::filesystem::remove_all(e.path());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string dir_;
  std::string packed_;
};

inline Dir& dir() {
  static Dir d;
  return d;
}

// Runs an entry on an argument vector, in the files' directory (mivolo
// reads its model from there), and comes back to where it was.
template <class Entry>
int runIn(const std::string& where, std::vector<std::string> args,
          Entry entry) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  char here[4096];
  FUZZ_CHECK(::getcwd(here, sizeof(here)) != nullptr);
  FUZZ_CHECK(::chdir(where.c_str()) == 0);
  const int status = entry(static_cast<int>(args.size()), argv.data());
  FUZZ_CHECK(::chdir(here) == 0);
  return status;
}

inline int mivolo(int argc, char** argv) {
  ORVEL::TaggerSource source;
  source.create = [](const char* options) {
    return ORVEL::createTagger(options);
  };
  source.lastError = [] { return ORVEL::getTaggerError(); };
  std::ostringstream out, err;
  return ORVEL::runRecogniser(argc, argv, source, out, err);
}

struct Recipe {
  int program;
  bool crlf, clobber, through_link, text_model, l1, mira, freq2, threads2;
  size_t labels, templates, rows, words, sentence, columns;
  bool bigram;
  std::string raw;
};

inline Recipe readRecipe(const uint8_t* data, size_t size) {
  uint8_t b[kRecipe] = {0};
  std::copy(data, data + std::min(size, kRecipe), b);
  Recipe r;
  r.program = b[0] & 3;
  r.crlf = b[1] & 1;
  r.clobber = b[1] & 2;
  r.through_link = b[1] & 4;
  r.text_model = b[1] & 8;
  r.l1 = b[1] & 16;
  r.mira = b[1] & 32;
  r.freq2 = b[1] & 64;
  r.threads2 = b[1] & 128;
  r.labels = 1 + (b[2] | b[3] << 8) % 5000;
  r.templates = b[4];
  r.bigram = b[5] & 1;
  r.rows = (b[6] | b[7] << 8) % 8192;
  r.words = 1 + b[8] * 37;
  r.sentence = 1 + b[9];
  r.columns = 1 + b[10] % 4;
  if (size > kRecipe)
    r.raw.assign(reinterpret_cast<const char*>(data) + kRecipe,
                 std::min(size - kRecipe, kMaxRaw));
  return r;
}

// Column rows: word, extra observation columns, label; an empty line
// after every `sentence` rows.
inline std::string columnRows(const Recipe& r, bool with_label) {
  std::string text;
  const char* end = r.crlf ? "\r\n" : "\n";
  for (size_t k = 0; k < r.rows; ++k) {
    text += "w" + std::to_string(k % r.words);
    for (size_t c = 1; c < r.columns; ++c)
      text += " c" + std::to_string((k + c) % 3);
    if (with_label) text += " L" + std::to_string(k % r.labels);
    text += end;
    if ((k + 1) % r.sentence == 0) text += end;
  }
  return text;
}

// Token rows a column reader sees: lines, CR dropped, that are not empty
// and do not begin with a blank.
inline size_t tokenRows(const std::string& text) {
  size_t rows = 0;
  std::istringstream is(text);
  for (std::string line; std::getline(is, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') ++rows;
  }
  return rows;
}

inline size_t resultRows(const std::string& text) { return tokenRows(text); }

inline int run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Recipe r = readRecipe(data, size);
  const Dir& d = dir();
  d.reset();

  const bool learn = r.program == 0 || r.program == 3;
  std::string templ;
  for (size_t k = 0; k < r.templates; ++k)
    templ += "U" + std::to_string(k) + ":%x[0,0]\n";
  if (r.bigram) templ += "B\n";
  if (r.templates == 0) templ += "U00\nB\n";  // the built-in set
  // Weights the dictionary would need; training stays cheap below the
  // limit, past it the run must fail while reading.
  const size_t distinct = std::min(r.words, r.rows);
  const size_t labels_used = std::min(r.labels, std::max<size_t>(r.rows, 1));
  const double weights =
      static_cast<double>(r.templates) * distinct * labels_used +
      (r.bigram ? static_cast<double>(labels_used) * labels_used : 0.0);
  const bool past_limit = r.templates > 0 && weights > ORVEL::kMaxWeightCount;
  if (learn && !past_limit) {
    const double L = static_cast<double>(
        r.templates == 0 ? std::min<size_t>(r.labels, 8) : labels_used);
    if (r.templates == 0) r.labels = std::min<size_t>(r.labels, 8);
    const size_t paths = static_cast<size_t>(kMaxPathWork / (L * L)) + 1;
    const size_t features =
        static_cast<size_t>(kMaxFeatureWork / (r.templates + 10.0)) + 1;
    r.rows = std::min({r.rows, paths, features});
    r.raw.resize(std::min<size_t>(r.raw.size(), 200));
  }

  std::string train = columnRows(r, true);
  if (learn) train += r.raw;
  ORVEL::testing::writeFile(d.path("templ"), templ);
  ORVEL::testing::writeFile(d.path("train"), train);
  std::vector<std::string> inputs = {"templ", "train", "model-msra3ne"};

  if (learn) {
    std::string model = "model";
    if (r.clobber) {
      if (r.through_link) {
        std::filesystem::create_symlink("train", d.path("link"));
        inputs.push_back("link");
        model = "link";
      } else {
        model = "train";
      }
    }
    std::vector<std::string> args = {"orvel-learn", "-m", "3"};
    if (r.text_model) args.push_back("-t");
    if (r.freq2) args.insert(args.end(), {"-f", "2"});
    if (r.mira) args.insert(args.end(), {"-a", "MIRA"});
    else if (r.l1) args.insert(args.end(), {"-a", "CRF-L1"});
    if (r.threads2 && !r.mira) args.insert(args.end(), {"-p", "2"});
    args.insert(args.end(), {"templ", "train", model});
    const int status = runIn(d.dir(), args, orvel_learn);
    FUZZ_CHECK(status == 0 || status == -1);
    FUZZ_CHECK(ORVEL::testing::readFile(d.path("train")) == train);
    FUZZ_CHECK(ORVEL::testing::readFile(d.path("templ")) == templ);
    if (r.clobber || past_limit) FUZZ_CHECK(status == -1);
    std::vector<std::string> expected = inputs;
    if (status == 0) {
      expected.push_back("model");
      if (r.text_model) expected.push_back("model.txt");
    }
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(d.names() == expected);
    if (status != 0 || r.program == 0) return 0;
    // The model tags the data it was trained on, row for row.
    const int tagged = runIn(
        d.dir(), {"orvel-test", "-m", "model", "-o", "out", "train"},
        orvel_test);
    FUZZ_CHECK(tagged == 0 || tagged == -1);
    FUZZ_CHECK(ORVEL::testing::readFile(d.path("train")) == train);
    if (tagged == 0)
      FUZZ_CHECK(resultRows(ORVEL::testing::readFile(d.path("out"))) ==
                 tokenRows(train));
    return 0;
  }

  if (r.program == 1) {
    // The tagging tool on rows and raw text with the packed model, whose
    // one observation column every row has.
    const std::string rows = columnRows(r, false) + r.raw;
    ORVEL::testing::writeFile(d.path("rows"), rows);
    const std::string out =
        r.clobber ? (r.through_link ? "model-msra3ne" : "rows") : "out";
    const int status = runIn(
        d.dir(), {"orvel-test", "-m", "model-msra3ne", "-o", out, "rows"},
        orvel_test);
    FUZZ_CHECK(status == 0 || status == -1);
    FUZZ_CHECK(ORVEL::testing::readFile(d.path("rows")) == rows);
    FUZZ_CHECK(ORVEL::testing::readFile(d.path("model-msra3ne")) == d.packed());
    if (r.clobber) FUZZ_CHECK(status == -1);
    if (status == 0)
      FUZZ_CHECK(resultRows(ORVEL::testing::readFile(d.path("out"))) ==
                 tokenRows(rows));
    return 0;
  }

  // The recogniser on raw text and long runs of characters.
  std::string text = r.raw;
  for (size_t k = 0; k < r.rows; ++k) text += static_cast<char>('a' + k % 3);
  text += r.crlf ? "\r\n" : "\n";
  ORVEL::testing::writeFile(d.path("text"), text);
  if (r.clobber && r.through_link)
    std::filesystem::create_symlink("text", d.path("link"));
  const std::string out =
      r.clobber ? (r.through_link ? "link" : "text") : "out";
  const int status = runIn(d.dir(), {"mivolo", "msra", "text", out}, mivolo);
  FUZZ_CHECK(status == 1 || status == -1);
  FUZZ_CHECK(ORVEL::testing::readFile(d.path("text")) == text);
  FUZZ_CHECK(ORVEL::testing::readFile(d.path("model-msra3ne")) == d.packed());
  if (r.clobber) FUZZ_CHECK(status == -1);
  return 0;
}

}  // namespace programs
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_PROGRAMS_TARGET_H_
