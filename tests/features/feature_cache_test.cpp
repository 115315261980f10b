#include "features/feature_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace ORVEL {
namespace {

std::vector<int> list(const int* ids) {
  std::vector<int> out;
  for (; *ids != -1; ++ids) out.push_back(*ids);
  return out;
}

// The ids found, in their order, whatever the unanswered ones around them;
// each list stays as it was while more are added and after many more.
TEST(FeatureCache, AddFoundKeepsTheAnsweredIdsInOrder) {
  struct Case {
    std::vector<int> ids;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{-1}, {}},
      {{-1, -1, -1}, {}},
      {{7}, {7}},
      {{0, -1, 19, -1}, {0, 19}},
      {{-1, 5, 5, 3}, {5, 5, 3}},
      {{38, 57, 76, 95, 114, 133}, {38, 57, 76, 95, 114, 133}},
  };
  FeatureCache cache;
  for (int round = 0; round < 2000; ++round) {
    for (const Case& c : cases) cache.addFound(c.ids.data(), c.ids.size());
  }
  ASSERT_EQ(2000 * cases.size(), cache.size());
  for (size_t k = 0; k < cache.size(); ++k)
    ASSERT_EQ(cases[k % cases.size()].kept, list(cache[k])) << k;
  cache.clear();
  EXPECT_TRUE(cache.empty());
  cache.addFound(cases[4].ids.data(), cases[4].ids.size());
  EXPECT_EQ(cases[4].kept, list(cache[0]));
}

}  // namespace
}  // namespace ORVEL
