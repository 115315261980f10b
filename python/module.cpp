// The compiled part of the orvel package: the tagger, training and the
// named-entity recogniser. The package's __init__.py adds the
// pure-Python conveniences on top.
#include <cstring>

#include "python/bindings.h"
#include "support/param.h"

namespace orvel_python {

std::string textArgument(py::handle value, const char* what) {
  std::string text;
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) throw py::error_already_set();
    text.assign(data, static_cast<size_t>(size));
  } else if (PyBytes_Check(value.ptr())) {
    text.assign(PyBytes_AS_STRING(value.ptr()),
                static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
  } else {
    throw py::type_error(std::string(what) + " must be str, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  if (text.find('\0') != std::string::npos)
    throw Failure(std::string(what) + " holds a NUL character");
  return text;
}

py::str textResult(const char* bytes, size_t length) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(length),
                                     "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str textResult(const std::string& bytes) {
  return textResult(bytes.data(), bytes.size());
}

namespace {

// The library's version, taken from the text `--version` prints
// ("1 of 0.50"), so the package reports the version of the code it holds.
std::string libraryVersion() {
  ORVEL::Param param;
  char name[] = "orvel";
  char* argv[] = {name, nullptr};
  param.open(1, argv, nullptr);
  std::string text = param.version_text();
  const size_t of = text.rfind(" of ");
  if (of != std::string::npos) text.erase(0, of + 4);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

}  // namespace orvel_python

PYBIND11_MODULE(_orvel, m) {
  using namespace orvel_python;
  m.doc() = "Compiled core of the orvel package; use the orvel package.";
  py::register_exception<Failure>(m, "OrvelError", PyExc_RuntimeError);
  bindTagger(m);
  bindTrain(m);
  bindRecognizer(m);
  bindScore(m);
  m.attr("__version__") = libraryVersion();
}
