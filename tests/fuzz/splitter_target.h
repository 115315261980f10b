// Fuzz target: the recogniser's reading and cutting of input text on
// arbitrary bytes, under both standards.
//
// The bytes are read as a file by the line reader, and every line is cut
// into fields and every field into sentences of characters. Each step is
// checked against what it must keep: nothing is lost or invented, no piece
// is empty, characters are one byte or a lead byte and its follower, and
// only the last character of a sentence may be a delimiter. The lists are
// kept from one input to the next, as the run loop keeps them.
#ifndef ORVEL_TESTS_FUZZ_SPLITTER_TARGET_H_
#define ORVEL_TESTS_FUZZ_SPLITTER_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "recogniser/line_reader.h"
#include "recogniser/splitter.h"

namespace orvel_fuzz {
namespace splitter {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isLead(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x81 && u <= 0xFE;
}

// The lines a reader must give: cut at LF, one CR before each LF dropped,
// nothing after a final LF.
inline std::vector<std::string> expectedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

inline std::vector<std::string> readLines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::FILE* file =
      fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  FUZZ_CHECK(file != nullptr);
  ORVEL::LineReader reader(file);
  std::string line;
  while (reader.next(&line)) lines.push_back(line);
  FUZZ_CHECK(!reader.failed());
  FUZZ_CHECK(!reader.next(&line));
  std::fclose(file);
  return lines;
}

inline void checkFields(const std::string& line,
                        const std::vector<std::string>& fields) {
  std::string joined;
  for (const std::string& f : fields) {
    FUZZ_CHECK(!f.empty());
    for (char c : f) FUZZ_CHECK(!isBlank(c));
    joined += f;
  }
  std::string solid;
  size_t runs = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (isBlank(line[i])) continue;
    solid += line[i];
    if (i == 0 || isBlank(line[i - 1])) ++runs;
  }
  FUZZ_CHECK(joined == solid);
  FUZZ_CHECK(fields.size() == runs);
}

inline void checkSentences(
    const std::string& field,
    const std::vector<std::vector<std::string> >& sentences, int standard) {
  std::string joined;
  for (size_t s = 0; s < sentences.size(); ++s) {
    const std::vector<std::string>& sentence = sentences[s];
    FUZZ_CHECK(!sentence.empty());
    for (size_t k = 0; k < sentence.size(); ++k) {
      const std::string& c = sentence[k];
      FUZZ_CHECK(c.size() == 1 || c.size() == 2);
      if (c.size() == 2) FUZZ_CHECK(isLead(c[0]));
      joined += c;
      // A lone lead byte only at the very end of the field.
      if (c.size() == 1 && isLead(c[0]))
        FUZZ_CHECK(joined.size() == field.size());
      const bool delimiter = ORVEL::isSentenceDelimiter(c, standard);
      const bool last = k + 1 == sentence.size();
      if (!last) FUZZ_CHECK(!delimiter);
      if (last && s + 1 < sentences.size()) FUZZ_CHECK(delimiter);
      if (c.size() == 1) {
        const bool punctuation =
            c[0] == '!' || c[0] == '?' || c[0] == ';' || c[0] == ',';
        FUZZ_CHECK(delimiter == punctuation);
      }
      // The double-byte delimiters of one standard are not the other's.
      if (c.size() == 2 && delimiter)
        FUZZ_CHECK(!ORVEL::isSentenceDelimiter(c, 1 - standard));
    }
  }
  FUZZ_CHECK(joined == field);
}

inline int run(const uint8_t* data, size_t size) {
  static std::vector<std::string> fields;
  static std::vector<std::vector<std::string> > sentences;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> lines = readLines(text);
  FUZZ_CHECK(lines == expectedLines(text));

  for (const std::string& line : lines) {
    ORVEL::splitFields(line, &fields);
    checkFields(line, fields);
    for (const std::string& field : fields) {
      for (int standard = 0; standard < 2; ++standard) {
        ORVEL::splitSentences(field, &sentences, standard);
        checkSentences(field, sentences, standard);
      }
    }
  }
  // The whole input as one line too, so that line feeds and the bytes
  // around them reach the splitters.
  ORVEL::splitFields(text, &fields);
  checkFields(text, fields);
  for (int standard = 0; standard < 2; ++standard) {
    ORVEL::splitSentences(text, &sentences, standard);
    checkSentences(text, sentences, standard);
  }
  return 0;
}

}  // namespace splitter
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_SPLITTER_TARGET_H_
