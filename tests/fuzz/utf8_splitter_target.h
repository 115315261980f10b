// Fuzz target: the recogniser's cutting of UTF-8 text on arbitrary bytes,
// under both standards.
//
// Every line (as the line reader gives them) is cut into fields, and every
// field into sentences of UTF-8 characters. Checked: the characters' byte
// lengths cover the field exactly; a character is a well-formed sequence
// by the table of well-formed UTF-8 byte sequences (written here apart
// from the decoder) or a single byte that begins none, and the stray bytes
// are counted; each token is the character's code in the standard's
// encoding or the unknown token; no sentence is empty and only its last
// character may end it; and where every character has a code, the tokens
// cut exactly as the standard's own text cuts.
#ifndef ORVEL_TESTS_FUZZ_UTF8_SPLITTER_TARGET_H_
#define ORVEL_TESTS_FUZZ_UTF8_SPLITTER_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/splitter_target.h"
#include "recogniser/charset.h"
#include "recogniser/splitter.h"

namespace orvel_fuzz {
namespace utf8_splitter {

inline bool in(unsigned char c, unsigned lo, unsigned hi) {
  return c >= lo && c <= hi;
}

// Length of the well-formed sequence at s[i], 0 for none: the ranges of
// the Unicode standard's table of well-formed UTF-8 byte sequences.
inline size_t wellFormed(const std::string& s, size_t i) {
  const size_t left = s.size() - i;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c <= 0x7F) return 1;
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(b(1), 0x80, 0xBF) ? 2 : 0;
  unsigned lo = 0x80, hi = 0xBF;
  size_t n;
  if (c == 0xE0) lo = 0xA0, n = 3;
  else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) n = 3;
  else if (c == 0xED) hi = 0x9F, n = 3;
  else if (c == 0xF0) lo = 0x90, n = 4;
  else if (in(c, 0xF1, 0xF3)) n = 4;
  else if (c == 0xF4) hi = 0x8F, n = 4;
  else return 0;
  if (left < n || !in(b(1), lo, hi)) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!in(b(k), 0x80, 0xBF)) return 0;
  }
  return n;
}

inline uint32_t codePoint(const std::string& s, size_t i, size_t n) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return cp;
}

inline void checkField(const std::string& field, int standard) {
  static std::vector<std::vector<std::string> > sentences;
  static std::vector<unsigned char> lengths;
  static std::vector<std::vector<std::string> > native;
  const size_t invalid =
      ORVEL::splitSentencesUtf8(field, &sentences, &lengths, standard);

  size_t at = 0;       // byte offset in the field
  size_t k = 0;        // character index
  size_t stray = 0;
  bool all_coded = true;
  std::string tokens;  // the field as the standard's own text
  for (size_t s = 0; s < sentences.size(); ++s) {
    FUZZ_CHECK(!sentences[s].empty());
    for (size_t j = 0; j < sentences[s].size(); ++j, ++k) {
      FUZZ_CHECK(k < lengths.size());
      const size_t n = lengths[k];
      FUZZ_CHECK(n >= 1 && n <= 4 && at + n <= field.size());
      const size_t expected = wellFormed(field, at);
      const std::string& token = sentences[s][j];
      if (expected == 0) {
        FUZZ_CHECK(n == 1);
        FUZZ_CHECK(token == ORVEL::kUnknownToken);
        ++stray;
        all_coded = false;
      } else {
        FUZZ_CHECK(n == expected);
        char code[2];
        const size_t size =
            ORVEL::encodeForStandard(codePoint(field, at, n), standard, code);
        if (size == 0) {
          FUZZ_CHECK(token == ORVEL::kUnknownToken);
          all_coded = false;
        } else {
          FUZZ_CHECK(token == std::string(code, size));
        }
      }
      const bool delimiter = ORVEL::isSentenceDelimiter(token, standard);
      const bool last = j + 1 == sentences[s].size();
      if (!last) FUZZ_CHECK(!delimiter);
      if (last && s + 1 < sentences.size()) FUZZ_CHECK(delimiter);
      tokens += token;
      at += n;
    }
  }
  FUZZ_CHECK(k == lengths.size());
  FUZZ_CHECK(at == field.size());
  FUZZ_CHECK(stray == invalid);
  if (all_coded) {
    ORVEL::splitSentences(tokens, &native, standard);
    FUZZ_CHECK(native == sentences);
  }
}

inline int run(const uint8_t* data, size_t size) {
  static std::vector<std::string> fields;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : splitter::readLines(text)) {
    ORVEL::splitFields(line, &fields);
    for (const std::string& field : fields) {
      for (int standard = 0; standard < 2; ++standard) {
        checkField(field, standard);
      }
    }
  }
  // The whole input as one field, line feeds and blanks included.
  for (int standard = 0; standard < 2; ++standard) checkField(text, standard);
  return 0;
}

}  // namespace utf8_splitter
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_UTF8_SPLITTER_TARGET_H_
