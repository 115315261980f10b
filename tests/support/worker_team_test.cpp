#include "support/worker_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ORVEL {
namespace {

TEST(WorkerTeamTest, EveryMemberRunsEveryJobOnceAndInStep) {
  for (size_t members : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(members);
    ThreadedTeam threaded(members);
    // In job j every member reads what all members wrote in job j - 1 and
    // writes its own slot only: a member running ahead, behind or twice
    // shows in what it sees or in the counts.
    std::vector<long> done(members, 0), counts(members, 0);
    std::vector<int> sane(members, 1);
    const long kJobs = 2000;
    for (long job = 0; job < kJobs; ++job) {
      threaded.team().run([&](size_t k) {
        for (long d : done) sane[k] &= d == job;
        ++counts[k];
      });
      done = counts;
    }
    EXPECT_EQ(std::vector<int>(members, 1), sane);
    EXPECT_EQ(std::vector<long>(members, kJobs), counts);
  }
}

TEST(WorkerTeamTest, TeamOfOneRunsOnTheCaller) {
  WorkerTeam team(1);
  std::thread::id ran;
  team.run([&](size_t k) {
    EXPECT_EQ(0u, k);
    ran = std::this_thread::get_id();
  });
  EXPECT_EQ(std::this_thread::get_id(), ran);
}

TEST(WorkerTeamTest, MemberThatStartsLateStillTakesTheFirstJob) {
  WorkerTeam team(3);
  std::vector<int> ran(3, 0);
  std::thread controller([&] { team.run([&](size_t k) { ++ran[k]; }); });
  // Past the members' spinning time, so they start after the job is out.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::thread> members;
  for (size_t k = 1; k < 3; ++k)
    members.emplace_back([&team, k] { team.serve(k); });
  controller.join();
  team.stop();
  for (std::thread& t : members) t.join();
  EXPECT_EQ(std::vector<int>(3, 1), ran);
}

TEST(WorkerTeamTest, CallersExceptionLeavesAfterTheOthersFinished) {
  ThreadedTeam threaded(4);
  std::vector<std::atomic<int> > done(4);
  EXPECT_THROW(threaded.team().run([&](size_t k) {
    if (k == 0) throw std::runtime_error("member 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done[k] = 1;
  }),
               std::runtime_error);
  for (size_t k = 1; k < 4; ++k) EXPECT_EQ(1, done[k].load()) << k;
  // The team still works.
  std::vector<int> ran(4, 0);
  threaded.team().run([&](size_t k) { ran[k] = 1; });
  EXPECT_EQ(std::vector<int>(4, 1), ran);
}

TEST(WorkerTeamTest, StopReleasesIdleAndSleepingMembers) {
  ThreadedTeam never_ran(4);
  ThreadedTeam ran_once(4);
  ran_once.team().run([](size_t) {});
  // Long enough for the members to stop spinning and sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The destructors stop the teams and join: a member that missed the stop
  // would hang the test.
}

}  // namespace
}  // namespace ORVEL
