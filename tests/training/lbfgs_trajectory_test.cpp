// The optimiser's exact arithmetic: every trial point of a run, bit for
// bit, summarised by a hash. The recorded values come from the optimiser
// written one loop per vector operation; a faster arrangement of the same
// operations must reproduce them exactly, since training results depend on
// every bit of every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "helpers/rosenbrock.h"
#include "support/worker_team.h"
#include "training/lbfgs.h"

namespace ORVEL {
namespace {

// FNV-1a over the bytes of doubles and return codes.
struct Hash {
  uint64_t h = 14695981039346656037ull;
  void add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k) {
      h ^= p[k];
      h *= 1099511628211ull;
    }
  }
};

struct Trajectory {
  uint64_t hash;
  int calls;
  int last;
};

// Up to `calls` optimiser calls from a fixed start; with `orthant` the
// objective carries sum |x| / C, as the L1 trainer passes it.
Trajectory optimise(size_t n, int calls, bool orthant, double C,
                    WorkerTeam* team = nullptr) {
  std::vector<double> x(n), g;
  for (size_t i = 0; i < n; ++i)
    x[i] = -1.0 + 0.5 * static_cast<double>((i * 37) % 11) / 11.0;
  LBFGS lbfgs;
  lbfgs.setTeam(team);
  Hash hash;
  Trajectory r{0, 0, 1};
  for (; r.calls < calls && r.last == 1; ++r.calls) {
    double f = rosenbrock(x, &g);
    if (orthant)
      for (double v : x) f += std::fabs(v) / C;
    r.last = lbfgs.optimize(n, x.data(), f, g.data(), orthant, C);
    hash.add(&r.last, sizeof(r.last));
    hash.add(x.data(), n * sizeof(double));
  }
  r.hash = hash.h;
  return r;
}

TEST(LBFGSTrajectoryTest, SmoothRunIsBitForBitTheRecordedOne) {
  const Trajectory r = optimise(1000, 400, false, 1.0);
  EXPECT_EQ(9008738166467818446u, r.hash);
  EXPECT_EQ(400, r.calls);
  EXPECT_EQ(1, r.last);
}

TEST(LBFGSTrajectoryTest, OrthantRunIsBitForBitTheRecordedOne) {
  // The orthant-wise run keeps descending for the whole record; the search
  // that projected trial points of a smooth line search, which this record
  // replaces, failed after 53 calls.
  ::testing::internal::CaptureStderr();
  const Trajectory r = optimise(999, 300, true, 20.0);
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(13587185133417213576u, r.hash);
  EXPECT_EQ(300, r.calls);
  EXPECT_EQ(1, r.last);
}

// Few variables: the first loop's slots wrap several times over a short
// run, and the run ends by converging.
TEST(LBFGSTrajectoryTest, SmallRunConvergesOnTheRecordedPoint) {
  const Trajectory r = optimise(3, 500, false, 1.0);
  EXPECT_EQ(17555617403227340168u, r.hash);
  EXPECT_EQ(38, r.calls);
  EXPECT_EQ(0, r.last);
}


// Vectors of several blocks: the sums are taken per block and the blocks
// added in order, so every team size, and no team, walks the same path bit
// for bit.
Trajectory optimiseOnTeam(size_t n, int calls, bool orthant, double C,
                          size_t members) {
  ThreadedTeam team(members);
  return optimise(n, calls, orthant, C, &team.team());
}

TEST(LBFGSTrajectoryTest, TeamsOfAnySizeWalkTheSamePath) {
  // Not a multiple of the block size, and more blocks than some teams have
  // members, fewer than others.
  const size_t n = 5 * 4096 + 123;
  ::testing::internal::CaptureStderr();
  for (bool orthant : {false, true}) {
    SCOPED_TRACE(orthant);
    const Trajectory alone = optimise(n, 60, orthant, 20.0);
    // Long enough to fill and wrap the pair store.
    EXPECT_GE(alone.calls, 30);
    for (size_t members : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(members);
      const Trajectory r = optimiseOnTeam(n, 60, orthant, 20.0, members);
      EXPECT_EQ(alone.hash, r.hash);
      EXPECT_EQ(alone.calls, r.calls);
      EXPECT_EQ(alone.last, r.last);
    }
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace ORVEL
