// A fixed team of threads that run one job after another together.
#ifndef ORVEL_SUPPORT_WORKER_TEAM_H_
#define ORVEL_SUPPORT_WORKER_TEAM_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ORVEL {

// Training hands its threads a dozen short jobs per iteration; starting
// and joining threads for each would cost more than some of the jobs. The
// team's threads stay and wait between jobs, briefly spinning first since
// the next job usually follows within microseconds.
//
// The caller of run() is member 0; members 1 .. size() - 1 are threads,
// started by the owner, whose bodies call serve() with their index. A job
// must not throw on a member thread; on the caller it may.
class WorkerTeam {
 public:
  explicit WorkerTeam(size_t members) : members_(members ? members : 1) {}
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  size_t size() const { return members_; }

  // Runs job(k) on every member k and returns when all have finished; an
  // exception from the caller's share is rethrown then. From one
  // controlling thread, while every member thread is serving.
  void run(const std::function<void(size_t)>& job);

  // Body of member `member`'s thread: runs each job until stop().
  void serve(size_t member);

  // Lets serve() return once it has no job left; no run() after it.
  void stop();

 private:
  const size_t members_;
  const std::function<void(size_t)>* job_ = nullptr;
  std::atomic<uint64_t> generation_{0};
  std::atomic<size_t> pending_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
};

// A team that starts its member threads itself and stops and joins them
// when it goes, for callers with no thread objects of their own. Throws
// std::system_error when a thread cannot start.
class ThreadedTeam {
 public:
  explicit ThreadedTeam(size_t members);
  ~ThreadedTeam();
  ThreadedTeam(const ThreadedTeam&) = delete;
  ThreadedTeam& operator=(const ThreadedTeam&) = delete;

  WorkerTeam& team() { return team_; }

 private:
  void release();

  WorkerTeam team_;
  std::vector<std::thread> threads_;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_WORKER_TEAM_H_
