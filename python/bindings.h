// Pieces shared by the parts of the _orvel module.
#ifndef ORVEL_PYTHON_BINDINGS_H_
#define ORVEL_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace orvel_python {

namespace py = pybind11;

// A failure of the library, carrying its message; Python sees it as
// orvel.OrvelError.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// The UTF-8 bytes of a Python str (or the bytes of a bytes object); a
// TypeError for anything else, a Failure for a text holding a NUL, which
// the library's C strings would cut short. `what` names the value in the
// message.
std::string textArgument(py::handle value, const char* what);

// A str from library bytes; bytes that are not UTF-8 come back as
// surrogate escapes rather than failing.
py::str textResult(const char* bytes, size_t length);
py::str textResult(const std::string& bytes);

void bindTagger(py::module_& m);
void bindTrain(py::module_& m);
void bindRecognizer(py::module_& m);

}  // namespace orvel_python

#endif  // ORVEL_PYTHON_BINDINGS_H_
