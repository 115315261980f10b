/*
 * Each hook downcasts its Tagger to TaggerImpl and forwards to it, or answers null, false or 0
 * when the cast fails.
 */
#include "tagger/tagger_internal.h"

#include "features/feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {

// The one place outside a test that tells this library's taggers from
// another implementation's.
namespace {

// A null tagger also gives null, since dynamic_cast passes null through.
TaggerImpl* implOf(Tagger* tagger) { return dynamic_cast<TaggerImpl*>(tagger); }

// Casts the address because a failed reference cast would throw std::bad_cast instead of giving
// null.
const TaggerImpl* implOf(const Tagger& tagger) {
  return dynamic_cast<const TaggerImpl*>(&tagger);
}

}  // namespace

// The cast is made once here, so the calls for each row cost only a null test.
RowInput::RowInput(Tagger* tagger) : impl_(implOf(tagger)) {}

const char* RowInput::copyText(const char* text, size_t size) const {
  return impl_ != nullptr ? impl_->copyText(text, size) : nullptr;
}

bool RowInput::addParts(const char* const* columns, size_t size) const {
  return impl_ != nullptr && impl_->addParts(columns, size);
}

bool shareAnswers(Tagger* tagger, Tagger* first) {
  TaggerImpl* impl = implOf(tagger);
  TaggerImpl* with = implOf(first);
  return impl != nullptr && with != nullptr && impl->shareAnswersWith(with);
}

double resultCost(const Tagger& tagger) {
  const TaggerImpl* impl = implOf(tagger);
  return impl != nullptr ? impl->cost() : 0.0;
}

FeatureIndex* featureIndexOf(const Tagger& tagger) {
  const TaggerImpl* impl = implOf(tagger);
  return impl != nullptr ? impl->feature_index() : nullptr;
}

// A null index stays null through the cast, so no separate test is needed.
FeatureIndex* decoderFeatureIndexOf(const Tagger& tagger) {
  return dynamic_cast<DecoderFeatureIndex*>(featureIndexOf(tagger));
}

}  // namespace ORVEL
