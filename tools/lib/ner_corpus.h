// Preparing annotated BIO text for the trainer and the recogniser.
//
// The corpus is UTF-8 with one "CHARACTER TAG" pair per line; the trainer
// and the recogniser work on GBK (msra) or Big5 (velka) bytes and split
// text into sentences at punctuation. The helpers here read the corpus,
// encode it character by character, cut sentences where the recogniser
// cuts them and write either the trainer's column file or plain lines.
#ifndef ORVEL_TOOLS_NER_CORPUS_H_
#define ORVEL_TOOLS_NER_CORPUS_H_

#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "features/evidence.h"
#include "ner_labels.h"

namespace ORVEL {

class Tagger;

// One sentence: its characters (UTF-8 when read, encoded later) and their
// BIO tags.
struct BioSentence {
  std::vector<std::string> chars;
  std::vector<std::string> tags;
  size_t line = 0;  // input line of the first character
};

// Length of the UTF-8 sequence that `lead` starts, 0 when it starts none.
size_t utf8Length(unsigned char lead);

// The UTF-8 characters of a text; a byte that starts no sequence is a
// character of its own.
std::vector<std::string> utf8Characters(const std::string& text);

// Reads sentences separated by empty lines. A line is one character and
// its tag separated by blanks; a carriage return before the line feed is
// dropped. Fails with "NAME:LINE: reason" on a malformed line.
bool readBio(std::istream& in, const std::string& name,
             std::vector<BioSentence>* sentences, std::string* error);
bool readBioFile(const std::string& path, std::vector<BioSentence>* sentences,
                 std::string* error);

// Converts single characters from UTF-8 into the standard's encoding with
// iconv(3).
class CharsetEncoder {
 public:
  explicit CharsetEncoder(NerStandard standard);
  ~CharsetEncoder();
  CharsetEncoder(const CharsetEncoder&) = delete;
  CharsetEncoder& operator=(const CharsetEncoder&) = delete;

  // False when iconv does not offer the conversion.
  bool ok() const;
  const char* charset() const { return charset_; }  // "GBK" or "BIG5"

  // Encodes one character. False when the encoding has no code for it, or
  // when the result is not one character as the recogniser splits text
  // (one byte, or two bytes with a lead byte from 0x81 to 0xFE).
  bool encode(const std::string& utf8, std::string* out);
  // Encodes every character; false as soon as one fails.
  bool encodeAll(const std::vector<std::string>& utf8,
                 std::vector<std::string>* out);

 private:
  const char* charset_;
  void* cd_;  // iconv_t
};

// Encodes every sentence; a sentence holding a character without a code is
// left out and counted in `left_out`. The result keeps the tags.
void encodeSentences(const std::vector<BioSentence>& in, CharsetEncoder* enc,
                     std::vector<BioSentence>* out, size_t* left_out);
// With keep_unknown, such a sentence is kept instead, each character
// without a code written as kUnknownToken, the token mivolo --utf8 gives
// the model for it, so that a model learns what to make of them; those
// characters are counted in `left_out`.
void encodeSentences(const std::vector<BioSentence>& in, CharsetEncoder* enc,
                     std::vector<BioSentence>* out, size_t* left_out,
                     bool keep_unknown);

// The recogniser's sentence ends, on encoded characters.
bool isSentenceDelimiter(const std::string& ch, NerStandard standard);

// Cuts a sentence of encoded characters into [begin, end) pieces, each
// delimiter ending its piece; no piece is empty.
std::vector<std::pair<size_t, size_t>> cutSentence(
    const std::vector<std::string>& chars, NerStandard standard);

struct ColumnStats {
  size_t sentences = 0;      // written, after any cutting
  size_t characters = 0;
  size_t split_entities = 0;  // entities that a cut broke in two
  std::vector<size_t> label_counts;  // characters per label index
};

// Writes the trainer's column file: "CHAR LABEL" per character, an empty
// line after every sentence, labels named as in ner_labels.h. With `cut`,
// each piece of cutSentence() is a sentence of its own, and an entity that
// a cut breaks becomes two entities. With `evidence`, the evidence columns
// of each sentence (features/evidence.h) stand between character and label.
// With `folds` (not empty), sentence i of n takes its evidence from
// (*folds)[i * folds->size() / n] instead. With `cascade` as well, the
// cascade model's labels (recogniser/cascade.h) follow the evidence
// columns. When `evidence` has a cluster table, the cluster columns end
// the evidence, after the cascade column ("0" without a cascade model).
// False, with the reason in `error`, when the cascade model fails
// on a sentence; the file then ends before it.
bool writeColumns(std::ostream& out, const std::vector<BioSentence>& encoded,
                  NerStandard standard, bool cut, ColumnStats* stats,
                  EvidenceBuilder* evidence = nullptr,
                  std::vector<EvidenceBuilder>* folds = nullptr,
                  Tagger* cascade = nullptr, std::string* error = nullptr);

// Writes the cascade model's training file: "TOKEN LABEL" per character,
// TOKEN the row that the cascade model gets for it (cascadeToken), the
// sentences cut as writeColumns() cuts them.
void writeCascadeRows(std::ostream& out,
                      const std::vector<BioSentence>& encoded,
                      NerStandard standard, bool cut, ColumnStats* stats);

// The entities of encoded sentences as dictionary words of the types
// PER, LOC and ORG, in order of appearance (repeats kept).
void sentenceEntities(const BioSentence& sentence,
                      std::vector<std::pair<std::string, EntryType>>* words);

// Entity dictionaries for training on the sentences' own entities without
// a sentence meeting its own: the sentences fall into `count` folds of
// consecutive sentences (an article's repeats stay in one fold), and fold
// f's dictionary is `base` plus the entities of every other fold.
std::vector<EntityDictionary> foldDictionaries(
    const std::vector<BioSentence>& encoded, size_t count,
    const EntityDictionary& base);

// Writes the dictionary file `base` with a "WORD TYPE" line added for
// every distinct entity of the sentences, under a temporary name renamed
// at the end, so that a failure leaves no partial dictionary.
bool writeMergedDictionary(const std::string& base,
                           const std::vector<BioSentence>& encoded,
                           const std::string& path, std::string* error);

// Writes every sentence as one line of its characters.
void writePlainText(std::ostream& out, const std::vector<BioSentence>& encoded);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_CORPUS_H_
