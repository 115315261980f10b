#include "training/gradient_grid.h"

#include <cmath>

namespace ORVEL {

double gradientGridShift(uint64_t incidences) {
  // Rounding can take a contribution a hair past 1; twice the count, and
  // one more bit of room, bounds every total.
  const uint64_t bound = incidences > (UINT64_MAX >> 2)
                             ? UINT64_MAX >> 1
                             : 2 * incidences + 2;
  int bits = 0;
  while (bits < 64 && (bound >> bits) != 0) ++bits;
  int e = 53 - bits;
  if (e > 50) e = 50;  // finer buys nothing once the sum is tiny
  if (e < 1) e = 1;
  return std::ldexp(1.5, 52 - e);
}

double gradientGridSteps(double shift) {
  // The spacing of doubles at the shift's magnitude is 2^-e.
  return shift > 0.0 ? std::ldexp(1.0, 52 - std::ilogb(shift)) : 0.0;
}

}  // namespace ORVEL
