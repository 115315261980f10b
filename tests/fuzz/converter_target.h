// Fuzz target: the trainer's conversion of a text model into a binary one,
// on arbitrary text.
//
// A conversion either fails with a reason and leaves nothing behind, or
// writes a binary model that holds together: the header's sizes add up to
// the file's, the label block and the template block are what the index
// read, every feature string of the dictionary finds its id in the
// written trie, and the decoder opens the file with the same geometry.
// Converted again with pruning it gives such a model too, no larger.
#ifndef ORVEL_TESTS_FUZZ_CONVERTER_TARGET_H_
#define ORVEL_TESTS_FUZZ_CONVERTER_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "features/darts.h"
#include "features/encoder_feature_index.h"
#include "features/feature_index.h"
#include "fuzz/fuzz_check.h"
#include "helpers/packed_model.h"

namespace orvel_fuzz {
namespace converter {

class Files {
 public:
  Files() {
    dir_ = ORVEL::testing::makeTempDir("fuzz-convert");
    FUZZ_CHECK(!dir_.empty());
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string text() const { return dir_ + "/model.txt"; }
  std::string binary() const { return dir_ + "/model"; }
  // Names in the directory besides the text model.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename() != "model.txt")
        names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string dir_;
};

inline Files& files() {
  static Files f;
  return f;
}

inline void checkBinary(const ORVEL::EncoderFeatureIndex& index,
                        const std::string& name) {
  const std::string bytes = ORVEL::testing::readFile(name);
  FUZZ_CHECK(bytes.size() >= 36);
  FUZZ_CHECK(at<int32_t>(bytes, 0) == 100);
  FUZZ_CHECK(at<int32_t>(bytes, 4) == 0);
  FUZZ_CHECK(at<double>(bytes, 8) == 1.0);
  const uint32_t maxid = at<uint32_t>(bytes, 16);
  const uint32_t xsize = at<uint32_t>(bytes, 20);
  const uint32_t trie_bytes = at<uint32_t>(bytes, 24);
  const uint32_t label_bytes = at<uint32_t>(bytes, 28);
  FUZZ_CHECK(maxid == index.size());
  FUZZ_CHECK(xsize == index.xsize());
  FUZZ_CHECK(label_bytes <= bytes.size() - 36);
  const uint32_t template_bytes = at<uint32_t>(bytes, 32 + label_bytes);
  FUZZ_CHECK((label_bytes + template_bytes) % 4 == 0);
  FUZZ_CHECK(trie_bytes % 8 == 0);
  const size_t trie_at = 36 + size_t{label_bytes} + template_bytes;
  FUZZ_CHECK(trie_at + trie_bytes + 4 * size_t{maxid} == bytes.size());

  std::string labels;
  for (size_t y = 0; y < index.ysize(); ++y)
    labels += std::string(index.yname(y)) + '\0';
  FUZZ_CHECK(bytes.compare(32, label_bytes, labels) == 0);
  std::string templates;
  for (const std::string& t : index.unigram_templates()) templates += t + '\0';
  for (const std::string& t : index.bigram_templates()) templates += t + '\0';
  FUZZ_CHECK(templates.size() <= template_bytes);
  FUZZ_CHECK(bytes.compare(36 + label_bytes, templates.size(), templates) == 0);

  // The written trie, searched in place (copied for alignment).
  std::vector<ORVEL::DoubleArray::Unit> units(trie_bytes / 8);
  if (!units.empty())
    std::memcpy(units.data(), bytes.data() + trie_at, trie_bytes);
  ORVEL::DoubleArray da;
  da.set_array(units.data(), units.size());
  for (const auto& entry : index.dictionary())
    FUZZ_CHECK(da.exactMatchSearch(entry.first.c_str()) == entry.second.first);
}

// The decoder must take what the converter wrote, or refuse it with a
// reason; opened, it has the declared geometry.
inline void checkDecoderOpens(const ORVEL::EncoderFeatureIndex& index,
                              const std::string& name) {
  ORVEL::DecoderFeatureIndex decoder;
  if (!decoder.open(name.c_str(), nullptr)) {
    FUZZ_CHECK(*decoder.what() != '\0');
    return;
  }
  FUZZ_CHECK(decoder.size() == index.size());
  FUZZ_CHECK(decoder.xsize() == index.xsize());
  FUZZ_CHECK(decoder.ysize() == index.ysize());
  for (const auto& entry : index.dictionary()) {
    const int id = decoder.featureId(entry.first.c_str());
    FUZZ_CHECK(id == -1 || id == entry.second.first);
  }
}

inline int run(const uint8_t* data, size_t size) {
  Files& f = files();
  ORVEL::testing::writeFile(
      f.text(), std::string(reinterpret_cast<const char*>(data), size));
  std::remove(f.binary().c_str());

  ORVEL::EncoderFeatureIndex index;
  const bool ok = index.convert(f.text().c_str(), f.binary().c_str());
  const std::vector<std::string> others = f.others();
  if (!ok) {
    FUZZ_CHECK(*index.what() != '\0');
    // Nothing written, no temporary file left.
    FUZZ_CHECK(others.empty());
    return 0;
  }
  FUZZ_CHECK(others.size() == 1 && others[0] == "model");
  checkBinary(index, f.binary());
  checkDecoderOpens(index, f.binary());

  // Pruned, the same text converts too, into a model no larger.
  ORVEL::EncoderFeatureIndex pruned;
  const std::string name = f.binary() + ".pruned";
  FUZZ_CHECK(pruned.convert(f.text().c_str(), name.c_str(), true));
  FUZZ_CHECK(pruned.size() <= index.size());
  FUZZ_CHECK(pruned.dictionary().size() <= index.dictionary().size());
  checkBinary(pruned, name);
  checkDecoderOpens(pruned, name);
  std::remove(name.c_str());
  return 0;
}

}  // namespace converter
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_CONVERTER_TARGET_H_
