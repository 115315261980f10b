#include "training/lbfgs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

// Redirects std::cerr into a string while in scope.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string str() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

// Fills g with the gradient at x and returns f.
using Objective =
    std::function<double(const std::vector<double>&, std::vector<double>&)>;

struct Outcome {
  int result = 1;
  int calls = 0;
  std::vector<double> x;
};

// Drives the optimiser the way the training loop does, until it stops
// returning 1 or `max_calls` evaluations have been made. `observe` sees the
// point before and after every call.
Outcome minimise(
    LBFGS& opt, const Objective& fn, std::vector<double> x, bool orthant,
    double C, int max_calls,
    const std::function<void(const std::vector<double>&,
                             const std::vector<double>&)>& observe = nullptr) {
  Outcome out;
  std::vector<double> g(x.size());
  while (out.result == 1 && out.calls < max_calls) {
    const double f = fn(x, g);
    const std::vector<double> before = x;
    out.result = opt.optimize(x.size(), x.data(), f, g.data(), orthant, C);
    ++out.calls;
    if (observe) observe(before, x);
  }
  out.x = x;
  return out;
}

// 0.5 * sum a_i (x_i - c_i)^2
Objective quadratic(std::vector<double> a, std::vector<double> c) {
  return [a, c](const std::vector<double>& x, std::vector<double>& g) {
    double f = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double r = x[i] - c[i];
      f += 0.5 * a[i] * r * r;
      g[i] = a[i] * r;
    }
    return f;
  };
}

// The quadratic plus sum |x_i| / C in f; g stays the smooth gradient, as the
// training loop hands it over.
Objective l1Quadratic(std::vector<double> a, std::vector<double> c,
                      double C) {
  const Objective smooth = quadratic(a, c);
  return [smooth, C](const std::vector<double>& x, std::vector<double>& g) {
    double f = smooth(x, g);
    for (double xi : x) f += std::fabs(xi) / C;
    return f;
  };
}

double rosenbrock(const std::vector<double>& x, std::vector<double>& g) {
  const double a = 1.0 - x[0];
  const double b = x[1] - x[0] * x[0];
  g[0] = -2.0 * a - 400.0 * x[0] * b;
  g[1] = 200.0 * b;
  return a * a + 100.0 * b * b;
}

struct QuadraticCase {
  const char* name;
  std::vector<double> a;
  std::vector<double> c;
  std::vector<double> start;
};

TEST(LBFGSTest, QuadraticsConvergeToTheirMinimum) {
  const QuadraticCase cases[] = {
      {"one dimension", {2.0}, {3.0}, {0.0}},
      {"isotropic", {1.0, 1.0, 1.0}, {1.0, -2.0, 0.5}, {0.0, 0.0, 0.0}},
      {"scaled", {1.0, 10.0, 100.0, 0.5}, {4.0, -1.0, 0.25, 8.0},
       {-3.0, 2.0, 1.0, 0.0}},
      // More iterations than stored pairs, so the pair store wraps around.
      {"ten dimensions",
       {1, 2, 3, 5, 8, 13, 21, 34, 55, 89},
       {1, -1, 2, -2, 3, -3, 4, -4, 5, -5},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const QuadraticCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    LBFGS opt;
    const Outcome out =
        minimise(opt, quadratic(tc.a, tc.c), tc.start, false, 1.0, 500);
    EXPECT_EQ(out.result, 0);
    for (size_t i = 0; i < tc.c.size(); ++i) {
      EXPECT_NEAR(out.x[i], tc.c[i], 1e-5) << "i=" << i;
    }
  }
}

TEST(LBFGSTest, IsotropicQuadraticIsSolvedBySecondStep) {
  // The first step goes a distance 1 along -g; the scaled second step then
  // lands on the minimum, and the third call sees a zero gradient there.
  LBFGS opt;
  std::vector<double> x = {3.0, 4.0};
  std::vector<double> g(2);
  const Objective fn = quadratic({1.0, 1.0}, {0.0, 0.0});

  double f = fn(x, g);
  ASSERT_EQ(opt.optimize(2, x.data(), f, g.data(), false, 1.0), 1);
  EXPECT_NEAR(x[0], 2.4, 1e-15);
  EXPECT_NEAR(x[1], 3.2, 1e-15);

  f = fn(x, g);
  ASSERT_EQ(opt.optimize(2, x.data(), f, g.data(), false, 1.0), 1);
  EXPECT_NEAR(x[0], 0.0, 1e-12);
  EXPECT_NEAR(x[1], 0.0, 1e-12);

  f = fn(x, g);
  EXPECT_EQ(opt.optimize(2, x.data(), f, g.data(), false, 1.0), 0);
}

TEST(LBFGSTest, RosenbrockConvergesFromTheClassicStart) {
  LBFGS opt;
  const Outcome out = minimise(opt, rosenbrock, {-1.2, 1.0}, false, 1.0, 1000);
  EXPECT_EQ(out.result, 0);
  EXPECT_NEAR(out.x[0], 1.0, 1e-5);
  EXPECT_NEAR(out.x[1], 1.0, 1e-5);
  EXPECT_GT(out.calls, 10);  // not solved by luck in a step or two
}

struct FirstStepCase {
  std::vector<double> x;
  std::vector<double> g;
};

TEST(LBFGSTest, FirstTrialPointIsUnitStepAgainstTheGradient) {
  const FirstStepCase cases[] = {
      {{0.0}, {2.0}},
      {{1.0, -1.0}, {3.0, 4.0}},
      {{0.5, 0.0, -7.0}, {-1e-3, 2e-3, 5e-4}},
      {{10.0, 20.0, 30.0, 40.0}, {1e6, -1e6, 3e5, 0.0}},
  };
  for (const FirstStepCase& tc : cases) {
    const size_t n = tc.x.size();
    double norm = 0.0;
    for (double gi : tc.g) norm += gi * gi;
    norm = std::sqrt(norm);

    LBFGS opt;
    std::vector<double> x = tc.x;
    ASSERT_EQ(opt.optimize(n, x.data(), 1.0, tc.g.data(), false, 1.0), 1);
    double dist = 0.0;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(x[i], tc.x[i] - tc.g[i] / norm, 1e-12) << "i=" << i;
      dist += (x[i] - tc.x[i]) * (x[i] - tc.x[i]);
    }
    EXPECT_NEAR(std::sqrt(dist), 1.0, 1e-12);
  }
}

TEST(LBFGSTest, ZeroGradientAtStartFails) {
  LBFGS opt;
  std::vector<double> x = {1.0, 2.0, 3.0};
  const std::vector<double> g(3, 0.0);
  CerrCapture err;
  EXPECT_EQ(opt.optimize(3, x.data(), 5.0, g.data(), false, 1.0), -1);
  EXPECT_EQ(err.str(),
            "The line search routine mcsrch failed: error code:0\n"
            "routine stops with unexpected error\n");
  EXPECT_EQ(x, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(LBFGSTest, SearchOnUnboundedLinearFunctionStopsAfterTwentyEvaluations) {
  // f = g . x decreases without end, so the curvature test never holds and
  // every trial extrapolates farther until the evaluation budget is spent.
  const std::vector<double> g = {0.5, -1.0};
  const auto linear = [&g](const std::vector<double>& x) {
    return g[0] * x[0] + g[1] * x[1];
  };
  LBFGS opt;
  std::vector<double> x = {1.0, -2.0};
  const std::vector<double> start = x;
  CerrCapture err;
  ASSERT_EQ(opt.optimize(2, x.data(), linear(x), g.data(), false, 1.0), 1);
  double last_dist = 0.0;
  for (int eval = 1; eval < 20; ++eval) {
    const double dist = std::hypot(x[0] - start[0], x[1] - start[1]);
    EXPECT_GT(dist, last_dist) << "evaluation " << eval;
    last_dist = dist;
    ASSERT_EQ(opt.optimize(2, x.data(), linear(x), g.data(), false, 1.0), 1)
        << "evaluation " << eval;
  }
  const std::vector<double> last_trial = x;
  EXPECT_EQ(opt.optimize(2, x.data(), linear(x), g.data(), false, 1.0), -1);
  EXPECT_EQ(err.str(),
            "The line search routine mcsrch failed: error code:3\n"
            "routine stops with unexpected error\n");
  EXPECT_EQ(x, last_trial);
}

TEST(LBFGSTest, SearchWithoutDecreaseStopsAtTheSmallestStep) {
  // Every trial reports a higher value with the starting gradient, so the
  // step shrinks towards the start until it reaches the lower limit.
  LBFGS opt;
  const std::vector<double> start = {1.0, -2.0};
  const std::vector<double> g = {0.5, -1.0};
  std::vector<double> x = start;
  CerrCapture err;
  int result = opt.optimize(2, x.data(), 1.0, g.data(), false, 1.0);
  int evals = 0;
  while (result == 1 && evals < 20) {
    result = opt.optimize(2, x.data(), 2.0, g.data(), false, 1.0);
    ++evals;
  }
  EXPECT_EQ(result, -1);
  EXPECT_LT(evals, 20);
  EXPECT_EQ(err.str(),
            "The line search routine mcsrch failed: error code:4\n"
            "routine stops with unexpected error\n");
  EXPECT_EQ(x, start);
}

TEST(LBFGSTest, OtherSizeIsRejectedWithoutChangingState) {
  const Objective fn = quadratic({1.0, 2.0, 3.0}, {1.0, 1.0, 1.0});
  LBFGS opt;
  std::vector<double> x = {0.0, 0.0, 0.0};
  std::vector<double> g(3);
  double f = fn(x, g);
  ASSERT_EQ(opt.optimize(3, x.data(), f, g.data(), false, 1.0), 1);
  const std::vector<double> trial = x;

  {
    CerrCapture err;
    std::vector<double> other = {5.0, 6.0};
    const std::vector<double> other_g = {1.0, 1.0};
    EXPECT_EQ(opt.optimize(2, other.data(), 1.0, other_g.data(), false, 1.0),
              -1);
    EXPECT_EQ(err.str(), "size of array is different\n");
    EXPECT_EQ(other, (std::vector<double>{5.0, 6.0}));
  }

  // The pending search goes on as if the bad call had not happened.
  LBFGS reference;
  std::vector<double> ref_x = {0.0, 0.0, 0.0};
  f = fn(ref_x, g);
  ASSERT_EQ(reference.optimize(3, ref_x.data(), f, g.data(), false, 1.0), 1);
  ASSERT_EQ(ref_x, trial);
  const Outcome resumed = minimise(opt, fn, x, false, 1.0, 500);
  const Outcome fresh = minimise(reference, fn, ref_x, false, 1.0, 500);
  EXPECT_EQ(resumed.result, 0);
  EXPECT_EQ(resumed.calls, fresh.calls);
  EXPECT_EQ(resumed.x, fresh.x);
}

TEST(LBFGSTest, ClearStartsAFreshRun) {
  const Objective fn = quadratic({1.0, 4.0, 9.0}, {-1.0, 2.0, 0.5});
  const std::vector<double> start = {3.0, 3.0, 3.0};

  LBFGS used;
  // Leave a search pending with stored pairs, then forget it.
  minimise(used, fn, start, false, 1.0, 4);
  used.clear();

  // Another size is accepted now, and the run restarts with a unit step.
  {
    CerrCapture err;
    std::vector<double> x = {2.0};
    const double g = -4.0;
    EXPECT_EQ(used.optimize(1, x.data(), 1.0, &g, false, 1.0), 1);
    EXPECT_EQ(x[0], 3.0);
    EXPECT_EQ(err.str(), "");
  }
  used.clear();

  LBFGS fresh;
  const Outcome a = minimise(used, fn, start, false, 1.0, 500);
  const Outcome b = minimise(fresh, fn, start, false, 1.0, 500);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.calls, b.calls);
  EXPECT_EQ(a.x, b.x);
}

TEST(LBFGSTest, ConvergenceLeavesTheObjectReadyForANewRun) {
  const Objective fn = quadratic({1.0, 2.0}, {1.0, -1.0});
  LBFGS opt;
  const Outcome first = minimise(opt, fn, {0.0, 0.0}, false, 1.0, 500);
  ASSERT_EQ(first.result, 0);

  CerrCapture err;
  const Outcome second = minimise(opt, rosenbrock, {-1.2, 1.0}, false, 1.0,
                                  1000);
  EXPECT_EQ(second.result, 0);
  EXPECT_NEAR(second.x[0], 1.0, 1e-5);
  EXPECT_EQ(err.str(), "");
}

TEST(LBFGSTest, OrthantFirstStepProjectsEachCoordinate) {
  // C = 1, so the L1 term pulls with 1 on every coordinate. The first step
  // goes against the pseudo-gradient pg of the whole objective, scaled to
  // unit length, and is projected onto the start's orthant.
  struct Coordinate {
    const char* what;
    double x0;
    double g;
    double pg;
    bool stays_at_zero;
  };
  const Coordinate coords[] = {
      {"zero, gradient inside the band", 0.0, 0.5, 0.0, true},
      {"zero, gradient on the band edge", 0.0, -1.0, 0.0, true},
      {"zero, strong positive gradient", 0.0, 3.0, 2.0, false},
      {"zero, strong negative gradient", 0.0, -2.0, -1.0, false},
      {"positive, step would cross zero", 0.1, 4.0, 5.0, true},
      {"negative, step would cross zero", -0.2, -4.0, -5.0, true},
      {"positive, step stays positive", 5.0, 1.5, 2.5, false},
  };
  const size_t n = sizeof(coords) / sizeof(coords[0]);
  std::vector<double> x(n), g(n);
  double norm = 0.0;
  for (size_t i = 0; i < n; ++i) {
    x[i] = coords[i].x0;
    g[i] = coords[i].g;
    norm += coords[i].pg * coords[i].pg;
  }
  norm = std::sqrt(norm);

  LBFGS opt;
  ASSERT_EQ(opt.optimize(n, x.data(), 1.0, g.data(), true, 1.0), 1);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(coords[i].what);
    if (coords[i].stays_at_zero) {
      EXPECT_EQ(x[i], 0.0);
    } else {
      EXPECT_NEAR(x[i], coords[i].x0 - coords[i].pg / norm, 1e-12);
    }
  }
}

TEST(LBFGSTest, OrthantL1ZeroesWeightsAndNeverFlipsSigns) {
  // Per coordinate the L1 optimum is 0 exactly when |a_i c_i| <= 1 / C.
  const double C = 1.0;
  const std::vector<double> a = {1.0, 2.0, 1.0, 4.0, 1.0, 3.0};
  const std::vector<double> c = {3.0, -2.0, 0.5, -0.2, -0.8, 0.1};
  const std::vector<double> start = {0.0, 0.0, 0.0, 0.0, 2.0, -1.5};
  const std::vector<bool> optimum_zero = {false, false, true, true, true,
                                          true};
  const Objective fn = l1Quadratic(a, c, C);

  LBFGS opt;
  int flips = 0;
  const Outcome out =
      minimise(opt, fn, start, true, C, 300,
               [&flips](const std::vector<double>& before,
                        const std::vector<double>& after) {
                 for (size_t i = 0; i < before.size(); ++i) {
                   if (before[i] * after[i] < 0.0) ++flips;
                 }
               });
  EXPECT_EQ(flips, 0);
  for (size_t i = 0; i < c.size(); ++i) {
    if (optimum_zero[i]) {
      EXPECT_EQ(out.x[i], 0.0) << "i=" << i;
    } else {
      EXPECT_NE(out.x[i], 0.0) << "i=" << i;
      EXPECT_EQ(std::signbit(out.x[i]), std::signbit(c[i])) << "i=" << i;
    }
  }
}

// 0.5 xᵀAx − bᵀx with A tridiagonal (diagonal `diagonal`, neighbours
// `off`), plus sum |x_i| / C in f only.
Objective coupledL1Quadratic(double diagonal, double off,
                             std::vector<double> b, double C) {
  return [=](const std::vector<double>& x, std::vector<double>& g) {
    double f = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      double ax = diagonal * x[i];
      if (i > 0) ax += off * x[i - 1];
      if (i + 1 < x.size()) ax += off * x[i + 1];
      g[i] = ax - b[i];
      f += 0.5 * x[i] * ax - b[i] * x[i] + std::fabs(x[i]) / C;
    }
    return f;
  };
}

// The same optimum by cyclic coordinate descent: each coordinate's exact
// minimiser is a soft threshold, swept until nothing moves.
std::vector<double> coordinateDescent(double diagonal, double off,
                                      const std::vector<double>& b,
                                      double C) {
  std::vector<double> x(b.size(), 0.0);
  for (int sweep = 0; sweep < 100000; ++sweep) {
    double moved = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      double r = b[i];
      if (i > 0) r -= off * x[i - 1];
      if (i + 1 < x.size()) r -= off * x[i + 1];
      const double shrunk = std::max(0.0, std::fabs(r) - 1.0 / C);
      const double xi = std::copysign(shrunk, r) / diagonal;
      moved = std::max(moved, std::fabs(xi - x[i]));
      x[i] = xi;
    }
    if (moved < 1e-15) break;
  }
  return x;
}

TEST(LBFGSTest, OrthantRunReachesTheOptimumOfCoupledCoordinates) {
  // The coupling makes some coordinates cross zero on the way, and the
  // optimum's zeros depend on their neighbours, not on b alone.
  struct Case {
    const char* what;
    double diagonal, off, C;
    std::vector<double> b;
  };
  const Case cases[] = {
      {"weak coupling", 2.0, 0.5, 1.0, {3.0, -0.5, 2.0, 0.8, -4.0, 1.1}},
      {"strong coupling", 2.0, -0.9, 2.0, {1.0, 1.0, -0.2, 0.3, 3.0, -3.0,
                                           0.1, 0.0}},
      {"everything zero", 3.0, 0.5, 0.5, {1.5, -1.9, 0.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> want =
        coordinateDescent(c.diagonal, c.off, c.b, c.C);
    LBFGS opt;
    const Outcome out =
        minimise(opt, coupledL1Quadratic(c.diagonal, c.off, c.b, c.C),
                 std::vector<double>(c.b.size(), 0.0), true, c.C, 500);
    EXPECT_EQ(out.result, 0);
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] == 0.0) {
        EXPECT_EQ(out.x[i], 0.0) << "i=" << i;
      } else {
        EXPECT_NEAR(out.x[i], want[i], 1e-6) << "i=" << i;
      }
    }
  }
}

// The orthant-wise run written plainly, its pairs in a deque: every point
// it evaluates, in order, until convergence or `max_calls` evaluations.
// `refused_full` counts the pairs refused while the memory was full; each
// costs the oldest pair, as the run keeps no spare vector for it.
std::vector<std::vector<double>> plainOrthantPoints(const Objective& fn,
                                                    std::vector<double> x,
                                                    double C, int max_calls,
                                                    int* refused_full) {
  const size_t n = x.size();
  const double l1 = 1.0 / C;
  auto pseudo = [l1](double xi, double gi) {
    if (xi > 0.0) return gi + l1;
    if (xi < 0.0) return gi - l1;
    if (gi + l1 < 0.0) return gi + l1;
    if (gi - l1 > 0.0) return gi - l1;
    return 0.0;
  };
  struct Pair {
    std::vector<double> s, y;
    double rho;
  };
  std::deque<Pair> pairs;  // oldest first
  double scale = 0.0;
  std::vector<std::vector<double>> points = {x};
  std::vector<double> g(n);
  double f = fn(x, g);
  while (static_cast<int>(points.size()) < max_calls) {
    std::vector<double> pg(n), q(n);
    double gg = 0.0, xx = 0.0;
    for (size_t i = 0; i < n; ++i) {
      pg[i] = pseudo(x[i], g[i]);
      q[i] = -pg[i];
      gg += pg[i] * pg[i];
      xx += x[i] * x[i];
    }
    const double pgnorm = std::sqrt(gg);
    if (pgnorm / std::max(1.0, std::sqrt(xx)) <= 1e-7) break;
    std::vector<double> alpha(pairs.size());
    for (size_t j = pairs.size(); j-- > 0;) {
      double sq = 0.0;
      for (size_t i = 0; i < n; ++i) sq += pairs[j].s[i] * q[i];
      alpha[j] = pairs[j].rho * sq;
      for (size_t i = 0; i < n; ++i) q[i] -= alpha[j] * pairs[j].y[i];
    }
    if (!pairs.empty()) {
      for (double& qi : q) qi *= scale;
    }
    for (size_t j = 0; j < pairs.size(); ++j) {
      double yq = 0.0;
      for (size_t i = 0; i < n; ++i) yq += pairs[j].y[i] * q[i];
      const double a = alpha[j] - pairs[j].rho * yq;
      for (size_t i = 0; i < n; ++i) q[i] += a * pairs[j].s[i];
    }
    std::vector<double> dir(n);
    auto aim = [&](bool steepest) {
      double slope = 0.0;
      for (size_t i = 0; i < n; ++i) {
        const double di = steepest ? -pg[i] : q[i];
        dir[i] = di * pg[i] < 0.0 ? di : 0.0;
        slope += dir[i] * pg[i];
      }
      return slope;
    };
    double stp = pairs.empty() ? 1.0 / pgnorm : 1.0;
    if (!(aim(false) < 0.0)) {
      pairs.clear();
      aim(true);
      stp = 1.0 / pgnorm;
    }
    const std::vector<double> x0 = x, g0 = g;
    const double f0 = f;
    for (;;) {
      double slope = 0.0;
      for (size_t i = 0; i < n; ++i) {
        const double xi = x0[i] + stp * dir[i];
        x[i] = x0[i] != 0.0 && (xi > 0.0) != (x0[i] > 0.0) ? 0.0 : xi;
        slope += pg[i] * (x[i] - x0[i]);
      }
      points.push_back(x);
      f = fn(x, g);
      if (f <= f0 + 1e-4 * slope) break;
      if (static_cast<int>(points.size()) >= max_calls) return points;
      stp *= 0.5;
    }
    Pair p{std::vector<double>(n), std::vector<double>(n), 0.0};
    double ys = 0.0, yy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      p.s[i] = x[i] - x0[i];
      p.y[i] = g[i] - g0[i];
      ys += p.y[i] * p.s[i];
      yy += p.y[i] * p.y[i];
    }
    if (ys > 0.0) {
      p.rho = 1.0 / ys;
      scale = ys / yy;
      pairs.push_back(p);
      if (pairs.size() > 5) pairs.pop_front();
    } else if (pairs.size() == 5) {
      // The search direction took the oldest pair's slot.
      pairs.pop_front();
      ++*refused_full;
    }
  }
  return points;
}

// sum a_i (x_i^2 - 1)^2 - b_i x_i + off x_i x_{i+1}, plus sum |x_i| / C in
// f only: each coordinate a double well, whose middle bends the wrong way.
Objective doubleWells(std::vector<double> a, std::vector<double> b,
                      double off, double C) {
  return [=](const std::vector<double>& x, std::vector<double>& g) {
    double f = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double u = x[i] * x[i] - 1.0;
      f += a[i] * u * u - b[i] * x[i] + std::fabs(x[i]) / C;
      g[i] = 4.0 * a[i] * x[i] * u - b[i];
      if (i + 1 < x.size()) {
        f += off * x[i] * x[i + 1];
        g[i] += off * x[i + 1];
      }
      if (i > 0) g[i] += off * x[i - 1];
    }
    return f;
  };
}

TEST(LBFGSTest, OrthantRunWithRefusedPairsFollowsThePlainMethod) {
  // On non-convex wells some steps give yᵀs <= 0 once the memory is full;
  // such a pair is refused and the memory must still hold only real pairs.
  struct Case {
    const char* what;
    std::vector<double> a, b, start;
    double off, C;
  };
  const Case cases[] = {
      {"uncoupled wells", {0.28, 0.06, 0.16, 0.5, 1.05},
       {0.3, 0.16, 0.31, 0.23, -0.49}, {0.22, -0.43, -0.07, 0.32, -0.08},
       0.0, 2.0},
      {"coupled wells", {0.12, 0.03, 0.06, 0.78, 0.15, 3.06},
       {0.31, -0.14, -0.48, -0.07, 0.09, -0.26},
       {-0.46, -0.44, 0.02, -0.37, 0.44, -0.49}, 0.3, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Objective fn = doubleWells(c.a, c.b, c.off, c.C);
    int refused_full = 0;
    const std::vector<std::vector<double>> want =
        plainOrthantPoints(fn, c.start, c.C, 400, &refused_full);
    EXPECT_GT(refused_full, 0);
    std::vector<std::vector<double>> got = {c.start};
    LBFGS opt;
    const Outcome out = minimise(
        opt, fn, c.start, true, c.C, 400,
        [&got](const std::vector<double>&, const std::vector<double>& after) {
          got.push_back(after);
        });
    if (out.result == 0) got.pop_back();  // convergence leaves x in place
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      for (size_t i = 0; i < want[k].size(); ++i) {
        ASSERT_NEAR(got[k][i], want[k][i], 1e-9 * (1.0 + std::fabs(want[k][i])))
            << "evaluation " << k << ", i=" << i;
      }
    }
  }
}

TEST(LBFGSTest, OrthantRunAtItsOptimumConvergesAtOnce) {
  // Every loss slope within the L1 band: 0 is the optimum, nothing moves.
  LBFGS opt;
  std::vector<double> x(3, 0.0);
  const std::vector<double> g = {0.5, -1.0, 0.0};
  CerrCapture err;
  EXPECT_EQ(opt.optimize(3, x.data(), 7.0, g.data(), true, 1.0), 0);
  EXPECT_EQ(x, std::vector<double>(3, 0.0));
  EXPECT_EQ(err.str(), "");
}

TEST(LBFGSTest, OrthantSearchWithoutDecreaseStopsAfterTwentyEvaluations) {
  // Every trial reports a higher value: the step halves towards the start
  // until the evaluation budget is spent.
  LBFGS opt;
  const std::vector<double> start = {1.0, -2.0};
  const std::vector<double> g = {0.5, -1.0};
  std::vector<double> x = start;
  CerrCapture err;
  int result = opt.optimize(2, x.data(), 1.0, g.data(), true, 10.0);
  ASSERT_EQ(result, 1);
  double last_dist = std::hypot(x[0] - start[0], x[1] - start[1]);
  int evals = 0;
  while (result == 1 && evals < 30) {
    result = opt.optimize(2, x.data(), 2.0, g.data(), true, 10.0);
    ++evals;
    const double dist = std::hypot(x[0] - start[0], x[1] - start[1]);
    if (result == 1) {
      EXPECT_NEAR(dist, last_dist / 2, 1e-12) << evals;
    }
    last_dist = dist;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(evals, 20);
  EXPECT_EQ(err.str(),
            "The line search routine mcsrch failed: error code:3\n"
            "routine stops with unexpected error\n");
}

}  // namespace
}  // namespace ORVEL
