#include "support/thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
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

}  // namespace
}  // namespace ORVEL
