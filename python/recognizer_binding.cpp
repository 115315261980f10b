#include "python/bindings.h"
namespace orvel_python {
void bindRecognizer(py::module_&) {}
}  // namespace orvel_python
