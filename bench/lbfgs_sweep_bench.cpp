// The optimiser's share of a training iteration, at the size of the msra
// benchmark model (2,343,138 weights), on teams of 1 to 8 members, and the
// memory read rate of the same team sizes for comparison: the optimiser's
// sweeps are bound by it.
//
//   build-rel/lbfgs_sweep_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "support/worker_team.h"
#include "training/lbfgs.h"

namespace ORVEL {
namespace {

const size_t kWeights = 2343138;

// A separable quadratic with curvatures from 1 to 10.6: the line search
// takes its first step nearly always, as in training, so that a call is a
// whole iteration (the two-loop recursion, the pair store, the line
// search's sums and step).
double quadratic(const std::vector<double>& x, std::vector<double>* g) {
  double f = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double a = 1.0 + static_cast<double>(i % 97) / 10.0;
    const double d = x[i] - static_cast<double>(i % 13) / 13.0;
    f += 0.5 * a * d * d;
    (*g)[i] = a * d;
  }
  return f;
}

// Restarts from zero whenever the optimiser stops, and runs past the first
// iterations so that all five pairs are in use.
void restart(LBFGS* lbfgs, std::vector<double>* x, std::vector<double>* g) {
  lbfgs->clear();
  std::fill(x->begin(), x->end(), 0.0);
  for (int k = 0; k < 8; ++k)
    if (lbfgs->optimize(x->size(), x->data(), quadratic(*x, g), g->data(),
                        false, 1.0) != 1)
      break;
}

void BM_LBFGSCall(benchmark::State& state) {
  ThreadedTeam team(static_cast<size_t>(state.range(0)));
  std::vector<double> x(kWeights, 0.0), g(kWeights, 0.0);
  LBFGS lbfgs;
  lbfgs.setTeam(&team.team());
  restart(&lbfgs, &x, &g);
  for (auto _ : state) {
    state.PauseTiming();
    const double f = quadratic(x, &g);
    state.ResumeTiming();
    const int status =
        lbfgs.optimize(kWeights, x.data(), f, g.data(), false, 1.0);
    if (status != 1) {
      state.PauseTiming();
      restart(&lbfgs, &x, &g);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_LBFGSCall)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(
    benchmark::kMillisecond)->UseRealTime();

// Reads eight vectors of the model's size, split over the team as the
// optimiser splits its sweeps.
void BM_ReadRate(benchmark::State& state) {
  const size_t members = static_cast<size_t>(state.range(0));
  ThreadedTeam team(members);
  std::vector<std::vector<double> > v(8, std::vector<double>(kWeights, 1.0));
  std::vector<double> sums(members);
  for (auto _ : state) {
    team.team().run([&](size_t k) {
      const size_t begin = kWeights * k / members;
      const size_t end = kWeights * (k + 1) / members;
      double s0 = 0.0, s1 = 0.0;
      for (const std::vector<double>& a : v) {
        size_t i = begin;
        for (; i + 1 < end; i += 2) {
          s0 += a[i];
          s1 += a[i + 1];
        }
        if (i < end) s0 += a[i];
      }
      sums[k] = s0 + s1;
    });
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 *
                          static_cast<int64_t>(kWeights * sizeof(double)));
}
BENCHMARK(BM_ReadRate)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(
    benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ORVEL

BENCHMARK_MAIN();
