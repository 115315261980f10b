#include "recogniser/text_recogniser.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "features/feature_index.h"
#include "orvel/tagger.h"
#include "recogniser/cascade.h"
#include "recogniser/recogniser.h"
#include "recogniser/side_files.h"
#include "recogniser/splitter.h"
#include "tagger/tagger_internal.h"

namespace ORVEL {
namespace {

// Bytes of a text up to its first NUL byte: the tagger reads rows as C
// strings. The texts are a character or two long.
size_t upToNul(const char* text, size_t size) {
  for (size_t b = 0; b < size; ++b)
    if (text[b] == '\0') return b;
  return size;
}

// Columns of a row: the character and twelve more; a model trained with
// the cluster columns gets all of its evidence, one more.
const size_t kRowColumns = 13;
const size_t kClusterRowColumns = 1 + kAllEvidenceColumns;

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
  return std::min(xsize > 0 ? xsize - 1 : 0, kAllEvidenceColumns);
}

size_t evidenceColumnsRead(const Tagger& tagger) {
  const size_t columns = evidenceColumns(tagger);
  const FeatureIndex* index = featureIndexOf(tagger);
  if (index == nullptr) return columns;
  return std::min(columns, index->columnsRead() - 1);
}

bool readsModelDictionary(const Tagger& tagger) {
  return evidenceColumns(tagger) >= kFirstMatchColumn;
}

namespace {

// Whether the model's features read one of columns first to last.
bool readsAnyColumn(const Tagger& tagger, size_t first, size_t last) {
  const FeatureIndex* index = featureIndexOf(tagger);
  if (index == nullptr) return evidenceColumnsRead(tagger) >= first;
  for (size_t c = first; c <= last; ++c)
    if (index->readsColumn(c)) return true;
  return false;
}

}  // namespace

bool readsDictionaryColumns(const Tagger& tagger) {
  return readsAnyColumn(tagger, kFirstMatchColumn, kSurnameColumn);
}

bool readsClusterColumns(const Tagger& tagger) {
  return evidenceColumnsRead(tagger) >= kFirstClusterColumn;
}

bool loadDictionaryOf(const std::string& model, int standard,
                      EntityDictionary* dictionary, std::string* why,
                      const SideManifest* manifest) {
  const std::string path = model + sideSuffix(kSideDictionary);
  std::string bytes;
  if (!readSideFile(model, kSideDictionary, manifest ? *manifest : SideManifest(),
                    &bytes, why) ||
      !checkDictionaryEncoding(path, bytes, standard, why))
    return false;
  dictionary->foldWidthOf(standard);
  return dictionary->parse(bytes.data(), bytes.size(), path, why);
}

bool checkDictionaryHeld(const Tagger& tagger, const std::string& model,
                         const EntityDictionary& dictionary, std::string* why) {
  if (dictionary.size() != 0 || !readsDictionaryColumns(tagger)) return true;
  *why = model + sideSuffix(kSideDictionary) +
         ": the dictionary holds no word, and the model reads its columns";
  return false;
}

bool loadModelDictionary(const Tagger& tagger, const std::string& model,
                         int standard, EntityDictionary* dictionary,
                         std::string* why, const SideManifest* manifest) {
  if (!readsModelDictionary(tagger)) return true;
  return loadDictionaryOf(model, standard, dictionary, why, manifest) &&
         checkDictionaryHeld(tagger, model, *dictionary, why);
}

bool loadModelClusters(const Tagger& tagger, const std::string& model,
                       ClusterTable* clusters, std::string* why,
                       const SideManifest* manifest) {
  if (!readsClusterColumns(tagger)) return true;
  const std::string path = model + sideSuffix(kSideClusters);
  std::string bytes;
  if (!readSideFile(model, kSideClusters, manifest ? *manifest : SideManifest(),
                    &bytes, why))
    return false;
  ClusterTable table;
  if (!table.parse(bytes.data(), bytes.size(), path, why)) return false;
  if (table.size() == 0) {
    *why = path + ": the table holds no character, and the model reads its columns";
    return false;
  }
  *clusters = std::move(table);
  return true;
}

TextRecogniser::TextRecogniser(Tagger* tagger, int standard,
                               TextEncoding encoding,
                               const EntityDictionary* dictionary,
                               Tagger* cascade, const ClusterTable* clusters)
    : tagger_(tagger),
      cascade_(cascade),
      reads_cascade_(readsCascadeColumn(*tagger)),
      row_input_(tagger),
      standard_(standard),
      encoding_(encoding),
      evidence_columns_(evidenceColumns(*tagger)),
      evidence_read_(evidenceColumnsRead(*tagger)),
      row_columns_(evidence_columns_ + 1 > kRowColumns ? kClusterRowColumns
                                                       : kRowColumns),
      evidence_(standard, dictionary, clusters) {
  // A model that does not read the cascade column gets the rows it got
  // before there was one, "1" there included; one that reads no cluster
  // column the rows before those.
  if (evidence_read_ < kCascadeColumn)
    evidence_columns_ = std::min(evidence_columns_, kEvidenceColumns);
  else if (evidence_read_ < kFirstClusterColumn)
    evidence_columns_ = std::min(evidence_columns_, kCascadeColumn);
  // Without what its features read the model would tag every sentence,
  // wrongly and silently: every line fails instead.
  const char* missing = nullptr;
  if (dictionary == nullptr && readsDictionaryColumns(*tagger))
    missing = "dictionary (MODEL.dict)";
  else if (clusters == nullptr && readsClusterColumns(*tagger))
    missing = "cluster table (MODEL.clusters)";
  else if (cascade == nullptr && reads_cascade_)
    missing = "cascade model (MODEL.cascade)";
  if (missing != nullptr)
    missing_ = std::string("the model reads evidence columns but was given no ") +
               missing + "; open it with ModelBundle, which loads what is beside it";
}

inline const char* TextRecogniser::evidenceText(size_t k, size_t c,
                                                size_t* length) const {
  // A text cut to nothing would leave its column out and shift the rest.
  const char* text = evidence_.columnText(k, c, length);
  *length = upToNul(text, *length);
  if (*length != 0) return text;
  *length = 1;
  return "1";
}

const char* TextRecogniser::formatRow(const std::string& token, size_t k) {
  // The character, then the row's other columns: the first row_evidence_
  // of them character k's evidence columns (of the last build), the rest
  // "1". The tagger cuts rows at blanks, so a character cut to nothing at a
  // NUL byte leaves its column out.
  static const char kOnes[] =
      " 1 1 1 1 1 1 1 1 1 1 1 1 1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
  const size_t tail = 2 * (row_columns_ - 1) + 1;  // the ones and the NUL
  // The character and its folded form, a blank and a byte a column, the
  // cascade label and the cluster paths, and the copy of the ones.
  size_t label = 0;
  if (row_evidence_ >= kCascadeColumn) evidence_.columnText(k, kCascadeColumn, &label);
  const size_t size = 2 * token.size() + 2 * kClusterRowColumns + label +
                      kClusterColumns * ClusterTable::kMaxPathBits + tail;
  if (row_.size() < size) row_.resize(size);
  char* const row = &row_[0];
  char* p = row;
  const auto put = [&p](const char* text, size_t size) {
    for (size_t b = 0; b < size; ++b) p[b] = text[b];
    p += size;
  };
  put(token.data(), upToNul(token.data(), token.size()));
  size_t c = 1;
  for (; c <= row_evidence_; ++c) {
    size_t length = 0;
    const char* text = evidenceText(k, c, &length);
    *p++ = ' ';
    put(text, length);
  }
  // The columns left, as one copy of a fixed size.
  std::memcpy(p, kOnes + 2 * (kClusterRowColumns - 1 - (row_columns_ - c)), tail);
  return row;
}

bool TextRecogniser::addRow(const std::string& token, size_t k) {
  // The row is handed over as its columns, not written out for the tagger
  // to cut again; a character that the tagger would cut (one holding a
  // blank, a tab or a NUL) takes the written row.
  if (!row_input_.empty() && wholeColumn(token.data(), token.size())) {
    const size_t size = token.size();
    const char* columns[kClusterRowColumns];
    columns[0] = row_input_.copyText(token.data(), size);
    // The evidence texts hold no blank or tab: letters, digits, and the
    // character itself or its ASCII form. A text of one byte is the
    // tagger's own, the character's is its copy.
    const auto column = [&](size_t c) {
      size_t length = 0;
      const char* text = evidenceText(k, c, &length);
      if (length == 1) return byteText(static_cast<unsigned char>(text[0]));
      bool same = length == size;
      for (size_t b = 0; same && b < size; ++b) same = text[b] == token[b];
      return same ? columns[0] : row_input_.copyText(text, length);
    };
    // Every column after the character "1" first: a loop of a fixed
    // count, without tests.
    for (size_t c = 1; c < kClusterRowColumns; ++c) columns[c] = byteText('1');
    size_t c = 1;
    if (row_evidence_ >= kFoldedColumn) columns[c++] = column(kFoldedColumn);
    // The builder's others are a byte each, read in place; the cascade's
    // label comes last.
    const size_t letters_end = std::min(row_evidence_, kEvidenceColumns);
    if (c <= letters_end) {
      // A model of the character alone has no evidence built.
      const char* letters = evidence_.letters(k);
      for (; c <= letters_end; ++c)
        columns[c] = byteText(static_cast<unsigned char>(letters[c - kClassColumn]));
    }
    if (row_evidence_ >= kCascadeColumn) columns[c++] = column(kCascadeColumn);
    // A cluster text longer than a byte is the table's, padded as the
    // tagger's own and living as long.
    for (; c <= row_evidence_; ++c) {
      size_t length = 0;
      const char* text = evidence_.columnText(k, c, &length);
      columns[c] = length == 1 ? byteText(static_cast<unsigned char>(text[0]))
                               : text;
    }
    if (row_input_.addParts(columns, row_columns_)) return true;
  }
  return tagger_->add(formatRow(token, k));
}

template <typename Visit, typename EndOfSentence>
bool TextRecogniser::label(const char* line, size_t size, Visit visit,
                           EndOfSentence end_of_sentence) {
  if (!missing_.empty()) return false;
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
      // The columns past the last one the model reads are left "1", but
      // a character cut to nothing shifts the rest of its row down by
      // one: a sentence with one gets every column, as before.
      row_evidence_ = evidence_read_;
      if (row_evidence_ < evidence_columns_) {
        for (const std::string& token : sentence) {
          if (token.empty() || token[0] == '\0') {
            row_evidence_ = evidence_columns_;
            break;
          }
        }
      }
      if (row_evidence_ != 0) evidence_.build(sentence);
      if (row_evidence_ >= kCascadeColumn && reads_cascade_ &&
          !labelCascade(cascade_, sentence.size(), &evidence_))
        return false;
      for (size_t k = 0; k < sentence.size(); ++k) addRow(sentence[k], k);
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
  // The line's text is gathered and written at once, also when a sentence
  // fails: a stream write per piece cost more than the piece.
  marked_.clear();
  const bool labelled = label(
      line, size,
      [&](const char* bytes, size_t n, size_t y, size_t, size_t) {
        appendMarkup(&marked_, bytes, n, y, standard_);
      },
      [] {});
  if (!marked_.empty())
    os.write(marked_.data(), static_cast<std::streamsize>(marked_.size()));
  return labelled;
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
                   const EntityDictionary* dictionary, Tagger* cascade,
                   const ClusterTable* clusters) {
  *result = Utf8Recognition();
  TextRecogniser recogniser(tagger, standard, TextEncoding::kUtf8,
                            dictionary, cascade, clusters);
  std::ostringstream markup;
  const char* end = text + size;
  const size_t bom = utf8BomLength(text, size);
  const char* p = text + bom;
  size_t char_base = bom != 0 ? 1 : 0;
  bool ok = recogniser.missingEvidence().empty();
  result->error = recogniser.missingEvidence();
  while (ok && p != end) {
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
