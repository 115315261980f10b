// The installed C++ interface of the recogniser (orvel/recognizer.h): a
// ModelBundle of one worker and recogniseUtf8 behind a pimpl, so that the
// internal headers stay out of a user's build.
#include "orvel/recognizer.h"

#include <cstring>
#include <utility>

#include "orvel/tagger.h"
#include "recogniser/model_bundle.h"
#include "recogniser/recogniser.h"
#include "recogniser/text_recogniser.h"

namespace ORVEL {

struct Recognizer::Impl {
  ModelBundle bundle;
  int standard = kStandardMsra;
  std::string standard_id;
  std::string model;
};

Recognizer::Recognizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type and
// users of the installed header do not have it.
Recognizer::~Recognizer() = default;

std::unique_ptr<Recognizer> Recognizer::open(const std::string& dir,
                                             const std::string& standard,
                                             std::string* error) {
  std::string why;
  std::unique_ptr<Impl> impl(new Impl);
  // findStandard takes a C string, so an ID with an embedded NUL would be cut there: "msra\0x"
  // would match as "msra". Such an ID is turned into -1 before the lookup.
  impl->standard = standard.find('\0') == std::string::npos
                       ? findStandard(standard.c_str())
                       : -1;
  if (impl->standard < 0) {
    why = "illegal standard ID: " + standard + " (velka or msra)";
  } else {
    impl->standard_id = standardId(impl->standard);
    impl->model = modelPathIn(modelDirectory(dir), impl->standard);
    // An empty why means success further down, so a load failure that brings no text of its own
    // gets the "cannot open" message instead of passing as success.
    BundleError load_error;
    if (!impl->bundle.load(impl->model, impl->standard, 1, &load_error))
      why = load_error.text.empty() ? "cannot open " + impl->model
                                    : load_error.text;
  }
  if (!why.empty()) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  return std::unique_ptr<Recognizer>(new Recognizer(std::move(impl)));
}

bool Recognizer::recognize(const std::string& utf8, Recognition* result,
                           std::string* error) {
  Utf8Recognition r;
  // The bundle was loaded for one worker, hence index 0. Calls on the same object share this
  // tagger and its error text, so they must not overlap.
  Tagger* tagger = impl_->bundle.tagger(0);
  Tagger* cascade = impl_->bundle.cascade(0);
  // The tagger's error text grows with each failure; this call's own is
  // what follows the earlier ones.
  const size_t before = std::strlen(tagger->what());
  const bool ok = recogniseUtf8(tagger, impl_->standard, utf8.data(),
                                utf8.size(), &r, &impl_->bundle.dictionary(),
                                cascade, &impl_->bundle.clusters());
  std::string why;
  if (!ok) {
    // Skips the text that was there before the call: with 20 characters beforehand, the message
    // starts at offset 20. It is copied into why before clear() touches the tagger. A failure that
    // added nothing is put down to the cascade, and then to a fixed message, so why is not left
    // blank.
    why = tagger->what() + before;
    if (why.empty() && cascade != nullptr) why = cascade->what();
    if (why.empty()) why = "the cascade model cannot tag the text";
  }
  tagger->clear();

  *result = Recognition();
  // The result is replaced on failure too, with whatever the recogniser had filled in, so callers
  // must go by the return value.
  result->markup = std::move(r.markup);
  result->entities.reserve(r.entities.size());
  for (const RecognisedEntity& e : r.entities) {
    Entity out;
    out.begin = e.begin;
    out.end = e.end;
    out.char_begin = e.char_begin;
    out.char_end = e.char_end;
    out.type = e.type;
    // begin and end are byte offsets into the input, with end exclusive: 3 and 9 take the six
    // bytes 3 to 8.
    out.text = utf8.substr(e.begin, e.end - e.begin);
    result->entities.push_back(std::move(out));
  }
  result->lines = r.lines;
  result->sentences = r.sentences;
  result->characters = r.characters;
  result->invalid_bytes = r.invalid_bytes;
  if (!ok && error != nullptr) *error = why;
  return ok;
}

const std::string& Recognizer::standard() const { return impl_->standard_id; }
const std::string& Recognizer::model() const { return impl_->model; }

}  // namespace ORVEL
