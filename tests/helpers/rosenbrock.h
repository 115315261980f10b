// A test function for the optimiser, shared by its tests and benchmark.
#ifndef ORVEL_TESTS_HELPERS_ROSENBROCK_H_
#define ORVEL_TESTS_HELPERS_ROSENBROCK_H_

#include <cstddef>
#include <vector>

namespace ORVEL {

// A chained Rosenbrock function plus a quadratic pull, with only
// arithmetic operations so that every platform computes it alike. Returns
// f; writes the gradient.
inline double rosenbrock(const std::vector<double>& x, std::vector<double>* g) {
  const size_t n = x.size();
  double f = 0.0;
  g->assign(n, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i];
    const double b = 1.0 - x[i];
    f += 100.0 * a * a + b * b;
    (*g)[i] += -400.0 * a * x[i] - 2.0 * b;
    (*g)[i + 1] += 200.0 * a;
  }
  for (size_t i = 0; i < n; ++i) {
    const double c = x[i] - 0.25 * static_cast<double>(i % 7);
    f += 0.5 * c * c;
    (*g)[i] += c;
  }
  return f;
}

}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_ROSENBROCK_H_
