#include "recogniser/splitter.h"

#include "recogniser/charset.h"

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

const char* nextField(const char* p, const char* end, const char** begin) {
  while (p != end && isBlank(*p)) ++p;
  *begin = p;
  while (p != end && !isBlank(*p)) ++p;
  return p;
}

void splitFields(const std::string& line, std::vector<std::string>* fields) {
  // Existing strings are assigned in place so that their buffers are reused
  // from line to line.
  size_t count = 0;
  const char* p = line.data();
  const char* end = p + line.size();
  for (;;) {
    const char* begin;
    p = nextField(p, end, &begin);
    if (begin == end) break;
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

namespace {

// The sentence cut shared by both encodings. `next(p, &token, &token_size)`
// takes the character at `p` (before the field's end) and returns its size
// in the field, pointing `token` at what the model sees for it.
template <typename NextCharacter>
void cutSentences(const std::string& field,
                  std::vector<std::vector<std::string> >* sentences,
                  int standard, NextCharacter next) {
  // One pass: a sentence is opened by the first character after a delimiter
  // (or at the start), so a trailing delimiter leaves no empty sentence.
  size_t count = 0;
  bool open = false;
  const char* p = field.data();
  const char* end = p + field.size();
  while (p != end) {
    const char* token;
    size_t token_size;
    const size_t size = next(p, &token, &token_size);
    if (!open) {
      if (count < sentences->size()) {
        (*sentences)[count].clear();
      } else {
        sentences->emplace_back();
      }
      ++count;
      open = true;
    }
    (*sentences)[count - 1].emplace_back(token, token_size);
    if (isDelimiter(token, token_size, standard)) open = false;
    p += size;
  }
  sentences->resize(count);
}

}  // namespace

void splitSentences(const std::string& field,
                    std::vector<std::vector<std::string> >* sentences,
                    int standard) {
  const char* end = field.data() + field.size();
  cutSentences(field, sentences, standard,
               [end](const char* p, const char** token, size_t* token_size) {
                 const size_t size =
                     (isLeadByte(static_cast<unsigned char>(*p)) && p + 1 != end)
                         ? 2 : 1;
                 *token = p;
                 *token_size = size;
                 return size;
               });
}

const char kUnknownToken[] = "\xFF";

size_t utf8BomLength(const char* data, size_t size) {
  return (size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' &&
          data[2] == '\xBF')
             ? 3 : 0;
}

size_t decodeUtf8(const char* p, const char* end, uint32_t* code_point) {
  const unsigned char lead = static_cast<unsigned char>(*p);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t size;
  uint32_t cp;
  // The least code point of each length, so that overlong forms fail.
  uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < size) return 0;
  for (size_t i = 1; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return size;
}

size_t splitSentencesUtf8(const std::string& field,
                          std::vector<std::vector<std::string> >* sentences,
                          std::vector<unsigned char>* lengths, int standard) {
  lengths->clear();
  size_t invalid = 0;
  const char* end = field.data() + field.size();
  char encoded[2];
  cutSentences(field, sentences, standard,
               [&](const char* p, const char** token, size_t* token_size) {
                 uint32_t cp;
                 size_t size = decodeUtf8(p, end, &cp);
                 size_t n = 0;
                 if (size == 0) {
                   size = 1;  // the byte alone, kept as it came
                   ++invalid;
                 } else {
                   n = encodeForStandard(cp, standard, encoded);
                 }
                 if (n == 0) {
                   *token = kUnknownToken;
                   *token_size = 1;
                 } else {
                   *token = encoded;
                   *token_size = n;
                 }
                 lengths->push_back(static_cast<unsigned char>(size));
                 return size;
               });
  return invalid;
}

bool isSentenceDelimiter(const std::string& character, int standard) {
  return isDelimiter(character.data(), character.size(), standard);
}

}  // namespace ORVEL
