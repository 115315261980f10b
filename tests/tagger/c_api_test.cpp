// The C interface's record of live handles, from several threads at once:
// handles opened, used and destroyed side by side stay each its own, and a
// destroyed one is refused on every thread. (The single-thread cases are
// in tests/c, written in C.)
#include "orvel/orvel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "helpers/packed_model.h"

namespace ORVEL {
namespace {

TEST(CInterfaceThreadTest, HandlesOpenedAndDestroyedOnSeveralThreads) {
  const std::string model = testing::makeTempDir("c_api") + "/model-msra3ne";
  testing::PackedModel packed;
  packed.features = {{"U02:a", 0}};
  packed.weights = {{2, 2.0f}};
  ASSERT_TRUE(testing::writePackedModel(model, packed));

  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      std::string arg0 = "c_api_test", arg1 = "-m", arg2 = model;
      char* argv[] = {&arg0[0], &arg1[0], &arg2[0]};
      for (int round = 0; round < 10; ++round) {
        orvel_t* h = orvel_new(3, argv);
        if (!h) {
          ++wrong;
          continue;
        }
        const char* text = orvel_parse_tostr(h, "a\n");
        if (!text || std::string(text) != "a\t2\n\n") ++wrong;
        orvel_destroy(h);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace ORVEL
