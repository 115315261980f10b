#include "recogniser/text_recogniser.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "orvel/tagger.h"
#include "recogniser/recogniser.h"
#include "recogniser/splitter.h"

namespace ORVEL {
namespace {

// The token row of one character: its token and twelve constant columns
// that no feature reads. The token is taken up to a NUL byte, as the
// tagger reads rows as C strings.
const char* formatRow(const std::string& token, std::string* row) {
  static const char kColumns[] = " 1 1 1 1 1 1 1 1 1 1 1 1";
  const void* nul = std::memchr(token.data(), '\0', token.size());
  const size_t size =
      nul != nullptr
          ? static_cast<size_t>(static_cast<const char*>(nul) - token.data())
          : token.size();
  row->assign(token.data(), size);
  row->append(kColumns, sizeof(kColumns) - 1);
  return row->c_str();
}

// The row of character k of the sentence last built by `evidence`: the
// character and twelve columns, its first `columns` evidence columns
// followed by constant ones. A column cut to nothing at a NUL byte would
// shift the rest, so it reads "1".
const char* formatEvidenceRow(const std::string& token,
                              const EvidenceBuilder& evidence, size_t k,
                              size_t columns, std::string* row) {
  const auto upToNul = [](const std::string& text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul != nullptr
               ? static_cast<size_t>(static_cast<const char*>(nul) -
                                     text.data())
               : text.size();
  };
  row->assign(token.data(), upToNul(token));
  for (size_t c = 1; c <= 12; ++c) {
    row->push_back(' ');
    const size_t before = row->size();
    if (c <= columns) {
      const std::string& value = evidence.column(k, c);
      row->append(value.data(), upToNul(value));
    }
    if (row->size() == before) row->push_back('1');
  }
  return row->c_str();
}

// Characters of [p, end) as UTF-8 offsets count them.
size_t utf8Characters(const char* p, const char* end) {
  size_t count = 0;
  uint32_t cp;
  while (p != end) {
    const size_t size = decodeUtf8(p, end, &cp);
    p += size != 0 ? size : 1;
    ++count;
  }
  return count;
}

}  // namespace

size_t evidenceColumns(const Tagger& tagger) {
  const size_t xsize = tagger.xsize();
  return std::min(xsize > 0 ? xsize - 1 : 0, kEvidenceColumns);
}

bool loadModelDictionary(const Tagger& tagger, const std::string& model,
                         EntityDictionary* dictionary, std::string* why) {
  if (evidenceColumns(tagger) < kFirstMatchColumn) return true;
  return dictionary->load(model + ".dict", why);
}

TextRecogniser::TextRecogniser(Tagger* tagger, int standard,
                               TextEncoding encoding,
                               const EntityDictionary* dictionary)
    : tagger_(tagger),
      standard_(standard),
      encoding_(encoding),
      evidence_columns_(evidenceColumns(*tagger)),
      evidence_(standard, dictionary) {}

template <typename Visit, typename EndOfSentence>
bool TextRecogniser::label(const char* line, size_t size, Visit visit,
                           EndOfSentence end_of_sentence) {
  ++lines_;
  const bool utf8 = encoding_ == TextEncoding::kUtf8;
  const char* end = line + size;
  const char* p = line;
  size_t char_offset = 0;
  for (;;) {
    const char* begin;
    const char* field_end = nextField(p, end, &begin);
    if (begin == end) break;
    char_offset += static_cast<size_t>(begin - p);  // the blanks before it
    field_.assign(begin, static_cast<size_t>(field_end - begin));
    if (utf8) {
      const size_t invalid =
          splitSentencesUtf8(field_, &sentences_list_, &lengths_, standard_);
      if (invalid != 0) {
        invalid_bytes_ += static_cast<uint32_t>(invalid);
        if (first_invalid_line_ == 0) first_invalid_line_ = lines_;
      }
    } else {
      splitSentences(field_, &sentences_list_, standard_);
    }
    size_t byte_offset = static_cast<size_t>(begin - line);
    size_t character = 0;  // index into lengths_
    for (const std::vector<std::string>& sentence : sentences_list_) {
      ++sentences_;
      characters_ += static_cast<uint32_t>(sentence.size());
      tagger_->clear();
      if (evidence_columns_ == 0) {
        for (const std::string& token : sentence) {
          tagger_->add(formatRow(token, &row_));
        }
      } else {
        evidence_.build(sentence);
        for (size_t k = 0; k < sentence.size(); ++k) {
          tagger_->add(formatEvidenceRow(sentence[k], evidence_, k,
                                         evidence_columns_, &row_));
        }
      }
      if (!tagger_->parse()) return false;
      for (size_t k = 0; k < sentence.size(); ++k) {
        const size_t bytes = utf8 ? lengths_[character++] : sentence[k].size();
        visit(line + byte_offset, bytes, tagger_->y(k), byte_offset,
              char_offset);
        byte_offset += bytes;
        ++char_offset;
      }
      end_of_sentence();
    }
    p = field_end;
  }
  return true;
}

bool TextRecogniser::markupLine(const char* line, size_t size,
                                std::ostream& os) {
  return label(
      line, size,
      [&](const char* bytes, size_t n, size_t y, size_t, size_t) {
        writeMarkup(os, bytes, n, y, standard_);
      },
      [] {});
}

bool TextRecogniser::recogniseLine(const char* line, size_t size,
                                   std::ostream* markup,
                                   std::vector<RecognisedEntity>* entities,
                                   size_t byte_base, size_t char_base) {
  bool open = false;
  RecognisedEntity current;
  return label(
      line, size,
      [&](const char* bytes, size_t n, size_t y, size_t byte_offset,
          size_t char_offset) {
        if (markup != nullptr) writeMarkup(*markup, bytes, n, y, standard_);
        if (entities == nullptr) return;
        bool opens = false;
        const char* type = nullptr;
        if (!labelMarkup(y, standard_, &opens, &type)) return;
        if (opens) {
          open = true;
          current.begin = byte_base + byte_offset;
          current.char_begin = char_base + char_offset;
        }
        if (type != nullptr && open) {
          current.end = byte_base + byte_offset + n;
          current.char_end = char_base + char_offset + 1;
          current.type = type;
          entities->push_back(current);
          open = false;
        }
      },
      [&] { open = false; });
}

bool recogniseUtf8(Tagger* tagger, int standard, const char* text,
                   size_t size, Utf8Recognition* result,
                   const EntityDictionary* dictionary) {
  *result = Utf8Recognition();
  TextRecogniser recogniser(tagger, standard, TextEncoding::kUtf8,
                            dictionary);
  std::ostringstream markup;
  const char* end = text + size;
  const size_t bom = utf8BomLength(text, size);
  const char* p = text + bom;
  size_t char_base = bom != 0 ? 1 : 0;
  bool ok = true;
  while (p != end) {
    const char* lf = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* line_end = lf != nullptr ? lf : end;
    const char* next = lf != nullptr ? lf + 1 : end;
    size_t length = static_cast<size_t>(line_end - p);
    if (lf != nullptr && length != 0 && p[length - 1] == '\r') --length;
    if (!recogniser.recogniseLine(p, length, &markup, &result->entities,
                                  static_cast<size_t>(p - text), char_base)) {
      ok = false;
      break;
    }
    markup.put('\n');
    char_base += utf8Characters(p, next);
    p = next;
  }
  result->markup = markup.str();
  result->lines = recogniser.lines();
  result->sentences = recogniser.sentences();
  result->characters = recogniser.characters();
  result->invalid_bytes = recogniser.invalidBytes();
  result->first_invalid_line = recogniser.firstInvalidLine();
  return ok;
}

}  // namespace ORVEL
