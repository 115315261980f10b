// What this library's own programs (the recogniser, its model bundle)
// use of a tagger beyond the Tagger interface: the row-input fast path,
// answer stores shared between threads, and what a model's features read.
// They include this header, never tagger_impl.h; every hook also answers
// for a Tagger of another implementation, which then takes the ordinary
// path.
#ifndef ORVEL_TAGGER_TAGGER_INTERNAL_H_
#define ORVEL_TAGGER_TAGGER_INTERNAL_H_

#include <cstddef>

namespace ORVEL {

class FeatureIndex;
class Tagger;
class TaggerImpl;

// Every byte as a text of its own, padded with NULs to a whole block as
// the tagger's copies are, in a table that lives as long as the program.
struct ByteTexts {
  alignas(16) char at[256][16];
  constexpr ByteTexts() : at() {
    for (int b = 0; b < 256; ++b) at[b][0] = static_cast<char>(b);
  }
};
extern const ByteTexts kByteTexts;

inline const char* byteText(unsigned char b) { return kByteTexts.at[b]; }

// Whether a text is one column as it is: not empty, no blank, tab or NUL,
// which a written row would be cut at.
inline bool wholeColumn(const char* text, size_t size) {
  bool whole = size != 0;
  for (size_t b = 0; b < size; ++b)
    whole = whole && text[b] != ' ' && text[b] != '\t' && text[b] != '\0';
  return whole;
}

// The rows of a tagger of this library handed over column by column
// (TaggerImpl::addParts and copyText), without a line written and cut
// again. Empty for any other tagger: its caller hands add the line.
class RowInput {
 public:
  explicit RowInput(Tagger* tagger);
  bool empty() const { return impl_ == nullptr; }
  // A copy in the tagger's pool until it is cleared; null when empty or
  // without a model.
  const char* copyText(const char* text, size_t size) const;
  // False, with nothing added, when empty or where add would do more.
  bool addParts(const char* const* columns, size_t size) const;

 private:
  TaggerImpl* impl_;
};

// Taggers of one model on several threads: `tagger` remembers its answers
// in `first`'s store. Before either has read a sentence; false when they
// cannot share, either being another implementation's included.
bool shareAnswers(Tagger* tagger, Tagger* first);

// The cost of the labels the tagger gave last: the Viterbi path's, or
// the negated score of the n-best search's last answer. 0 for a tagger of
// another implementation.
double resultCost(const Tagger& tagger);

// The feature index of a tagger of this library, null for another's or
// before a model is open: what the model's features read.
FeatureIndex* featureIndexOf(const Tagger& tagger);
// The same when it is a decoder's, whose featureId answers -1 for a
// string the model lacks; null otherwise.
FeatureIndex* decoderFeatureIndexOf(const Tagger& tagger);

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_TAGGER_INTERNAL_H_
