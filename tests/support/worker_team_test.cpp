#include "support/worker_team.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace ORVEL {
namespace {

// A team whose member threads are plain std::threads serving it.
class ServedTeam {
 public:
  explicit ServedTeam(size_t members) : team(members) {}
  void start() {
    for (size_t k = 1; k < team.size(); ++k)
      threads.emplace_back([this, k] { team.serve(k); });
  }
  ~ServedTeam() {
    team.stop();
    for (std::thread& t : threads) t.join();
  }
  WorkerTeam team;
  std::vector<std::thread> threads;
};

TEST(WorkerTeamTest, EveryMemberRunsEveryJobOnceAndInStep) {
  for (size_t members : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(members);
    ServedTeam served(members);
    served.start();
    // Each job reads what every member wrote in the job before, so a
    // member running ahead, behind or twice shows in the counts.
    std::vector<long> counts(members, 0);
    long total = 0;
    const int kJobs = 2000;
    for (int job = 0; job < kJobs; ++job) {
      std::vector<long> seen(members, 0);
      served.team.run([&](size_t k) {
        long sum = 0;
        for (long c : counts) sum += c;
        seen[k] = sum;
        ++counts[k];
      });
      // Members may see one another's increments of this job, never more.
      for (long s : seen) {
        EXPECT_GE(s, total);
        EXPECT_LE(s, total + static_cast<long>(members));
      }
      total += static_cast<long>(members);
    }
    for (long c : counts) EXPECT_EQ(kJobs, c);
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
  ServedTeam served(3);
  std::vector<int> ran(3, 0);
  std::thread controller([&] {
    served.team.run([&](size_t k) { ++ran[k]; });
  });
  // Past the members' spinning time, so they start after the job is out.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  served.start();
  controller.join();
  EXPECT_EQ(std::vector<int>(3, 1), ran);
}

TEST(WorkerTeamTest, StopReleasesIdleAndSleepingMembers) {
  ServedTeam never_ran(4);
  never_ran.start();
  ServedTeam ran_once(4);
  ran_once.start();
  ran_once.team.run([](size_t) {});
  // Long enough for the members to stop spinning and sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The destructors stop the teams and join: a member that missed the stop
  // would hang the test.
}

}  // namespace
}  // namespace ORVEL
