// Named-entity recognition of text with one tagger: the labelling behind
// mivolo's run loop, for its own encoding mode and for UTF-8, and the entry
// for callers that hold text in memory (the language bindings).
//
// A line is cut into fields at blanks, each field into sentences at the
// standard's delimiters (splitter.h), each sentence is labelled by the
// tagger, and every character is written back with the markup of its label
// (writeMarkup) or reported as part of an entity. In UTF-8 mode the model
// sees each character in the standard's encoding (a character that the
// encoding lacks, and each byte that is not UTF-8, as kUnknownToken) while
// the text written back and the offsets are those of the UTF-8 input.
//
// A model is opened with what its features read beside it (dictionary,
// cluster table, cascade model) by ModelBundle (model_bundle.h); a model
// handed in without what it reads fails every line with the reason in
// missingEvidence (Utf8Recognition::error), never labels text blind.
//
//   // kStandardMsra and kStandardVelka come from recogniser.h.
//   ModelBundle bundle;
//   BundleError error;
//   if (!bundle.load("model-msra3ne", kStandardMsra, 1, &error)) ... error.text
//   Utf8Recognition r;
//   if (bundle.recogniseUtf8(0, text, size, &r)) ...
//   // r.markup is mivolo --utf8's output for the text; r.entities the spans
#ifndef ORVEL_RECOGNISER_TEXT_RECOGNISER_H_
#define ORVEL_RECOGNISER_TEXT_RECOGNISER_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "features/evidence.h"
#include "tagger/tagger_internal.h"

namespace ORVEL {

class Tagger;
struct SideManifest;

// Evidence columns (features/evidence.h) that a model reads: those of its
// columns after the character, up to kAllEvidenceColumns; 0 for a model that
// reads only the character.
size_t evidenceColumns(const Tagger& tagger);

// Of those, the ones its features may read (all of them for a tagger
// that cannot tell): a model trained on the recogniser's rows whose
// templates read the character alone needs no evidence computed. The rows
// still carry every column; the ones not read hold "1".
size_t evidenceColumnsRead(const Tagger& tagger);

// Loads the dictionary that a model's match columns need, MODEL.dict
// beside its file; true without reading anything for a model that reads
// no match column. Its words are folded for the standard's widths. The
// file must be a regular one, match the manifest's record when there is
// one (side_files.h), end with a line end, be in the standard's encoding,
// and hold a word when the model's features read its columns. False with
// the reason in `why`.
bool loadModelDictionary(const Tagger& tagger, const std::string& model,
                         int standard, EntityDictionary* dictionary,
                         std::string* why,
                         const SideManifest* manifest = nullptr);

// The parts of loadModelDictionary, for a caller that reads the file
// before its model is open: whether the model reads the dictionary, the
// reading of MODEL.dict for the standard, and the check that a model whose
// features read its columns got a word.
bool readsModelDictionary(const Tagger& tagger);
bool loadDictionaryOf(const std::string& model, int standard,
                      EntityDictionary* dictionary, std::string* why,
                      const SideManifest* manifest = nullptr);
bool checkDictionaryHeld(const Tagger& tagger, const std::string& model,
                         const EntityDictionary& dictionary, std::string* why);

// Whether a model's features read a match, word or surname column (3 to
// 8), which the dictionary fills, or a cluster column.
bool readsDictionaryColumns(const Tagger& tagger);
bool readsClusterColumns(const Tagger& tagger);

// Loads the cluster table of a model's cluster columns, MODEL.clusters
// beside its file; true without reading anything for a model that reads
// none of those columns. Checked as the dictionary is, and refused when
// it holds no character. False with the reason in `why`.
bool loadModelClusters(const Tagger& tagger, const std::string& model,
                       ClusterTable* clusters, std::string* why,
                       const SideManifest* manifest = nullptr);

enum class TextEncoding {
  kStandard,  // the standard's own: GBK for msra, Big5 for velka
  kUtf8,
};

// One entity as the markup shows it: from the last character whose label
// opens an entity to the next character whose label closes one (a
// character that does both is an entity alone). An opening that no
// closing follows in its sentence, and a closing without an opening, make
// no entity.
struct RecognisedEntity {
  size_t begin = 0;       // byte offset of the first character in the text
  size_t end = 0;         // byte offset after the last character
  size_t char_begin = 0;  // the same two as character offsets: in UTF-8 a
  size_t char_end = 0;    // code point or a byte that is not UTF-8 each
                          // count one (blanks, CR and LF included)
  const char* type = "";  // "LOC", "ORG" or "PER"
};

// Labels lines with a tagger that stays owned by the caller and must have
// the model of `standard` open. Not safe for use from several threads at
// once (nor is the tagger).
class TextRecogniser {
 public:
  // A model that reads evidence columns gets them in its rows; the
  // dictionary of their match columns (loadModelDictionary) stays owned by
  // the caller and may be shared by recognisers on several threads. The
  // cascade tagger (loadModelCascade), owned by the caller too, is one
  // recogniser's alone. The cluster table (loadModelClusters) is the
  // caller's and may be shared like the dictionary. Without one that its
  // features read (a null pointer), a model fails on every line, and
  // missingEvidence says which is missing; ModelBundle gives them all.
  TextRecogniser(Tagger* tagger, int standard, TextEncoding encoding,
                 const EntityDictionary* dictionary = nullptr,
                 Tagger* cascade = nullptr,
                 const ClusterTable* clusters = nullptr);

  // Labels one line (its line end removed) and writes it to `os` with its
  // entity markup: the fields one after the other, no line end. False when
  // the tagger fails on a sentence (what was written before stays), and
  // for every line when the model reads evidence it was not given
  // (missingEvidence).
  bool markupLine(const char* line, size_t size, std::ostream& os);

  // Labels one line as markupLine does and writes its markup to `markup`
  // and appends its entities to `entities` (either may be null), their
  // offsets counted from `byte_base` and `char_base` (the line's place in a
  // text).
  bool recogniseLine(const char* line, size_t size, std::ostream* markup,
                     std::vector<RecognisedEntity>* entities,
                     size_t byte_base, size_t char_base);

  // Counts over every line given so far (both calls count).
  uint32_t lines() const { return lines_; }
  uint32_t sentences() const { return sentences_; }
  uint32_t characters() const { return characters_; }  // tagged ones
  uint32_t invalidBytes() const { return invalid_bytes_; }
  // Number (from 1) of the first line holding a byte that is not UTF-8;
  // 0 while there is none.
  uint32_t firstInvalidLine() const { return first_invalid_line_; }
  // Why no line can be labelled: the evidence the model's features read
  // and the recogniser was not given (a dictionary, a cluster table, a
  // cascade model); empty when it has all it needs.
  const std::string& missingEvidence() const { return missing_; }

 private:
  // Labels the line and calls visit(bytes, size, label, byte_offset,
  // char_offset) for every character of every sentence in order, and
  // end_of_sentence() after each sentence.
  template <typename Visit, typename EndOfSentence>
  bool label(const char* line, size_t size, Visit visit,
             EndOfSentence end_of_sentence);

  // Evidence column c of character k as its row holds it: up to a NUL
  // byte, "1" where that leaves nothing.
  const char* evidenceText(size_t k, size_t c, size_t* length) const;

  // The row of character k of a sentence (of its evidence, when the model
  // reads any), in row_.
  const char* formatRow(const std::string& token, size_t k);

  // Adds the row of character k of the sentence being labelled.
  bool addRow(const std::string& token, size_t k);

  Tagger* tagger_;
  Tagger* cascade_;   // null when the model reads no cascade column
  bool reads_cascade_;
  RowInput row_input_;  // empty unless the tagger is this library's
  int standard_;
  TextEncoding encoding_;
  // Reused from line to line so that the work allocates only while they
  // grow.
  std::string field_;
  std::string row_;  // the token row given to the tagger, NUL-ended
  std::string marked_;  // markupLine's text of the line
  size_t evidence_columns_;  // evidenceColumns of the tagger
  size_t evidence_read_;     // evidenceColumnsRead of the tagger
  size_t row_columns_;       // columns of every row, at least the model's
  size_t row_evidence_ = 0;  // those the current sentence's rows carry
  EvidenceBuilder evidence_;
  std::vector<std::vector<std::string> > sentences_list_;
  std::vector<unsigned char> lengths_;
  uint32_t lines_ = 0;
  uint32_t sentences_ = 0;
  uint32_t characters_ = 0;
  uint32_t invalid_bytes_ = 0;
  uint32_t first_invalid_line_ = 0;
  std::string missing_;
};

// A whole UTF-8 text in memory, read the way mivolo --utf8 reads a file:
// lines end at LF, a CR before it belongs to the line end, a last line
// without LF is still a line, a leading byte-order mark is skipped.
struct Utf8Recognition {
  std::string markup;  // mivolo --utf8's output file for the text
  std::vector<RecognisedEntity> entities;  // offsets into the given text
  uint32_t lines = 0;
  uint32_t sentences = 0;
  uint32_t characters = 0;
  uint32_t invalid_bytes = 0;       // bytes that are not UTF-8, kept
  uint32_t first_invalid_line = 0;  // 0 when there is none
  // Why recognition failed when the model reads evidence it was not
  // given (TextRecogniser::missingEvidence); empty otherwise, a failing
  // tagger telling its own reason.
  std::string error;
};

// Labels `text` with `tagger` (model of `standard`, owned by the caller)
// and fills `result`; `dictionary`, `cascade` and `clusters` as for
// TextRecogniser: a model that reads their columns fails without them,
// result->error saying which is missing. False too when the tagger fails
// on a sentence; `result` then holds the lines before it.
bool recogniseUtf8(Tagger* tagger, int standard, const char* text,
                   size_t size, Utf8Recognition* result,
                   const EntityDictionary* dictionary = nullptr,
                   Tagger* cascade = nullptr,
                   const ClusterTable* clusters = nullptr);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_TEXT_RECOGNISER_H_
