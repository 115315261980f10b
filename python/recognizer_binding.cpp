// orvel.Recognizer: mivolo's named-entity recognition of a Python string,
// through the recogniser's UTF-8 mode (recogniseUtf8), with the entity
// offsets turned into positions in the string.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "python/bindings.h"
#include "orvel/tagger.h"
#include "recogniser/model_bundle.h"
#include "recogniser/recogniser.h"
#include "recogniser/text_recogniser.h"

namespace orvel_python {
namespace {

// The str's text as UTF-8; a lone surrogate, which a str may hold and
// UTF-8 may not, is refused with a ValueError, as everywhere in the
// package.
std::string utf8Of(py::handle text) {
  if (!PyUnicode_Check(text.ptr()))
    throw py::type_error(std::string("text must be str, not ") +
                         Py_TYPE(text.ptr())->tp_name);
  Py_ssize_t size = 0;
  const char* data = utf8OfStr(text.ptr(), &size, "text");
  return std::string(data, static_cast<size_t>(size));
}

// Code point positions of byte offsets into well-formed UTF-8 text, which
// is what a str encodes to: every byte that is not a
// continuation byte starts one code point.
class CodePointCounter {
 public:
  explicit CodePointCounter(const std::string& text) : text_(text) {}
  // Offsets must come in increasing order.
  size_t at(size_t byte) {
    for (; byte_ < byte && byte_ < text_.size(); ++byte_)
      if ((static_cast<unsigned char>(text_[byte_]) & 0xC0) != 0x80) ++count_;
    return count_;
  }

 private:
  const std::string& text_;
  size_t byte_ = 0;
  size_t count_ = 0;
};

class PyRecognizer {
 public:
  PyRecognizer(const std::string& standard, const std::string& model_dir) {
    if (standard.find('\0') != std::string::npos ||
        model_dir.find('\0') != std::string::npos)
      throw Failure("standard or model_dir holds a NUL character");
    standard_ = ORVEL::findStandard(standard.c_str());
    if (standard_ < 0)
      throw Failure("illegal standard ID: " + standard +
                    " (velka or msra)");
    // "" follows mivolo's rule: ORVEL_MODEL_DIR, else the current folder.
    model_ = ORVEL::modelPathIn(ORVEL::modelDirectory(model_dir), standard_);
    ORVEL::BundleError error;
    if (!bundle_.load(model_, standard_, 1, &error)) throw Failure(error.text);
  }

  std::string standard() const { return ORVEL::standardId(standard_); }
  std::string model() const { return model_; }

  py::list recognize(py::handle text) {
    const std::string utf8 = utf8Of(text);
    ORVEL::Utf8Recognition r;
    label(utf8, &r);
    py::list out;
    CodePointCounter position(utf8);
    // The entities come in text order, so the positions are counted in
    // one pass.
    for (const ORVEL::RecognisedEntity& e : r.entities) {
      const size_t start = position.at(e.begin);
      const size_t end = position.at(e.end);
      py::object surface = py::reinterpret_steal<py::object>(
          PySequence_GetSlice(text.ptr(), static_cast<Py_ssize_t>(start),
                              static_cast<Py_ssize_t>(end)));
      if (!surface) throw py::error_already_set();
      out.append(py::make_tuple(start, end, py::str(e.type), surface));
    }
    return out;
  }

  py::str markup(py::handle text) {
    const std::string utf8 = utf8Of(text);
    ORVEL::Utf8Recognition r;
    label(utf8, &r);
    PyObject* s = PyUnicode_DecodeUTF8(
        r.markup.data(), static_cast<Py_ssize_t>(r.markup.size()),
        "surrogatepass");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
  }

 private:
  void label(const std::string& utf8, ORVEL::Utf8Recognition* r) {
    std::string error;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(busy_);
      ORVEL::Tagger* tagger = bundle_.tagger(0);
      ORVEL::Tagger* cascade = bundle_.cascade(0);
      const size_t before = std::strlen(tagger->what());
      if (!ORVEL::recogniseUtf8(tagger, standard_, utf8.data(), utf8.size(),
                                r, &bundle_.dictionary(), cascade,
                                &bundle_.clusters())) {
        error = !r->error.empty() ? r->error : std::string(tagger->what() + before);
        if (error.empty() && cascade) error = cascade->what();
        if (error.empty()) error = "the cascade model cannot tag the text";
      }
      tagger->clear();
    }
    if (!error.empty()) throw Failure(error);
  }

  ORVEL::ModelBundle bundle_;
  int standard_ = 0;
  std::string model_;
  std::mutex busy_;
};

}  // namespace

void bindRecognizer(py::module_& m) {
  using R = PyRecognizer;
  auto self = [](py::handle r) -> R& { return initialised<R>(r, "Recognizer"); };
  py::class_<R>(m, "Recognizer",
                "mivolo's named-entity recogniser for str text.")
      .def(py::init<const std::string&, const std::string&>(),
           py::arg("standard"), py::arg("model_dir") = "")
      .def_property_readonly(
          "standard", [self](py::handle r) { return self(r).standard(); },
          "\"velka\" or \"msra\".")
      .def_property_readonly(
          "model", [self](py::handle r) { return self(r).model(); },
          "Path of the model file in use.")
      .def("recognize",
           [self](py::handle r, py::object text) { return self(r).recognize(text); },
           py::arg("text"),
           "(start, end, type, surface) of each entity of text.")
      .def("markup",
           [self](py::handle r, py::object text) { return self(r).markup(text); },
           py::arg("text"), "text with mivolo --utf8's entity markup.");
}

}  // namespace orvel_python
