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

// Many lists of one length at once keep what each would keep alone, for
// runs of lists short and long (past the pool's block) and ids of every
// mixture of answered and not.
TEST(FeatureCache, AddFoundListsKeepsWhatEachListWouldKeep) {
  const size_t per_list = 6;
  std::vector<int> ids;
  for (size_t k = 0; k < 30000 * per_list; ++k)
    ids.push_back(k % 7 == 0 || k % 11 == 3 ? -1 : static_cast<int>(k));
  for (const size_t lists : {0u, 1u, 2u, 33u, 30000u}) {
    FeatureCache one_by_one, together;
    for (int round = 0; round < 3; ++round) {
      for (size_t list = 0; list < lists; ++list)
        one_by_one.addFound(ids.data() + list * per_list, per_list);
      together.addFoundLists(ids.data(), lists, per_list);
    }
    ASSERT_EQ(one_by_one.size(), together.size());
    for (size_t k = 0; k < together.size(); ++k)
      ASSERT_EQ(list(one_by_one[k]), list(together[k])) << lists << " lists, list " << k;
  }
}

}  // namespace
}  // namespace ORVEL
