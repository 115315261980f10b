// Gradient contributions rounded to a fixed grid before they are summed.
// When the grid is coarse enough that no weight's total of them can need
// more than a double's 53 bits, every partial sum is exact, so the totals
// are the same whatever order the sentences are added in and however they
// are shared among threads.
#ifndef ORVEL_TRAINING_GRADIENT_GRID_H_
#define ORVEL_TRAINING_GRADIENT_GRID_H_

#include <cstddef>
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

// Grid steps per unit for a shift (2^e): a value on the grid times this
// is an integer, exactly.
double gradientGridSteps(double shift);

// Counts of grid steps, kept in the same memory as the doubles they are
// later turned back into.
typedef long long __attribute__((may_alias)) GridCount;

// Where a training worker adds the gradient of its sentences. Weights
// below `split` go to the worker's own doubles (`head`, indexed by weight
// id); those from it on are shared by all workers and take each value as
// an atomic addition of its grid steps to `tail` (indexed by weight id
// too). Both sums are exact, so the split changes no result. `split`
// falls on a feature's first weight: a feature's values are all on one
// side. Without a tail every weight is the worker's own.
struct GradientSink {
  double* head = nullptr;
  GridCount* tail = nullptr;
  size_t split = SIZE_MAX;
  double shift = 0.0;  // the grid; 0 (none) only without a tail
  double steps = 0.0;

  bool own(size_t at) const { return at < split; }
  // v already on the grid.
  void addShared(size_t at, double v) const {
    __atomic_fetch_add(tail + at, static_cast<long long>(v * steps),
                       __ATOMIC_RELAXED);
  }
  void add(size_t at, double v) const {
    if (own(at))
      head[at] += v;
    else
      addShared(at, v);
  }
  // Where weight `at`'s value is gathered, for fetching ahead.
  const void* address(size_t at) const {
    return own(at) ? static_cast<const void*>(head + at)
                   : static_cast<const void*>(tail + at);
  }
};

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_GRADIENT_GRID_H_
