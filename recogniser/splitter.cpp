#include "recogniser/splitter.h"

namespace ORVEL {
namespace {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

inline bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Double-byte punctuation that ends a sentence, per standard index.
const char kVelkaDelimiters[][3] = {
    "\xA1\x41",  // full-width comma
    "\xA1\x43",  // ideographic full stop
    "\xA1\x46",  // full-width semicolon
    "\xA1\x48",  // full-width question mark
    "\xA1\x49",  // full-width exclamation mark
};
const char kMsraDelimiters[][3] = {
    "\xA3\xBF",  // full-width question mark
    "\xA3\xA1",  // full-width exclamation mark
    "\xA3\xAC",  // full-width comma
    "\xA1\xA3",  // ideographic full stop
    "\xA3\xBB",  // full-width semicolon
};

bool isDelimiter(const char* c, size_t size, int standard) {
  if (size == 1) {
    return c[0] == '!' || c[0] == '?' || c[0] == ';' || c[0] == ',';
  }
  if (size != 2) return false;
  const char (*table)[3] = nullptr;
  size_t count = 0;
  if (standard == 0) {
    table = kVelkaDelimiters;
    count = sizeof(kVelkaDelimiters) / sizeof(kVelkaDelimiters[0]);
  } else if (standard == 1) {
    table = kMsraDelimiters;
    count = sizeof(kMsraDelimiters) / sizeof(kMsraDelimiters[0]);
  }
  for (size_t i = 0; i < count; ++i) {
    if (c[0] == table[i][0] && c[1] == table[i][1]) return true;
  }
  return false;
}

}  // namespace

void splitFields(const std::string& line, std::vector<std::string>* fields) {
  // Existing strings are assigned in place so that their buffers are reused
  // from line to line.
  size_t count = 0;
  const char* p = line.data();
  const char* end = p + line.size();
  while (p != end) {
    while (p != end && isBlank(*p)) ++p;
    if (p == end) break;
    const char* begin = p;
    while (p != end && !isBlank(*p)) ++p;
    const size_t size = static_cast<size_t>(p - begin);
    if (count < fields->size()) {
      (*fields)[count].assign(begin, size);
    } else {
      fields->emplace_back(begin, size);
    }
    ++count;
  }
  fields->resize(count);
}

void splitSentences(const std::string& field,
                    std::vector<std::vector<std::string> >* sentences,
                    int standard) {
  // One pass: a sentence is opened by the first character after a delimiter
  // (or at the start), so a trailing delimiter leaves no empty sentence.
  size_t count = 0;
  bool open = false;
  const char* p = field.data();
  const char* end = p + field.size();
  while (p != end) {
    size_t size = (isLeadByte(static_cast<unsigned char>(*p)) && p + 1 != end)
                      ? 2 : 1;
    if (!open) {
      if (count < sentences->size()) {
        (*sentences)[count].clear();
      } else {
        sentences->emplace_back();
      }
      ++count;
      open = true;
    }
    (*sentences)[count - 1].emplace_back(p, size);
    if (isDelimiter(p, size, standard)) open = false;
    p += size;
  }
  sentences->resize(count);
}

bool isSentenceDelimiter(const std::string& character, int standard) {
  return isDelimiter(character.data(), character.size(), standard);
}

}  // namespace ORVEL
