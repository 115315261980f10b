#include "training/gradient_grid.h"

#include <algorithm>
#include <cmath>
#include <thread>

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

SharedWeights::SharedWeights(double* total, size_t split, size_t n)
    : total_(total),
      split_(split),
      stripe_size_(std::max<size_t>(
          1, (n - std::min(n, split) + kStripes - 1) / kStripes)),
      locks_(new std::atomic<bool>[kStripes]) {
  for (size_t k = 0; k < kStripes; ++k) locks_[k].store(false);
}

void SharedWeights::lock(size_t stripe) {
  std::atomic<bool>& l = locks_[stripe];
  // A lock is held for a few hundred additions; a holder that lost its
  // processor (more workers than cores) is let run rather than spun on.
  for (unsigned spins = 0; l.exchange(true, std::memory_order_acquire);)
    while (l.load(std::memory_order_relaxed)) {
      if (++spins % 256 == 0) {
        std::this_thread::yield();
        continue;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
}

void SharedWeights::unlock(size_t stripe) {
  locks_[stripe].store(false, std::memory_order_release);
}

void SharedWeights::add(size_t feature, size_t offset, const double* values,
                        size_t count) {
  const size_t s = stripe(feature);
  lock(s);
  double* out = total_ + feature + offset;
  for (size_t k = 0; k < count; ++k) out[k] += values[k];
  unlock(s);
}

SharedRows::SharedRows(SharedWeights* weights, size_t width)
    : weights_(weights),
      width_(width),
      features_(kRows),
      values_(kRows * width),
      order_(kRows),
      starts_(SharedWeights::kStripes + 1),
      next_(SharedWeights::kStripes) {}

void SharedRows::flush() {
  if (used_ == 0) return;
  // The rows by stripe (a counting sort), then each stripe's under one
  // lock.
  const size_t stripes = SharedWeights::kStripes;
  std::fill(starts_.begin(), starts_.end(), 0);
  for (size_t r = 0; r < used_; ++r)
    ++starts_[weights_->stripe(features_[r]) + 1];
  for (size_t s = 0; s < stripes; ++s) starts_[s + 1] += starts_[s];
  std::copy(starts_.begin(), starts_.begin() + stripes, next_.begin());
  for (size_t r = 0; r < used_; ++r)
    order_[next_[weights_->stripe(features_[r])]++] =
        static_cast<uint32_t>(r);
  double* const total = weights_->total();
  for (size_t s = 0; s < SharedWeights::kStripes; ++s) {
    if (starts_[s] == starts_[s + 1]) continue;
    weights_->lock(s);
    for (size_t k = starts_[s]; k < starts_[s + 1]; ++k) {
      const size_t r = order_[k];
      double* out = total + features_[r];
      const double* v = values_.data() + r * width_;
      for (size_t y = 0; y < width_; ++y) out[y] += v[y];
    }
    weights_->unlock(s);
  }
  used_ = 0;
}

}  // namespace ORVEL
