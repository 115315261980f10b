// Fuzz target: column-format input rows read and labelled by the tagger
// with a small model, and the result text at verbose level 2, plain and
// with the 3 best sequences.
//
// The input is read sentence by sentence, as the tagging tool reads a
// file, by two taggers in step: one plain, one in n-best mode. Every result
// text is parsed back and checked: the rows are the input's columns, the
// labels are in range, the marginals of a row are probabilities that add
// up to one, the n-best sequences are distinct, come best first, and the
// first one scores as Viterbi's. The text forms of parse are checked
// against each other, the buffer form with a short heap buffer.
#ifndef ORVEL_TESTS_FUZZ_TAGGER_TARGET_H_
#define ORVEL_TESTS_FUZZ_TAGGER_TARGET_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "tagger/tagger_impl.h"

namespace orvel_fuzz {
namespace tagger {

const size_t kLabels = 19;  // the msra geometry

// One msra model for the whole run: a few unigram features over "a", "b",
// "c" and one GBK character, and transition weights, so that labels and
// marginals differ from row to row; everything else ties.
class Taggers {
 public:
  Taggers() {
    dir_ = ORVEL::testing::makeTempDir("fuzz-tagger");
    FUZZ_CHECK(!dir_.empty());
    model_ = dir_ + "/model-msra3ne";
    ORVEL::testing::PackedModel m;
    m.standard = 1;
    m.features = {{"B", 0},          {"U02:a", 361},       {"U02:b", 380},
                  {"U01:a", 399},    {"U03:c", 418},       {"U06:a/b", 437},
                  {"U09:_B-1/b", 456}, {"U02:\xc4\xe3", 475}};
    m.weights = {{0 * kLabels + 0, 0.5f}, {1 * kLabels + 2, 1.0f},
                 {2 * kLabels + 2, 0.3f}, {3 * kLabels + 1, -0.8f},
                 {361 + 1, 2.0f},         {380 + 2, 1.5f},
                 {399 + 2, 0.7f},         {418 + 3, 1.2f},
                 {437 + 2, 0.9f},         {456 + 4, 0.4f},
                 {475 + 5, 1.0f},         {475 + 6, 1.0f}};
    FUZZ_CHECK(ORVEL::testing::writePackedModel(model_, m));
    plain_ = open("-v 2");
    best_ = open("-v 2 -n 3");
  }
  ~Taggers() {
    delete plain_;
    delete best_;
    std::remove(model_.c_str());
    std::remove(dir_.c_str());
  }

  ORVEL::TaggerImpl* plain() { return plain_; }
  ORVEL::TaggerImpl* best() { return best_; }

 private:
  ORVEL::TaggerImpl* open(const std::string& options) {
    const std::string arg = "-m " + model_ + " " + options;
    ORVEL::Tagger* t = ORVEL::createTagger(arg.c_str());
    FUZZ_CHECK(t != nullptr);
    return static_cast<ORVEL::TaggerImpl*>(t);
  }

  std::string dir_;
  std::string model_;
  ORVEL::TaggerImpl* plain_ = nullptr;
  ORVEL::TaggerImpl* best_ = nullptr;
};

inline Taggers& taggers() {
  static Taggers t;
  return t;
}

inline std::vector<std::string> cut(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// "label/probability" with the label a decimal index.
inline double labelProb(const std::string& token, size_t* label) {
  const size_t slash = token.find('/');
  FUZZ_CHECK(slash != std::string::npos && slash > 0);
  char* end = nullptr;
  *label = std::strtoul(token.c_str(), &end, 10);
  FUZZ_CHECK(end == token.c_str() + slash);
  const double p = std::strtod(token.c_str() + slash + 1, &end);
  FUZZ_CHECK(*end == '\0');
  FUZZ_CHECK(p >= 0.0 && p <= 1.000001);
  return p;
}

inline double headProb(const std::string& text) {
  char* end = nullptr;
  const double p = std::strtod(text.c_str(), &end);
  FUZZ_CHECK(end != text.c_str() && *end == '\0');
  FUZZ_CHECK(p >= 0.0 && p <= 1.000001);
  return p;
}

// Checks the rows of a result text, lines[first ..], against the tagger's
// sentence; returns the labels printed.
inline std::vector<size_t> checkRows(const ORVEL::TaggerImpl& t,
                                     const std::vector<std::string>& lines,
                                     size_t first) {
  std::vector<size_t> labels;
  FUZZ_CHECK(lines.size() >= first + t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const std::vector<std::string> tokens = cut(lines[first + i], '\t');
    const size_t columns = t.columns(i);
    FUZZ_CHECK(tokens.size() == columns + 1 + kLabels);
    for (size_t k = 0; k < columns; ++k) FUZZ_CHECK(tokens[k] == t.x(i, k));
    size_t y = 0;
    const double py = labelProb(tokens[columns], &y);
    FUZZ_CHECK(y < kLabels);
    labels.push_back(y);
    double sum = 0.0;
    for (size_t j = 0; j < kLabels; ++j) {
      size_t label = 0;
      const double p = labelProb(tokens[columns + 1 + j], &label);
      FUZZ_CHECK(label == j);
      if (j == y) FUZZ_CHECK(p == py);
      sum += p;
    }
    FUZZ_CHECK(std::fabs(sum - 1.0) < 1e-4);
  }
  return labels;
}

// Plain text at level 2: "# prob", the rows, an empty line.
inline double checkPlain(const ORVEL::TaggerImpl& t, const std::string& text) {
  const std::vector<std::string> lines = cut(text, '\n');
  FUZZ_CHECK(lines.size() == t.size() + 3);
  FUZZ_CHECK(lines[0].compare(0, 2, "# ") == 0);
  const double p = headProb(lines[0].substr(2));
  const std::vector<size_t> labels = checkRows(t, lines, 1);
  for (size_t i = 0; i < t.size(); ++i) FUZZ_CHECK(labels[i] == t.y(i));
  FUZZ_CHECK(lines[t.size() + 1].empty() && lines[t.size() + 2].empty());
  return p;
}

// N-best text: up to 3 blocks of "# k prob", the rows, an empty line.
inline void checkBest(const ORVEL::TaggerImpl& t, const std::string& text,
                      double viterbi) {
  const std::vector<std::string> lines = cut(text, '\n');
  FUZZ_CHECK(lines.back().empty());
  const size_t block = t.size() + 2;
  const size_t blocks = (lines.size() - 1) / block;
  FUZZ_CHECK(blocks * block + 1 == lines.size());
  FUZZ_CHECK(blocks >= 1 && blocks <= 3);
  std::set<std::vector<size_t> > seen;
  double previous = 2.0;
  for (size_t b = 0; b < blocks; ++b) {
    const std::string& head = lines[b * block];
    const std::string expected = "# " + std::to_string(b) + " ";
    FUZZ_CHECK(head.compare(0, expected.size(), expected) == 0);
    const double p = headProb(head.substr(expected.size()));
    FUZZ_CHECK(p <= previous + 1e-6);
    if (b == 0) FUZZ_CHECK(std::fabs(p - viterbi) <= 2e-6);
    previous = p;
    FUZZ_CHECK(seen.insert(checkRows(t, lines, b * block + 1)).second);
    FUZZ_CHECK(lines[b * block + block - 1].empty());
  }
}

inline int run(const uint8_t* data, size_t size) {
  Taggers& all = taggers();
  ORVEL::TaggerImpl* plain = all.plain();
  ORVEL::TaggerImpl* best = all.best();
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream plain_in(text);
  std::istringstream best_in(text);
  size_t rounds = 0;
  while (plain_in.good()) {
    // Every round takes at least one line, so the loop ends.
    FUZZ_CHECK(++rounds <= size + 1);
    FUZZ_CHECK(best_in.good());
    const bool read = plain->readSentence(plain_in);
    FUZZ_CHECK(read == best->readSentence(best_in));
    if (!read) {
      FUZZ_CHECK(*plain->what() != '\0');
      continue;
    }
    FUZZ_CHECK(plain->size() == best->size());
    FUZZ_CHECK(plain->parse() && best->parse());
    if (plain->empty()) continue;
    const double viterbi = checkPlain(*plain, plain->toString());
    checkBest(*best, best->toString(), viterbi);
  }
  FUZZ_CHECK(!best_in.good());

  // Text forms on the first sentence: the string form, and the buffer form
  // into a heap buffer that is exactly as long as it is said to be.
  const char* whole = plain->parse(text.c_str(), size);
  const std::string first = whole ? whole : "";
  const size_t room = 1 + size % 97;
  std::vector<char> buffer(room, '\x5a');
  const char* cut_text = plain->parse(text.c_str(), size, buffer.data(), room);
  FUZZ_CHECK((cut_text != nullptr) == (whole != nullptr));
  // The stream form writes nothing for an empty sentence.
  if (cut_text && !plain->empty()) {
    const size_t n = first.size() < room ? first.size() : room;
    FUZZ_CHECK(std::memcmp(buffer.data(), first.data(), n) == 0);
  }
  return 0;
}

}  // namespace tagger
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_TAGGER_TARGET_H_
