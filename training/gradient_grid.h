// Gradient contributions rounded to a fixed grid before they are summed.
// When the grid is coarse enough that no weight's total of them can need
// more than a double's 53 bits, every partial sum is exact, so the totals
// are the same whatever order the sentences are added in and however they
// are shared among threads.
#ifndef ORVEL_TRAINING_GRADIENT_GRID_H_
#define ORVEL_TRAINING_GRADIENT_GRID_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// The weights from a split on, which all training workers add to. Every
// addition to a feature's weights there is made under the lock of the
// feature's stripe (by its first weight), so no two workers add to one
// weight at once; the values are on the grid, so their sums are exact
// and the order the workers take the locks in changes nothing.
class SharedWeights {
 public:
  static constexpr size_t kStripes = 256;

  // `total` holds weights split .. n - 1 (indexed by weight id).
  SharedWeights(double* total, size_t split, size_t n);

  size_t split() const { return split_; }
  size_t stripe(size_t feature) const {
    return (feature - split_) / stripe_size_;
  }
  void lock(size_t stripe);
  void unlock(size_t stripe);
  // Adds `count` values to the weights of `feature` from `offset` on,
  // under its stripe's lock.
  void add(size_t feature, size_t offset, const double* values,
           size_t count);
  double* total() const { return total_; }

 private:
  double* total_;
  size_t split_;
  size_t stripe_size_;
  std::unique_ptr<std::atomic<bool>[]> locks_;
};

// One worker's additions of whole rows of `width` values (a unigram
// feature's labels) to the shared weights, gathered and made a stripe at
// a time: one lock for many rows. flush() makes those still gathered.
class SharedRows {
 public:
  static constexpr size_t kRows = 2048;

  SharedRows(SharedWeights* weights, size_t width);
  void add(size_t feature, const double* row) {
    if (used_ == kRows) flush();
    features_[used_] = feature;
    std::copy(row, row + width_, values_.data() + used_ * width_);
    ++used_;
  }
  void flush();
  SharedWeights* weights() const { return weights_; }
  size_t width() const { return width_; }

 private:
  SharedWeights* weights_;
  size_t width_;
  size_t used_ = 0;
  std::vector<size_t> features_;
  std::vector<double> values_;
  std::vector<uint32_t> order_;   // rows by stripe
  std::vector<uint32_t> starts_;  // per stripe, into order_
  std::vector<uint32_t> next_;    // flush()'s scratch
};

// Where a training worker adds the gradient of its sentences. Weights
// below `split` go to the worker's own doubles (`head`, indexed by weight
// id); those from it on are shared by all workers (`shared`; rows of
// `rows`' width go through `rows`). The sums are exact either way, so the
// split changes no result. `split` falls on a feature's first weight: a
// feature's values are all on one side. Without shared weights every
// weight is the worker's own.
struct GradientSink {
  double* head = nullptr;
  size_t split = SIZE_MAX;
  double shift = 0.0;  // the grid; 0 (none) only without shared weights
  SharedWeights* shared = nullptr;
  SharedRows* rows = nullptr;

  bool own(size_t feature) const { return feature < split; }
  // `count` values on the grid for the weights of `feature` from
  // `offset` on.
  void add(size_t feature, size_t offset, const double* values,
           size_t count) const {
    if (own(feature)) {
      double* out = head + feature + offset;
      for (size_t k = 0; k < count; ++k) out[k] += values[k];
    } else if (rows && offset == 0 && count == rows->width()) {
      rows->add(feature, values);
    } else {
      shared->add(feature, offset, values, count);
    }
  }
  // Where the weights of `feature` are gathered, for fetching ahead.
  const void* address(size_t feature) const {
    return own(feature) ? static_cast<const void*>(head + feature)
                        : static_cast<const void*>(shared->total() + feature);
  }
};

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_GRADIENT_GRID_H_
