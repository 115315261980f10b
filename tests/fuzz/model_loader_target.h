// Fuzz target: the decoder's model loading on arbitrary model bytes, then a
// few lookups and a parse, in both layouts it reads.
//
// The first input byte chooses; the rest is the payload. With bit 2 set
// the payload is a whole file in the trainer's self-describing layout,
// which must either be refused with a reason or open into a model whose
// labels, columns and weights are what it declares.
//
// Otherwise it is the decoder's packed layout. A packed model has a fixed
// size per standard (11 or 19 MB), far more than a fuzz input, so the
// target keeps one zero-filled model file per standard and lays the
// payload over the start of the trie block (and, with bit 1, of the weight
// block too), putting the zeros back afterwards; bit 0 is the standard.
// Whatever the bytes, that model must open (its size is right).
//
// In both layouts every id a lookup returns must own a block of weights
// inside the model, and a parse must give labels in range and finite
// costs.
#ifndef ORVEL_TESTS_FUZZ_MODEL_LOADER_TARGET_H_
#define ORVEL_TESTS_FUZZ_MODEL_LOADER_TARGET_H_

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "features/feature_index.h"
#include "fuzz/fuzz_check.h"
#include "orvel/tagger.h"
#include "tagger/tagger_impl.h"

namespace orvel_fuzz {
namespace model_loader {

const size_t kMaxPayload = 1 << 16;

class ModelFiles {
 public:
  ModelFiles() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/orvel-fuzz-model-XXXXXX";
    FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
    dir_ = pattern;
    for (int s = 0; s < 2; ++s) {
      const ORVEL::StandardGeometry& g = ORVEL::kStandardGeometry[s];
      path_[s] = dir_ + (s == 1 ? "/model-msra3ne" : "/model-velka3ne");
      fd_[s] = ::open(path_[s].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      FUZZ_CHECK(fd_[s] >= 0);
      // A sparse file: the zeros cost no disk.
      FUZZ_CHECK(::ftruncate(fd_[s], static_cast<off_t>(
                                         g.trie_bytes + 4 * size_t{g.maxid})) == 0);
    }
  }
  ~ModelFiles() {
    for (int s = 0; s < 2; ++s) {
      ::close(fd_[s]);
      ::unlink(path_[s].c_str());
    }
    ::unlink(trainedPath().c_str());
    ::rmdir(dir_.c_str());
  }

  const std::string& path(int s) const { return path_[s]; }
  std::string trainedPath() const { return dir_ + "/model"; }

  void writeTrained(const uint8_t* data, size_t size) {
    const int fd = ::open(trainedPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                          0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
  }

  void put(int s, size_t offset, const uint8_t* data, size_t size) {
    FUZZ_CHECK(::pwrite(fd_[s], data, size, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(size));
  }
  void zero(int s, size_t offset, size_t size) {
    static const std::vector<uint8_t> zeros(kMaxPayload, 0);
    put(s, offset, zeros.data(), size);
  }

 private:
  std::string dir_;
  std::string path_[2];
  int fd_[2] = {-1, -1};
};

inline ModelFiles& modelFiles() {
  static ModelFiles files;
  return files;
}

inline void checkLookup(ORVEL::FeatureIndex* index, const std::string& key) {
  const int id = index->featureId(key.c_str());
  if (id == -1) return;
  FUZZ_CHECK(id >= 0);
  const size_t L = index->ysize();
  const size_t block = key[0] == 'U' ? L : L * L;
  FUZZ_CHECK(static_cast<size_t>(id) + block <= index->size());
}

inline void checkParse(ORVEL::TaggerImpl* tagger,
                       const std::vector<std::string>& rows) {
  tagger->clear();
  for (const std::string& row : rows) FUZZ_CHECK(tagger->add(row.c_str()));
  FUZZ_CHECK(tagger->parse());
  FUZZ_CHECK(tagger->size() == rows.size());
  for (size_t i = 0; i < tagger->size(); ++i) {
    FUZZ_CHECK(tagger->y(i) < tagger->ysize());
    for (size_t j = 0; j < tagger->ysize(); ++j)
      FUZZ_CHECK(std::isfinite(tagger->emission_cost(i, j)));
  }
  if (!rows.empty()) {
    FUZZ_CHECK(std::isfinite(tagger->cost()));
    FUZZ_CHECK(!std::isnan(tagger->Z()));
  }
}

// Lookups of a few keys of the fixed feature sets, and of the payload's
// own NUL-separated pieces, so that keys the trie holds are reachable.
inline void checkLookups(ORVEL::TaggerImpl* tagger, const char* text,
                         size_t n) {
  ORVEL::FeatureIndex* index = tagger->feature_index();
  const char* fixed[] = {"B", "U00:_B-1", "U02:a", "U05:_B+1/_B+2"};
  for (const char* key : fixed) checkLookup(index, key);
  size_t start = 0;
  for (size_t i = 0, pieces = 0; i <= n && pieces < 8; ++i) {
    if (i == n || text[i] == '\0') {
      if (i > start) {
        checkLookup(index, std::string(text + start, i - start));
        ++pieces;
      }
      start = i + 1;
    }
  }
}

// Rows of the payload's last characters, one per row and repeated over
// the model's columns.
inline std::vector<std::string> rowsOf(const char* text, size_t n,
                                       size_t columns) {
  std::vector<std::string> rows;
  for (size_t i = n; i-- > 0 && rows.size() < 6;) {
    const char c = text[i];
    if (c == '\0' || c == ' ' || c == '\t') continue;
    std::string row(1, c);
    for (size_t k = 1; k < columns; ++k) row += std::string(" ") + c;
    rows.push_back(row);
  }
  return rows;
}

// Parsed with the marginals as well; then again, shorter, so that the
// rewound pools are reused.
inline void checkParses(ORVEL::TaggerImpl* tagger,
                        std::vector<std::string> rows) {
  tagger->set_vlevel(1);
  checkParse(tagger, rows);
  rows.resize(rows.size() / 2);
  checkParse(tagger, rows);
}

inline void runTrained(const uint8_t* payload, size_t n) {
  ModelFiles& files = modelFiles();
  files.writeTrained(payload, n);
  const std::string options = "-m " + files.trainedPath();
  ORVEL::Tagger* created = ORVEL::createTagger(options.c_str());
  if (!created) {
    FUZZ_CHECK(*ORVEL::getTaggerError() != '\0');
    return;
  }
  ORVEL::TaggerImpl* tagger = static_cast<ORVEL::TaggerImpl*>(created);
  // The header's sizes, read again here, must be what was opened.
  uint32_t maxid = 0, xsize = 0, label_bytes = 0;
  FUZZ_CHECK(n >= 32);
  std::memcpy(&maxid, payload + 16, 4);
  std::memcpy(&xsize, payload + 20, 4);
  std::memcpy(&label_bytes, payload + 28, 4);
  FUZZ_CHECK(tagger->dsize() == maxid);
  FUZZ_CHECK(tagger->xsize() == xsize);
  // The labels are the NUL-ended names filling the label block.
  FUZZ_CHECK(label_bytes <= n - 32);
  std::vector<std::string> names;
  for (size_t p = 32, start = 32; p < 32 + size_t{label_bytes}; ++p) {
    if (payload[p] != 0) continue;
    names.emplace_back(reinterpret_cast<const char*>(payload) + start,
                       p - start);
    start = p + 1;
  }
  FUZZ_CHECK(tagger->ysize() == names.size());
  for (size_t y = 0; y < names.size(); ++y) {
    FUZZ_CHECK(tagger->yname(y) != nullptr);
    FUZZ_CHECK(names[y] == tagger->yname(y));
  }
  const char* text = reinterpret_cast<const char*>(payload);
  checkLookups(tagger, text, n);
  // The lattice grows with the square of the label count, and a row needs
  // every column: parse only models of a size a sentence can meet.
  if (tagger->ysize() <= 256 && tagger->xsize() <= 16)
    checkParses(tagger, rowsOf(text, n, tagger->xsize()));
  delete created;
}

inline int run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 4) {
    runTrained(data + 1, std::min(size - 1, kMaxPayload));
    return 0;
  }
  const int standard = data[0] & 1;
  const bool weights_too = (data[0] & 2) != 0;
  const uint8_t* payload = data + 1;
  const size_t n = std::min(size - 1, kMaxPayload);
  const ORVEL::StandardGeometry& g = ORVEL::kStandardGeometry[standard];

  ModelFiles& files = modelFiles();
  files.put(standard, 0, payload, n);
  if (weights_too) files.put(standard, g.trie_bytes, payload, n);

  const std::string options = "-m " + files.path(standard);
  ORVEL::Tagger* created = ORVEL::createTagger(options.c_str());
  // The file's first word: the payload over zeros.
  unsigned char word[4] = {0, 0, 0, 0};
  std::memcpy(word, payload, std::min<size_t>(n, 4));
  int32_t first = 0;
  std::memcpy(&first, word, 4);
  if (created) {
    ORVEL::TaggerImpl* tagger = static_cast<ORVEL::TaggerImpl*>(created);
    FUZZ_CHECK(tagger->ysize() == g.labels);
    FUZZ_CHECK(tagger->xsize() == 1);
    FUZZ_CHECK(tagger->dsize() == g.maxid);
    const char* text = reinterpret_cast<const char*>(payload);
    checkLookups(tagger, text, n);
    checkParses(tagger, rowsOf(text, n, 1));
    delete created;
  } else {
    // Only a file that starts like the trainer's layout may be refused:
    // it is then read as one, and its header does not hold.
    FUZZ_CHECK(first == 100);
    FUZZ_CHECK(*ORVEL::getTaggerError() != '\0');
  }

  files.zero(standard, 0, n);
  if (weights_too) files.zero(standard, g.trie_bytes, n);
  return 0;
}

}  // namespace model_loader
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_MODEL_LOADER_TARGET_H_
