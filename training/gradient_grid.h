// Gradient contributions rounded to a fixed grid before they are summed.
// When the grid is coarse enough that no weight's total of them can need
// more than a double's 53 bits, every partial sum is exact, so the totals
// are the same whatever order the sentences are added in and however they
// are shared among threads.
#ifndef ORVEL_TRAINING_GRADIENT_GRID_H_
#define ORVEL_TRAINING_GRADIENT_GRID_H_

#include <cstdint>

namespace ORVEL {

// Rounds v to the grid that `shift` stands for (0: v unchanged). A value
// of magnitude at most 2 plus a shift of 1.5 · 2^(52 - e) lies in the
// binade whose spacing is 2^-e, so the sum keeps v to the nearest
// multiple of 2^-e, and taking the shift away again is exact.
inline double onGrid(double v, double shift) { return (v + shift) - shift; }

// The shift for a corpus whose weights receive at most `incidences`
// contributions each, every one at most 1 in magnitude (a marginal
// probability, less one for the answer): the finest grid on which a total
// of twice that many still fits in 53 bits.
double gradientGridShift(uint64_t incidences);

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_GRADIENT_GRID_H_
