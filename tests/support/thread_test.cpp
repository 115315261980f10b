#include "support/thread.h"
#include "support/worker_team.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

// Adds its index into a slot of its own, like a training worker.
class Summer : public thread {
 public:
  Summer(int index, std::vector<long>* sums) : index_(index), sums_(sums) {}
  void run() override { (*sums_)[index_] += index_ + 1; }

 private:
  int index_;
  std::vector<long>* sums_;
};

// Blocks in run() until released, so a test can act while it runs.
class Gate : public thread {
 public:
  void run() override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void waitUntilRunning() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST(ThreadTest, RunsTheDerivedBody) {
  std::vector<long> sums(1, 0);
  Summer worker(0, &sums);
  ASSERT_TRUE(worker.start());
  worker.join();
  EXPECT_EQ(1, sums[0]);
}

TEST(ThreadTest, BaseBodyDoesNothing) {
  thread plain;
  ASSERT_TRUE(plain.start());
  plain.join();
}

TEST(ThreadTest, JoinWithoutStartAndTwiceIsSafe) {
  thread plain;
  plain.join();
  ASSERT_TRUE(plain.start());
  plain.join();
  plain.join();
}

TEST(ThreadTest, WorkersRestartEveryIteration) {
  const int kWorkers = 4;
  const int kIterations = 5;
  std::vector<long> sums(kWorkers, 0);
  std::vector<Summer*> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(new Summer(i, &sums));
  for (int it = 0; it < kIterations; ++it) {
    for (Summer* w : workers) ASSERT_TRUE(w->start());
    for (Summer* w : workers) w->join();
  }
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(kIterations * (i + 1), sums[i]) << "worker " << i;
  }
  for (Summer* w : workers) delete w;
}

TEST(ThreadTest, SecondStartBeforeJoinIsRefused) {
  Gate gate;
  ASSERT_TRUE(gate.start());
  gate.waitUntilRunning();
  EXPECT_FALSE(gate.start());
  gate.release();
  gate.join();
}

// Every index once, the others beside the caller's at the same time (each
// waits for all to have started), and an exception back on the caller
// after the joins: the lowest index's.
TEST(ThreadTest, RunEachRunsEveryIndexAtOnceAndRethrows) {
  for (const size_t n : {0, 1, 5}) {
    std::mutex mutex;
    std::condition_variable all_in;
    size_t inside = 0;
    std::vector<int> runs(n, 0);
    runEach(n, [&](size_t k) {
      std::unique_lock<std::mutex> lock(mutex);
      ++runs[k];
      ++inside;
      all_in.notify_all();
      all_in.wait(lock, [&] { return inside == n; });
    });
    EXPECT_EQ(runs, std::vector<int>(n, 1)) << n;
  }
  // The same on a team's threads, which serve on afterwards.
  ThreadedTeam team(4);
  for (const bool on_team : {false, true}) {
    SCOPED_TRACE(on_team ? "team" : "threads");
    std::vector<int> done(4, 0);
    const auto body = [&](size_t k) {
      done[k] = 1;
      if (k >= 2) throw std::runtime_error("index " + std::to_string(k));
    };
    try {
      if (on_team)
        runEach(team.team(), body);
      else
        runEach(4, body);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("index 2", e.what());
    }
    EXPECT_EQ(done, std::vector<int>(4, 1));
  }
}

}  // namespace
}  // namespace ORVEL
