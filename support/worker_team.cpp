#include "support/worker_team.h"

#include <chrono>
#include <exception>

#include "support/spin_wait.h"

namespace ORVEL {
namespace {

// Spins up to about this long before sleeping: longer than the gaps
// between the jobs of one iteration, far shorter than a thread's time
// slice, so an oversubscribed machine loses little.
const std::chrono::microseconds kSpin(50);

}  // namespace

void WorkerTeam::run(const std::function<void(size_t)>& job) {
  if (members_ == 1) {
    job(0);
    return;
  }
  job_ = &job;
  pending_.store(members_ - 1, std::memory_order_relaxed);
  {
    // Under the lock, so that a member about to sleep sees it.
    std::lock_guard<std::mutex> lock(mutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  // The other members still use the job and what it refers to: an
  // exception of the caller's share waits for them before it leaves.
  std::exception_ptr failure;
  try {
    job(0);
  } catch (...) {
    failure = std::current_exception();
  }
  auto finished = [this] {
    return pending_.load(std::memory_order_acquire) == 0;
  };
  if (!spinUntil(finished, kSpin)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerTeam::serve(size_t member) {
  // Counted here, not read from generation_: a thread that starts late
  // must still take the first job.
  uint64_t seen = 0;
  for (;;) {
    auto ready = [this, &seen] {
      return generation_.load(std::memory_order_acquire) != seen ||
             stopping_.load(std::memory_order_acquire);
    };
    if (!spinUntil(ready, kSpin)) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, ready);
    }
    if (generation_.load(std::memory_order_acquire) == seen) return;
    ++seen;
    (*job_)(member);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

void WorkerTeam::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

ThreadedTeam::ThreadedTeam(size_t members) : team_(members) {
  try {
    for (size_t k = 1; k < team_.size(); ++k)
      threads_.emplace_back([this, k] { team_.serve(k); });
  } catch (...) {
    release();
    throw;
  }
}

ThreadedTeam::~ThreadedTeam() { release(); }

void ThreadedTeam::release() {
  team_.stop();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace ORVEL
