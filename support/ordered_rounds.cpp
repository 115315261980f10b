#include "support/ordered_rounds.h"

#include <algorithm>
#include <atomic>

#include "support/worker_team.h"

namespace ORVEL {

OrderedRounds::OrderedRounds(size_t workers, size_t window)
    : workers_(workers ? workers : 1), window_(window ? window : 1) {}

bool OrderedRounds::run(const std::function<bool(size_t)>& fill,
                        const std::function<void(size_t, size_t)>& work,
                        const std::function<bool(size_t)>& drain) {
  ThreadedTeam threads(workers_);
  WorkerTeam& team = threads.team();
  size_t count[2] = {0, 0};
  bool ended = false;
  auto fillHalf = [&](size_t half) {
    size_t k = 0;
    while (k < window_ && fill(half * window_ + k)) ++k;
    if (k < window_) ended = true;
    count[half] = k;
  };
  fillHalf(0);
  size_t current = 0;
  size_t drain_count = 0;  // items of the other half still to drain
  for (;;) {
    const size_t other = 1 - current;
    const size_t to_tag = count[current];
    bool drained = true;
    std::atomic<size_t> cursor{0};
    const size_t batch = std::max<size_t>(1, to_tag / (16 * workers_));
    team.run([&](size_t member) {
      if (member == 0) {
        for (size_t k = 0; k < drain_count && drained; ++k)
          drained = drain(other * window_ + k);
        count[other] = 0;
        if (drained && !ended) fillHalf(other);
      }
      // A few items a claim: one counter that every thread changes for
      // each short item costs them all its cache line's moves.
      for (size_t k = cursor.fetch_add(batch); k < to_tag; k = cursor.fetch_add(batch))
        for (size_t end = std::min(k + batch, to_tag); k < end; ++k)
          work(member, current * window_ + k);
    });
    if (!drained) return false;
    if (to_tag == 0) return true;
    drain_count = to_tag;
    current = other;
  }
}

}  // namespace ORVEL
