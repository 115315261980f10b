// Fuzz target: the readers of the files beside a recogniser's model, the
// dictionary (with its encoding check) and the cluster table, on
// arbitrary bytes.
//
// The first input byte chooses: bit 0 the cluster table instead of the
// dictionary, bit 1 the msra standard (GBK) instead of velka (Big5); the
// rest is the file. Either the file is refused with a reason that names
// it, or it reads into a table whose answers are what a model's rows may
// hold: every character of the text gets evidence columns of the allowed
// letters, and every cluster text is a prefix of 0 and 1 no longer than a
// path may be, or the unknown path.
#ifndef ORVEL_TESTS_FUZZ_SIDE_FILES_TARGET_H_
#define ORVEL_TESTS_FUZZ_SIDE_FILES_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "features/clusters.h"
#include "features/evidence.h"
#include "fuzz/fuzz_check.h"
#include "recogniser/side_files.h"

namespace orvel_fuzz {
namespace side_files {

const char kName[] = "MODEL.side";

// The recogniser's characters of `text`: a lead byte from 0x81 to 0xfe
// takes the byte after it.
inline std::vector<std::string> charactersOf(const std::string& text) {
  std::vector<std::string> characters;
  for (size_t k = 0; k < text.size() && characters.size() < 64;) {
    const unsigned char b = static_cast<unsigned char>(text[k]);
    const size_t n = b >= 0x81 && b <= 0xfe && k + 1 < text.size() ? 2 : 1;
    characters.push_back(text.substr(k, n));
    k += n;
  }
  return characters;
}

inline void checkReason(const std::string& why) {
  FUZZ_CHECK(why.compare(0, std::strlen(kName), kName) == 0);
}

inline void checkClusterText(const ORVEL::ClusterTable& table, uint32_t cluster) {
  for (size_t c = 0; c < ORVEL::kClusterColumns; ++c) {
    size_t length = 0;
    const char* text = table.text(cluster, c, &length);
    FUZZ_CHECK(text[length] == '\0');
    if (cluster == 0) {
      FUZZ_CHECK(std::string(text, length) == ORVEL::kUnknownClusterPath);
      continue;
    }
    FUZZ_CHECK(length >= 1 && length <= ORVEL::ClusterTable::kMaxPathBits);
    const size_t bits = ORVEL::kClusterPrefixBits[c];
    FUZZ_CHECK(bits == 0 || length <= bits);
    for (size_t b = 0; b < length; ++b) FUZZ_CHECK(text[b] == '0' || text[b] == '1');
  }
}

inline int run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool clusters = (data[0] & 1) != 0;
  const int standard = (data[0] & 2) != 0 ? 1 : 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  const std::vector<std::string> characters = charactersOf(text);
  if (clusters) {
    ORVEL::ClusterTable table;
    if (!table.parse(text.data(), text.size(), kName, &why)) {
      checkReason(why);
      FUZZ_CHECK(table.size() == 0);
      return 0;
    }
    FUZZ_CHECK(table.size() <= text.size());
    for (const std::string& c : characters)
      checkClusterText(table, table.clusterOf(ORVEL::characterCode(c)));
    checkClusterText(table, 0);
    // The rows of a sentence of the text's characters read the table.
    ORVEL::EvidenceBuilder evidence(standard, nullptr, &table);
    evidence.build(characters);
    for (size_t k = 0; k < characters.size(); ++k)
      for (size_t c = ORVEL::kFirstClusterColumn; c <= ORVEL::kAllEvidenceColumns; ++c)
        FUZZ_CHECK(!evidence.column(k, c).empty());
    return 0;
  }
  if (!ORVEL::checkDictionaryEncoding(kName, text, standard, &why)) checkReason(why);
  ORVEL::EntityDictionary dictionary;
  dictionary.foldWidthOf(standard);
  why.clear();
  if (!dictionary.parse(text.data(), text.size(), kName, &why)) {
    checkReason(why);
    return 0;
  }
  FUZZ_CHECK(dictionary.size() <= text.size());
  // The text's own characters as a sentence: every evidence column is one
  // of its letters.
  ORVEL::EvidenceBuilder evidence(standard, &dictionary);
  evidence.build(characters);
  for (size_t k = 0; k < characters.size(); ++k) {
    const std::string cls = evidence.column(k, ORVEL::kClassColumn);
    FUZZ_CHECK(cls.size() == 1 && std::strchr("DLNPC", cls[0]) != nullptr);
    for (size_t c = ORVEL::kFirstMatchColumn; c < ORVEL::kWordStartColumn; ++c) {
      const std::string m = evidence.column(k, c);
      FUZZ_CHECK(m.size() == 1 && m[0] >= '0' && m[0] <= '7');
    }
    for (size_t c : {ORVEL::kWordStartColumn, ORVEL::kWordEndColumn}) {
      const std::string w = evidence.column(k, c);
      FUZZ_CHECK(w.size() == 1 && (w[0] == '0' || (w[0] >= '2' && w[0] <= ORVEL::kMaxWordDigit)));
    }
    const std::string s = evidence.column(k, ORVEL::kSurnameColumn);
    FUZZ_CHECK(s == "0" || s == "1");
  }
  return 0;
}

}  // namespace side_files
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_SIDE_FILES_TARGET_H_
