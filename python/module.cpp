// The compiled part of the orvel package: the tagger, training and the
// named-entity recogniser. The package's __init__.py adds the
// pure-Python conveniences on top.
#include <cstdio>
#include <cstring>
#include <string>

#include "python/bindings.h"
#include "support/param.h"

namespace orvel_python {

// The pointer returned is the UTF-8 form cached inside the str, so it is valid only while that str
// lives, and the caller must hold the GIL.
const char* utf8OfStr(PyObject* str, Py_ssize_t* size,
                      const std::string& what) {
  const char* data = PyUnicode_AsUTF8AndSize(str, size);
  if (data) return data;
  // Only an encoding error is reworded below; any other, such as a memory error, goes on to Python
  // unchanged.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
    throw py::error_already_set();
  // The pending error has to go before further C API calls are made and a different exception is
  // thrown.
  PyErr_Clear();
  const Py_ssize_t n = PyUnicode_GetLength(str);
  // Finds the first surrogate, counting in code points: 'a' followed by U+D800 is reported as
  // U+D800 at index 1.
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 ch = PyUnicode_ReadChar(str, i);
    if (ch >= 0xD800 && ch <= 0xDFFF) {
      char code[16];
      std::snprintf(code, sizeof(code), "U+%04X", static_cast<unsigned>(ch));
      throw py::value_error(what + " holds a lone surrogate (" + code +
                            " at index " + std::to_string(i) +
                            "), which has no UTF-8 form");
    }
  }
  throw py::value_error(what + " cannot be encoded as UTF-8");
}

// A str is encoded and checked, while bytes are copied as they are and need not be valid UTF-8.
std::string textArgument(py::handle value, const char* what) {
  std::string text;
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* data = utf8OfStr(value.ptr(), &size, what);
    text.assign(data, static_cast<size_t>(size));
  } else if (PyBytes_Check(value.ptr())) {
    text.assign(PyBytes_AS_STRING(value.ptr()),
                static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
  } else {
    throw py::type_error(std::string(what) + " must be str, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  // A C string ends at its first NUL, so text passed on that way would be cut short there.
  if (text.find('\0') != std::string::npos)
    throw Failure(std::string(what) + " holds a NUL character");
  return text;
}

// Bytes that are not valid UTF-8 become lone surrogates instead of an error: 0xFF turns into
// U+DCFF. utf8OfStr refuses such a str if it is passed back in.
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
  // In "1 of 0.50" the match is at 1, so five characters are erased and "0.50" is left.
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
  // A Failure thrown by a bound function reaches Python as OrvelError, which callers can also
  // catch as RuntimeError.
  py::register_exception<Failure>(m, "OrvelError", PyExc_RuntimeError);
  bindTagger(m);
  bindTrain(m);
  bindRecognizer(m);
  bindScore(m);
  m.attr("__version__") = libraryVersion();
}
