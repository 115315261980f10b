/*
 * Turns annotated BIO text into training input. Sentences from readBio pass through a
 * CharsetEncoder into the recogniser's bytes, and the later steps (cutting, entity words, columns,
 * plain lines) work on those encoded sentences, with tags[i] belonging to chars[i] throughout.
 * writeColumns and writeCascadeRows share writePieces, which cuts, turns tags into labels and
 * keeps the statistics, while each passes a callback that prints its own rows. foldDictionaries
 * and writeColumns both place a sentence with foldOf, so they agree only when given equally many
 * sentences in the same order.
 */
#include "ner_corpus.h"

#include "recogniser/cascade.h"
#include "recogniser/recogniser.h"
#include "recogniser/splitter.h"
#include "support/atomic_file.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <istream>
#include <ostream>

namespace ORVEL {

namespace {

// The lead byte fixes the length, which must be that of the whole string, and each byte after it
// must have the form 10xxxxxx. For E4 B8 AD the lead gives 3, the size is 3 and both B8 and AD
// pass; two characters in one field fail on the size.
bool isOneUtf8Character(const std::string& s) {
  if (s.empty()) return false;
  const size_t n = utf8Length(static_cast<unsigned char>(s[0]));
  if (n == 0 || n != s.size()) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> splitBlanks(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// One character as the recogniser cuts text: a byte from 0x81 to 0xFE
// leads a two-byte character, every other byte stands alone.
bool isRecogniserCharacter(const std::string& s) {
  // A blank is refused because blanks separate the columns of the written files. An empty string
  // passes neither size test and gives false.
  if (s.size() == 1) return !isBlank(s[0]);
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  return s.size() == 2 && lead >= 0x81 && lead <= 0xFE;
}

}  // namespace

// Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
// 0xF5 upwards would lie past U+10FFFF, so all of these give 0.
size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::vector<std::string> utf8Characters(const std::string& text) {
  std::vector<std::string> chars;
  for (size_t k = 0; k < text.size();) {
    // A stray byte stands alone, so nothing is lost.
    const size_t n =
        std::max<size_t>(1, utf8Length(static_cast<unsigned char>(text[k])));
    // substr stops at the end of the text, so a sequence cut short there comes out as a shorter
    // last piece.
    chars.push_back(text.substr(k, n));
    k += n;
  }
  return chars;
}

// On failure `sentences` still holds the sentences finished before the bad line, so the return
// value has to be looked at first.
bool readBio(std::istream& in, const std::string& name,
             std::vector<BioSentence>* sentences, std::string* error) {
  sentences->clear();
  BioSentence current;
  std::string line;
  size_t number = 0;
  // Closes the sentence in progress. Several empty lines in a row add nothing, because a sentence
  // without characters is not stored; the moved-from `current` is replaced so that the next
  // sentence starts empty.
  auto finish = [&]() {
    if (!current.chars.empty()) sentences->push_back(std::move(current));
    current = BioSentence();
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = splitBlanks(line);
    if (fields.empty()) {
      finish();
      continue;
    }
    const std::string where = name + ":" + std::to_string(number) + ": ";
    if (fields.size() != 2) {
      *error = where + "expected a character and a tag";
      return false;
    }
    if (!isOneUtf8Character(fields[0])) {
      *error = where + "\"" + fields[0] + "\" is not one UTF-8 character";
      return false;
    }
    const std::string& tag = fields[1];
    // The prefix is compared first, so substr(2) runs only on a tag of at least two bytes and
    // cannot throw.
    const bool known = tag == "O" ||
                       ((tag.compare(0, 2, "B-") == 0 || tag.compare(0, 2, "I-") == 0) &&
                        (tag.substr(2) == "LOC" || tag.substr(2) == "ORG" ||
                         tag.substr(2) == "PER"));
    if (!known) {
      *error = where + "unknown tag \"" + tag + "\"";
      return false;
    }
    if (current.chars.empty()) current.line = number;
    current.chars.push_back(fields[0]);
    current.tags.push_back(tag);
  }
  // getline also stops at the normal end of the input; bad() is what tells a failed read from it.
  if (in.bad()) {
    *error = name + ": read error";
    return false;
  }
  // The last sentence may end with the input instead of an empty line.
  finish();
  return true;
}

bool readBioFile(const std::string& path, std::vector<BioSentence>* sentences,
                 std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  return readBio(in, path, sentences, error);
}

// cd_ is opened with charset_, which works because the class declares charset_ first and members
// are initialised in order of declaration.
CharsetEncoder::CharsetEncoder(NerStandard standard)
    : charset_(standard == NerStandard::kMsra ? "GBK" : "BIG5"),
      cd_(iconv_open(charset_, "UTF-8")) {}

CharsetEncoder::~CharsetEncoder() {
  if (ok()) iconv_close(static_cast<iconv_t>(cd_));
}

bool CharsetEncoder::ok() const { return cd_ != reinterpret_cast<void*>(-1); }

// `out` has a meaning only after true: a failed conversion leaves it as it was, while a result
// that the recogniser would split differently is stored before false is returned.
bool CharsetEncoder::encode(const std::string& utf8, std::string* out) {
  if (!ok() || utf8.empty()) return false;
  iconv_t cd = static_cast<iconv_t>(cd_);
  // Puts the descriptor, which all calls share, back into its initial state, so that a conversion
  // that failed midway does not affect the next character.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in_copy = utf8;
  char* in = &in_copy[0];
  size_t in_left = in_copy.size();
  char buffer[16];
  char* dst = buffer;
  size_t dst_left = sizeof(buffer);
  // The second iconv call has no input and writes out whatever the conversion still holds back.
  // `dst` advances in both calls, so the bytes from buffer to dst are the whole result.
  if (iconv(cd, &in, &in_left, &dst, &dst_left) == static_cast<size_t>(-1) ||
      in_left != 0 ||
      iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
    return false;
  }
  out->assign(buffer, dst);
  return isRecogniserCharacter(*out);
}

bool CharsetEncoder::encodeAll(const std::vector<std::string>& utf8,
                               std::vector<std::string>* out) {
  out->clear();
  out->reserve(utf8.size());
  std::string ch;
  for (const std::string& u : utf8) {
    if (!encode(u, &ch)) return false;
    out->push_back(ch);
  }
  return true;
}

void encodeSentences(const std::vector<BioSentence>& in, CharsetEncoder* enc,
                     std::vector<BioSentence>* out, size_t* left_out) {
  encodeSentences(in, enc, out, left_out, false);
}

void encodeSentences(const std::vector<BioSentence>& in, CharsetEncoder* enc,
                     std::vector<BioSentence>* out, size_t* left_out,
                     bool keep_unknown) {
  out->clear();
  *left_out = 0;
  for (const BioSentence& s : in) {
    BioSentence e;
    if (!enc->encodeAll(s.chars, &e.chars)) {
      if (!keep_unknown) {
        ++*left_out;
        continue;
      }
      // encodeAll stops at the first failure and leaves the codes before it in e.chars, so they
      // are dropped and the sentence is encoded again from its first character.
      e.chars.clear();
      std::string code;
      for (const std::string& ch : s.chars) {
        if (enc->encode(ch, &code)) {
          e.chars.push_back(code);
        } else {
          e.chars.push_back(kUnknownToken);
          ++*left_out;
        }
      }
    }
    // Every character gave exactly one entry in e.chars, a code or the token, so the tags still
    // match by index.
    e.tags = s.tags;
    e.line = s.line;
    out->push_back(std::move(e));
  }
}

bool isSentenceDelimiter(const std::string& ch, NerStandard standard) {
  // The recogniser's own rule, so training sees the boundaries it makes.
  return isSentenceDelimiter(ch, standard == NerStandard::kMsra ? kStandardMsra
                                                                : kStandardVelka);
}

// With five characters and delimiters at 1 and 4 the pieces are [0,2) and [2,5); start is then 5
// and no rest is added. A delimiter straight after another becomes a piece of its own, and an
// empty sentence gives no pieces.
std::vector<std::pair<size_t, size_t>> cutSentence(
    const std::vector<std::string>& chars, NerStandard standard) {
  std::vector<std::pair<size_t, size_t>> pieces;
  size_t start = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (isSentenceDelimiter(chars[i], standard)) {
      pieces.emplace_back(start, i + 1);
      start = i + 1;
    }
  }
  if (start < chars.size()) pieces.emplace_back(start, chars.size());
  return pieces;
}

namespace {

EntryType entryTypeOf(EntityType type) {
  switch (type) {
    case EntityType::kLoc:
      return kLocationEntry;
    case EntityType::kOrg:
      return kOrganisationEntry;
    case EntityType::kPer:
      break;
  }
  return kPersonEntry;
}

// Spreads the sentences over the folds in consecutive runs: of 10 sentences in 4 folds, sentence 2
// goes to 8/10 = 0, sentence 3 to 12/10 = 1 and sentence 9 to 36/10 = 3. `sentences` must not be
// 0. The product is formed in unsigned long long so that a 32-bit size_t does not overflow.
size_t foldOf(size_t sentence, size_t sentences, size_t folds) {
  return static_cast<size_t>(static_cast<unsigned long long>(sentence) *
                             folds / sentences);
}

}  // namespace

void sentenceEntities(const BioSentence& sentence,
                      std::vector<std::pair<std::string, EntryType>>* words) {
  words->clear();
  std::vector<EntitySpan> spans;
  std::string ignored;
  // Tags that spansFromBio rejects give an empty list, not an error.
  if (!spansFromBio(sentence.tags, &spans, &ignored)) return;
  for (const EntitySpan& e : spans) {
    std::string word;
    for (size_t k = e.begin; k < e.end; ++k) word += sentence.chars[k];
    words->emplace_back(word, entryTypeOf(e.type));
  }
}

std::vector<EntityDictionary> foldDictionaries(
    const std::vector<BioSentence>& encoded, size_t count,
    const EntityDictionary& base) {
  // Every fold starts as a full copy of `base`. With a count of 1 the only fold is each sentence's
  // own, so nothing is added to it.
  std::vector<EntityDictionary> folds(count, base);
  std::vector<std::pair<std::string, EntryType>> words;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const size_t own = foldOf(i, encoded.size(), count);
    sentenceEntities(encoded[i], &words);
    for (size_t f = 0; f < count; ++f) {
      if (f == own) continue;
      for (const auto& w : words) folds[f].add(w.first, w.second);
    }
  }
  return folds;
}

bool writeMergedDictionary(const std::string& base,
                           const std::vector<BioSentence>& encoded,
                           const std::string& path, std::string* error) {
  // Indexed by the EntryType value below, so the order of the names must follow the numbers of
  // kPersonEntry, kLocationEntry and kOrganisationEntry.
  static const char* const kTypes[] = {"PER", "LOC", "ORG"};
  std::ifstream in(base, std::ios::binary);
  if (!in) {
    *error = "cannot read " + base;
    return false;
  }
  AtomicFile out(path);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  const std::string lines((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  std::string text = lines;
  // Without this line end the first added word would be glued to the last line of `base`.
  if (!lines.empty() && lines.back() != '\n') text += '\n';
  // Filters repeats among the sentences only; the lines of `base` are not entered. The type is
  // part of the key, so one word may be added once as PER and once as LOC.
  std::set<std::pair<std::string, int>> seen;
  std::vector<std::pair<std::string, EntryType>> words;
  for (const BioSentence& s : encoded) {
    sentenceEntities(s, &words);
    for (const auto& w : words)
      if (seen.insert({w.first, w.second}).second)
        text += w.first + '\t' + kTypes[w.second] + '\n';
  }
  out.write(text.data(), text.size());
  // The temporary file goes with `out` when any step fails.
  if (in.bad() || !out.finish() || !out.publish()) {
    *error = "error while writing " + path;
    return false;
  }
  return true;
}

namespace {

// Walks the pieces of every sentence, each cutSentence() piece with `cut`,
// else the whole sentence, and counts them; `write` gets sentence index,
// the piece and its labels.
template <class Write>
bool writePieces(const std::vector<BioSentence>& encoded,
                 NerStandard standard, bool cut, ColumnStats* stats,
                 Write write) {
  // Only label_counts starts afresh here; the other totals are added to what `stats` already
  // holds.
  stats->label_counts.assign(nerLabelNames(standard).size(), 0);
  std::vector<EntitySpan> spans;
  std::string ignored;
  for (size_t index = 0; index < encoded.size(); ++index) {
    const BioSentence& s = encoded[index];
    std::vector<std::pair<size_t, size_t>> pieces;
    if (cut) {
      pieces = cutSentence(s.chars, standard);
    } else {
      pieces.emplace_back(0, s.chars.size());
    }
    if (pieces.size() > 1 && spansFromBio(s.tags, &spans, &ignored)) {
      for (const EntitySpan& e : spans) {
        for (size_t p = 0; p + 1 < pieces.size(); ++p) {
          // A cut counts only strictly inside an entity: [3,7) is broken by a cut at 5, but not by
          // one at 3 or 7. An entity crossed by two cuts counts twice.
          if (e.begin < pieces[p].second && pieces[p].second < e.end) {
            ++stats->split_entities;
          }
        }
      }
    }
    for (const auto& piece : pieces) {
      const std::vector<std::string> tags(s.tags.begin() + piece.first,
                                          s.tags.begin() + piece.second);
      // Tags were checked when read; a piece starting inside an entity
      // opens a new one.
      spansFromBio(tags, &spans, &ignored);
      const std::vector<unsigned> labels =
          labelsFromSpans(tags.size(), spans, standard);
      // A piece enters the totals below only after `write` has accepted it, and the first refusal
      // ends the walk.
      if (!write(index, piece, labels)) return false;
      for (unsigned label : labels) ++stats->label_counts[label];
      ++stats->sentences;
      stats->characters += labels.size();
    }
  }
  return true;
}

}  // namespace

bool writeColumns(std::ostream& out, const std::vector<BioSentence>& encoded,
                  NerStandard standard, bool cut, ColumnStats* stats,
                  EvidenceBuilder* evidence,
                  std::vector<EvidenceBuilder>* folds, Tagger* cascade,
                  std::string* error) {
  const std::vector<std::string> names = nerLabelNames(standard);
  // The cluster columns come after the cascade's, "0" there without a
  // cascade model.
  const size_t columns =
      evidence != nullptr && evidence->clusters() != nullptr ? kAllEvidenceColumns
      : cascade                                             ? kCascadeColumn
                                                            : kEvidenceColumns;
  return writePieces(
      encoded, standard, cut, stats,
      [&](size_t index, const std::pair<size_t, size_t>& piece,
          const std::vector<unsigned>& labels) {
        const BioSentence& s = encoded[index];
        // `evidence` is captured by reference and points at this fold's builder until the next
        // piece chooses again. The column count was settled from the argument before the walk, so
        // all rows have the same width whichever fold serves them.
        if (folds != nullptr && !folds->empty())
          evidence = &(*folds)[foldOf(index, encoded.size(), folds->size())];
        if (evidence) {
          // Built on the piece alone, as the recogniser sees its sentences.
          evidence->build(std::vector<std::string>(
              s.chars.begin() + piece.first, s.chars.begin() + piece.second));
          if (cascade && !labelCascade(cascade, labels.size(), evidence)) {
            if (error)
              *error = "the cascade model fails on the sentence of line " +
                       std::to_string(s.line);
            return false;
          }
        }
        // Rows are printed only once the evidence and the cascade labels are complete, so a piece
        // that fails leaves no partial rows behind.
        for (size_t i = 0; i < labels.size(); ++i) {
          out << s.chars[piece.first + i] << ' ';
          if (evidence) {
            for (size_t c = 1; c <= columns; ++c)
              out << evidence->column(i, c) << ' ';
          }
          out << names[labels[i]] << '\n';
        }
        out << '\n';
        return true;
      });
}

void writeCascadeRows(std::ostream& out,
                      const std::vector<BioSentence>& encoded,
                      NerStandard standard, bool cut, ColumnStats* stats) {
  const std::vector<std::string> names = nerLabelNames(standard);
  EvidenceBuilder evidence(static_cast<int>(standard), nullptr);
  // The result is not looked at because this callback returns true for every piece.
  writePieces(encoded, standard, cut, stats,
              [&](size_t index, const std::pair<size_t, size_t>& piece,
                  const std::vector<unsigned>& labels) {
                const BioSentence& s = encoded[index];
                evidence.build(std::vector<std::string>(
                    s.chars.begin() + piece.first,
                    s.chars.begin() + piece.second));
                for (size_t i = 0; i < labels.size(); ++i)
                  out << cascadeToken(evidence, i) << ' ' << names[labels[i]]
                      << '\n';
                out << '\n';
                return true;
              });
}

void writePlainText(std::ostream& out, const std::vector<BioSentence>& encoded) {
  for (const BioSentence& s : encoded) {
    for (const std::string& ch : s.chars) out << ch;
    out << '\n';
  }
}

}  // namespace ORVEL
