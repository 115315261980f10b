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

// The object behind a bound method's self. An instance made by __new__
// alone (its __init__ never ran) holds only raw storage: using it is an
// error, not a call into an object that is not there.
template <typename T>
T& initialised(py::handle self, const char* type) {
  if (!py::isinstance<T>(self))
    throw py::type_error(std::string("self must be a ") + type);
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  py::detail::value_and_holder v = instance->get_value_and_holder(
      py::detail::get_type_info(typeid(T)));
  if (!v.holder_constructed())
    throw Failure(std::string(type) + " used before its __init__ ran");
  return *static_cast<T*>(v.value_ptr());
}

// The UTF-8 form of a str, kept by the str (valid while it lives). A str
// holding a lone surrogate, which has no UTF-8 form, is refused with a
// ValueError that names `what` and the surrogate's position: one rule for
// every text the package takes.
const char* utf8OfStr(PyObject* str, Py_ssize_t* size, const std::string& what);

// The UTF-8 bytes of a Python str (or the bytes of a bytes object); a
// TypeError for anything else, a ValueError for a str holding a lone
// surrogate, a Failure for a text holding a NUL, which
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
void bindScore(py::module_& m);

}  // namespace orvel_python

#endif  // ORVEL_PYTHON_BINDINGS_H_
