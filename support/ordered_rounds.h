// Work on several threads over a stream of items that must come out in
// the order they went in, with a fixed number of items in flight.
#ifndef ORVEL_SUPPORT_ORDERED_ROUNDS_H_
#define ORVEL_SUPPORT_ORDERED_ROUNDS_H_

#include <cstddef>
#include <functional>

namespace ORVEL {

class WorkerTeam;

// The items live in a ring of 2 * window slots. The calling thread drains
// the results in input order as they are done, refills the slots drained
// and, while the ring is full, works on items too; the other threads take
// items as they are filled, a few at a time. No thread waits for a round
// of others: only for an item to take, or the caller for the oldest
// result. Reading and writing thus stay on one thread and in input order,
// and memory is bounded by the slots, not by the input. The caller is one
// of the workers, so that N workers need N processors, not N + 1: a
// thread that only reads and writes would wait most of the time, and take
// a worker's processor when it does not.
class OrderedRounds {
 public:
  // `workers` threads in all, the caller among them (at least one).
  OrderedRounds(size_t workers, size_t window);

  size_t workers() const { return workers_; }
  size_t slots() const { return 2 * window_; }

  // fill(slot) puts the next item into the slot, or returns false at the
  // end of the input. work(worker, slot) processes a filled slot on worker
  // `worker` (0 .. workers() - 1; 0 is the calling thread); it must not
  // throw. drain(slot)
  // takes a processed item's result, in input order; false stops the run,
  // and the items after it are never drained. Returns false when a drain
  // stopped the run. A thread that cannot start throws std::system_error
  // before any item is filled; an exception of fill or drain stops the
  // other threads and leaves run.
  bool run(const std::function<bool(size_t)>& fill,
           const std::function<void(size_t, size_t)>& work,
           const std::function<bool(size_t)>& drain);
  // The same on a team the caller keeps (of workers() members, serving),
  // which a run leaves serving for the caller's next job.
  bool run(WorkerTeam& team, const std::function<bool(size_t)>& fill,
           const std::function<void(size_t, size_t)>& work,
           const std::function<bool(size_t)>& drain);

  // For an input that arrives as it is made (a pipe to a co-process that
  // waits for each result before it writes the next item): before each
  // fill, ready() tells whether fill would find its item without waiting.
  // When it would wait, the items in flight are finished and drained
  // first, and idle() is called (to push the results out; false stops the
  // run as a drain's false does) before fill waits.
  struct Pause {
    std::function<bool()> ready;
    std::function<bool()> idle;
  };
  bool run(WorkerTeam& team, const std::function<bool(size_t)>& fill,
           const std::function<void(size_t, size_t)>& work,
           const std::function<bool(size_t)>& drain, const Pause& pause);

 private:
  bool runOn(WorkerTeam& team, const std::function<bool(size_t)>& fill,
             const std::function<void(size_t, size_t)>& work,
             const std::function<bool(size_t)>& drain, const Pause* pause);

  const size_t workers_;
  const size_t window_;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_ORDERED_ROUNDS_H_
