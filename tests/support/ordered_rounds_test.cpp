// Ordered rounds: every item processed once, results drained in input
// order, a bounded number of items in flight, and a stop that drains
// nothing after it.
#include "support/ordered_rounds.h"
#include "support/worker_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ORVEL {
namespace {

struct Case {
  size_t workers;
  size_t window;
  size_t items;
  size_t stop_at;  // drain returns false for this item; items for none
  // fill pauses before every this many items (0: never), long enough for
  // the workers to fall asleep and have to be woken
  size_t fill_pause_every = 0;
};

TEST(OrderedRoundsTest, DrainsInInputOrderWithBoundedItemsInFlight) {
  const Case cases[] = {
      {1, 1, 0, 0},   {1, 1, 1, 1},    {1, 1, 5, 5},     {2, 3, 6, 6},
      {3, 3, 7, 7},   {8, 4, 1000, 1000}, {8, 64, 100, 100}, {4, 2, 9, 3},
      {8, 5, 200, 0}, {2, 2, 5, 4},   {4, 8, 120, 120, 10}, {3, 2, 40, 25, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, window "
                                      << c.window << ", " << c.items
                                      << " items, stop at " << c.stop_at);
    OrderedRounds rounds(c.workers, c.window);
    std::vector<size_t> item_in(rounds.slots());
    std::vector<size_t> result(rounds.slots());
    std::atomic<size_t> processed{0};
    size_t filled = 0;
    size_t drained = 0;
    size_t most_in_flight = 0;
    std::vector<size_t> order;
    const bool complete = rounds.run(
        [&](size_t slot) {
          if (filled == c.items) return false;
          if (c.fill_pause_every != 0 && filled % c.fill_pause_every == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          item_in[slot] = filled++;
          if (filled - drained > most_in_flight) most_in_flight = filled - drained;
          return true;
        },
        [&](size_t worker, size_t slot) {
          EXPECT_LT(worker, c.workers);
          // Uneven work, so later items often finish first.
          if (item_in[slot] % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          result[slot] = item_in[slot] * 3 + 1;
          ++processed;
        },
        [&](size_t slot) {
          ++drained;
          if (item_in[slot] == c.stop_at) return false;
          order.push_back(result[slot]);
          return true;
        });
    EXPECT_EQ(c.stop_at >= c.items, complete);
    const size_t expected = c.stop_at < c.items ? c.stop_at : c.items;
    ASSERT_EQ(expected, order.size());
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(k * 3 + 1, order[k]);
    EXPECT_LE(most_in_flight, rounds.slots());
    EXPECT_LE(processed.load(), filled);
    if (complete) {
      EXPECT_EQ(c.items, processed.load());
    }
  }
}

// An exception of the caller's fill or drain leaves run, the other
// threads stopped: none waits for items that will never come.
TEST(OrderedRoundsTest, AnExceptionOfTheCallerStopsTheWorkers) {
  for (const bool in_fill : {true, false}) {
    SCOPED_TRACE(in_fill ? "fill" : "drain");
    OrderedRounds rounds(4, 8);
    size_t filled = 0;
    std::atomic<bool> thrown{false};
    EXPECT_THROW(rounds.run(
                     [&](size_t) {
                       if (in_fill && filled == 50) {
                         thrown = true;
                         throw std::runtime_error("fill");
                       }
                       return filled++ < 1000;
                     },
                     [&](size_t, size_t) {
                       std::this_thread::sleep_for(std::chrono::microseconds(20));
                     },
                     [&](size_t) {
                       if (!in_fill && filled > 30) {
                         thrown = true;
                         throw std::runtime_error("drain");
                       }
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_TRUE(thrown.load());
  }
}

TEST(OrderedRoundsTest, TheCallerIsWorkerZeroAndNoOtherThreadIsStarted) {
  // N workers are N threads: the caller reads, writes and works too.
  for (const size_t workers : {1, 2, 5}) {
    SCOPED_TRACE(workers);
    OrderedRounds rounds(workers, 4);
    std::mutex mutex;
    std::map<size_t, std::set<std::thread::id> > threads_of;
    std::set<std::thread::id> all;
    size_t filled = 0;
    rounds.run([&](size_t) { return filled++ < 200; },
               [&](size_t worker, size_t) {
                 std::lock_guard<std::mutex> lock(mutex);
                 threads_of[worker].insert(std::this_thread::get_id());
                 all.insert(std::this_thread::get_id());
                 // Long enough that every worker gets some of a round.
                 std::this_thread::sleep_for(std::chrono::microseconds(100));
               },
               [&](size_t) { return true; });
    EXPECT_LE(all.size(), workers);
    for (const auto& w : threads_of) {
      EXPECT_LT(w.first, workers);
      EXPECT_EQ(1u, w.second.size()) << "worker " << w.first;
    }
    ASSERT_EQ(1u, threads_of.count(0));
    EXPECT_EQ(std::this_thread::get_id(), *threads_of[0].begin());
  }
}

// A team kept by the caller serves a job of its own, then run after run
// on the same threads, and is left serving; a team of another size would
// hand work() workers it does not know.
TEST(OrderedRoundsTest, RunsOnATeamTheCallerKeeps) {
  ThreadedTeam team(3);
  std::mutex mutex;
  std::set<std::thread::id> team_threads, run_threads;
  team.team().run([&](size_t) {
    std::lock_guard<std::mutex> lock(mutex);
    team_threads.insert(std::this_thread::get_id());
  });
  OrderedRounds rounds(3, 4);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<size_t> item_in(rounds.slots());
    size_t filled = 0;
    std::vector<size_t> order;
    EXPECT_TRUE(rounds.run(
        team.team(),
        [&](size_t slot) {
          if (filled == 60) return false;
          item_in[slot] = filled++;
          return true;
        },
        [&](size_t, size_t) {
          std::lock_guard<std::mutex> lock(mutex);
          run_threads.insert(std::this_thread::get_id());
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        [&](size_t slot) {
          order.push_back(item_in[slot]);
          return true;
        }));
    ASSERT_EQ(60u, order.size());
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(k, order[k]);
  }
  for (const std::thread::id& id : run_threads) EXPECT_EQ(1u, team_threads.count(id));
  OrderedRounds larger(4, 4);
  EXPECT_THROW(larger.run(
                   team.team(), [](size_t) { return true; }, [](size_t, size_t) {},
                   [](size_t) { return true; }),
               std::invalid_argument);
}

// An input that would make the next fill wait: the items filled before
// are all drained, and idle() called, before that fill; where it would
// not, nothing waits. A false idle() stops the run.
TEST(OrderedRoundsTest, APauseDrainsTheItemsInFlightBeforeAWaitingFill) {
  struct PauseCase {
    size_t workers;
    size_t window;
    std::set<size_t> waits_before;  // items whose fill would wait
    size_t idle_fails_at;           // the idle call that returns false, or none
  };
  const size_t kItems = 40;
  const size_t kNone = ~size_t{0};
  const PauseCase cases[] = {
      {1, 4, {}, kNone},
      {3, 4, {0, 1, 2, 3, 4, 5}, kNone},
      {4, 2, {7, 8, 20, 39}, kNone},
      {2, 64, {10, 30}, kNone},
      {3, 4, {5, 9, 12}, 1},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.workers * 100 + c.window);
    ThreadedTeam own(c.workers);
    OrderedRounds rounds(c.workers, c.window);
    std::vector<size_t> item_in(rounds.slots());
    size_t filled = 0, drained = 0, idles = 0;
    std::vector<size_t> idle_at;  // items filled when idle() was called
    bool idled_for_next = false;
    OrderedRounds::Pause pause;
    pause.ready = [&] { return filled == kItems || c.waits_before.count(filled) == 0 || idled_for_next; };
    pause.idle = [&] {
      EXPECT_EQ(filled, drained) << "an item was still in flight";
      idle_at.push_back(filled);
      idled_for_next = true;
      return idles++ != c.idle_fails_at;
    };
    const bool complete = rounds.run(
        own.team(),
        [&](size_t slot) {
          if (filled == kItems) return false;
          // A fill that would wait comes only after its idle().
          if (c.waits_before.count(filled)) {
            EXPECT_TRUE(idled_for_next) << filled;
          }
          idled_for_next = false;
          item_in[slot] = filled++;
          return true;
        },
        [&](size_t, size_t) {},
        [&](size_t slot) {
          EXPECT_EQ(drained, item_in[slot]);
          ++drained;
          return true;
        },
        pause);
    if (c.idle_fails_at == kNone) {
      EXPECT_TRUE(complete);
      EXPECT_EQ(kItems, drained);
      EXPECT_EQ(std::vector<size_t>(c.waits_before.begin(), c.waits_before.end()), idle_at);
    } else {
      EXPECT_FALSE(complete);
      EXPECT_EQ(c.idle_fails_at + 1, idle_at.size());
      EXPECT_EQ(*std::next(c.waits_before.begin(), static_cast<long>(c.idle_fails_at)), drained);
    }
  }
}

}  // namespace
}  // namespace ORVEL
