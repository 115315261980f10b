#include "training/gradient_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ORVEL {
namespace {

// The spacing a shift stands for: the distance between neighbouring
// doubles at its magnitude.
double spacing(double shift) { return std::nextafter(shift, 2 * shift) - shift; }

TEST(GradientGridTest, SpacingLeavesRoomForEveryTotal) {
  struct Case {
    uint64_t incidences;
    double spacing;
    bool fits;  // beyond 2^51 contributions no grid keeps totals exact
  };
  const Case cases[] = {
      {0, std::ldexp(1.0, -50), true},  // clamped: finer buys nothing
      {1000, std::ldexp(1.0, -42), true},      // totals below 2^11
      {14000000, std::ldexp(1.0, -28), true},  // a full training set: 2^25
      {uint64_t(1) << 50, std::ldexp(1.0, -1), true},
      {UINT64_MAX, std::ldexp(1.0, -1), false},  // clamped at the coarse end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incidences);
    const double shift = gradientGridShift(c.incidences);
    EXPECT_EQ(c.spacing, spacing(shift));
    // 2 · incidences + 2 contributions of magnitude 1 stay in 53 bits.
    const long double room = std::ldexp(1.0L, 53) * spacing(shift);
    if (c.fits) {
      EXPECT_LE(2.0L * c.incidences + 2, room);
    }
  }
}

TEST(GradientGridTest, RoundsToTheGridAndLeavesItsValuesAlone) {
  const double shift = gradientGridShift(1000);
  const double step = std::ldexp(1.0, -42);
  const double values[] = {0.0, 1.0, -1.0, 0.3, -0.7, 1e-20, 1.0 + 1e-15};
  for (double v : values) {
    SCOPED_TRACE(v);
    const double r = onGrid(v, shift);
    EXPECT_LE(std::fabs(r - v), step / 2);
    EXPECT_EQ(r / step, std::nearbyint(r / step));
    EXPECT_EQ(r, onGrid(r, shift));
  }
  EXPECT_EQ(0.3, onGrid(0.3, 0.0));  // no grid: unchanged
}

// The point of the grid: any order and any grouping of the additions give
// the same total, which unrounded values do not.
TEST(GradientGridTest, SumsDoNotDependOnOrderOrGrouping) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> raw(200000);
  for (double& v : raw) v = uniform(random);
  const double shift = gradientGridShift(raw.size());
  std::vector<double> rounded(raw.size());
  for (size_t k = 0; k < raw.size(); ++k) rounded[k] = onGrid(raw[k], shift);

  // In order; reversed; shuffled; in eight partial sums added at the end.
  auto totals = [&](std::vector<double> v) {
    std::vector<double> out;
    double s = 0.0;
    for (double x : v) s += x;
    out.push_back(s);
    s = 0.0;
    for (size_t k = v.size(); k-- > 0;) s += v[k];
    out.push_back(s);
    std::shuffle(v.begin(), v.end(), random);
    s = 0.0;
    for (double x : v) s += x;
    out.push_back(s);
    double parts[8] = {};
    for (size_t k = 0; k < v.size(); ++k) parts[k * 8 / v.size()] += v[k];
    s = 0.0;
    for (double p : parts) s += p;
    out.push_back(s);
    return out;
  };
  const std::vector<double> exact = totals(rounded);
  for (double t : exact) EXPECT_EQ(exact[0], t);
  const std::vector<double> plain = totals(raw);
  EXPECT_FALSE(std::all_of(plain.begin(), plain.end(),
                           [&](double t) { return t == plain[0]; }));
}

}  // namespace
}  // namespace ORVEL
