#include "support/ordered_rounds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/spin_wait.h"
#include "support/worker_team.h"

namespace ORVEL {
namespace {

// Spins up to about this long before sleeping: while the input flows,
// items come every few microseconds.
const std::chrono::microseconds kSpin(50);

}  // namespace

OrderedRounds::OrderedRounds(size_t workers, size_t window)
    : workers_(workers ? workers : 1), window_(window ? window : 1) {}

bool OrderedRounds::run(const std::function<bool(size_t)>& fill,
                        const std::function<void(size_t, size_t)>& work,
                        const std::function<bool(size_t)>& drain) {
  ThreadedTeam threads(workers_);
  return run(threads.team(), fill, work, drain);
}

bool OrderedRounds::run(WorkerTeam& team, const std::function<bool(size_t)>& fill,
                        const std::function<void(size_t, size_t)>& work,
                        const std::function<bool(size_t)>& drain) {
  return runOn(team, fill, work, drain, nullptr);
}

bool OrderedRounds::run(WorkerTeam& team, const std::function<bool(size_t)>& fill,
                        const std::function<void(size_t, size_t)>& work,
                        const std::function<bool(size_t)>& drain, const Pause& pause) {
  return runOn(team, fill, work, drain, &pause);
}

bool OrderedRounds::runOn(WorkerTeam& team, const std::function<bool(size_t)>& fill,
                          const std::function<void(size_t, size_t)>& work,
                          const std::function<bool(size_t)>& drain, const Pause* pause) {
  // Its members are the workers: another count would give work() workers
  // it does not know.
  if (team.size() != workers_)
    throw std::invalid_argument("ordered rounds: the team is not of the worker count");
  const size_t slots = this->slots();
  // Item i lives in slot i % slots; done[slot] is one more than the
  // number of the item last processed there.
  std::unique_ptr<std::atomic<size_t>[]> done(new std::atomic<size_t>[slots]);
  for (size_t k = 0; k < slots; ++k) done[k].store(0, std::memory_order_relaxed);
  std::atomic<size_t> filled{0};   // items filled
  std::atomic<size_t> claimed{0};  // items a worker has taken
  std::atomic<bool> input_ended{false};
  std::atomic<bool> stopped{false};  // a drain refused, or the caller failed
  // Who sleeps, told under the mutex. A sleeping worker's flag and the
  // fill count are each written before the other is read, sequentially
  // consistent, so that no wake is lost. A result is shown by a plain
  // release store, which costs a worker no wait for its earlier writes at
  // every item: the caller, should it miss that wake, looks again after a
  // millisecond.
  std::atomic<int> sleeping_workers{0};
  std::atomic<bool> caller_sleeps{false};
  std::mutex mutex;
  std::condition_variable items_ready, item_done;
  // A few items a claim: one counter that every thread changes for each
  // short item costs them all its cache line's moves.
  const size_t batch = std::max<size_t>(1, window_ / (16 * workers_));

  const auto stopWorkers = [&] {
    stopped.store(true);
    std::lock_guard<std::mutex> lock(mutex);
    items_ready.notify_all();
  };
  const auto wakeWorkers = [&] {
    if (sleeping_workers.load() > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      items_ready.notify_all();
    }
  };
  // Takes items [*first, *first + *count) to work on; false when none is
  // there to take now.
  const auto claim = [&](size_t* first, size_t* count) {
    size_t k = claimed.load(std::memory_order_relaxed);
    for (;;) {
      const size_t f = filled.load(std::memory_order_acquire);
      if (k >= f || stopped.load(std::memory_order_relaxed)) return false;
      const size_t n = std::min(batch, f - k);
      if (claimed.compare_exchange_weak(k, k + n, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
        *first = k;
        *count = n;
        return true;
      }
    }
  };
  const auto process = [&](size_t member, size_t first, size_t count) {
    for (size_t i = first, slot = first % slots; i < first + count; ++i) {
      work(member, slot);
      done[slot].store(i + 1, std::memory_order_release);
      if (caller_sleeps.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(mutex);
        item_done.notify_one();
      }
      if (++slot == slots) slot = 0;
    }
  };

  bool complete = true;
  team.run([&](size_t member) {
    size_t first = 0, count = 0;
    if (member != 0) {
      // Items as they come, until the input has ended and all are taken.
      const auto actionable = [&] {
        return stopped.load() || claimed.load() < filled.load() ||
               input_ended.load();
      };
      for (;;) {
        if (claim(&first, &count)) {
          process(member, first, count);
          continue;
        }
        if (stopped.load() ||
            (input_ended.load() && claimed.load() >= filled.load()))
          return;
        if (!spinUntil(actionable, kSpin)) {
          std::unique_lock<std::mutex> lock(mutex);
          sleeping_workers.fetch_add(1);
          items_ready.wait(lock, actionable);
          sleeping_workers.fetch_sub(1);
        }
      }
    }
    // The caller: results out in input order, new items into the slots
    // drained, and then an item of its own or a wait for the oldest.
    size_t drained = 0, taken = 0;
    bool more = true;
    // The next fill would wait for the input: the items in flight go out
    // first.
    bool waiting = false;
    const auto oldest_done = [&] {
      return done[drained % slots].load(std::memory_order_acquire) == drained + 1;
    };
    try {
      for (;;) {
        while (drained < taken && oldest_done()) {
          if (!drain(drained % slots)) {
            complete = false;
            break;
          }
          ++drained;
        }
        if (!complete) break;
        if (waiting && drained == taken) waiting = false;
        // Shown a few at a time: each showing waits for the writes
        // before it.
        for (size_t shown = taken; !waiting && more && taken - drained < slots;) {
          if (pause && !pause->ready()) {
            if (drained < taken) {
              waiting = true;
              filled.store(taken);
              wakeWorkers();
              break;
            }
            if (!pause->idle()) {
              complete = false;
              break;
            }
          }
          if (!fill(taken % slots)) {
            more = false;
            input_ended.store(true);
          } else {
            ++taken;
          }
          if (!more || taken - shown >= batch || taken - drained == slots) {
            filled.store(taken);
            shown = taken;
            wakeWorkers();
          }
        }
        if (!complete) break;
        if (!more && drained == taken) break;
        if (claim(&first, &count)) {
          process(0, first, count);
          continue;
        }
        if (!spinUntil(oldest_done, kSpin)) {
          std::unique_lock<std::mutex> lock(mutex);
          caller_sleeps.store(true);
          while (!item_done.wait_for(lock, std::chrono::milliseconds(1), oldest_done)) {
          }
          caller_sleeps.store(false);
        }
      }
    } catch (...) {
      // The workers stop before the exception leaves (WorkerTeam::run).
      stopWorkers();
      throw;
    }
    stopWorkers();
  });
  return complete;
}

}  // namespace ORVEL
