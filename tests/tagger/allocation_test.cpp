// Once the pools have grown, labelling a sentence allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Replaces the global operator new for the whole program, so allocations inside containers count
// as well as direct ones. malloc(0) may return null, which would read as failure here, hence at
// least one byte.
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace ORVEL {
namespace {

TEST(AllocationTest, PlainDecodingAllocatesNothingOnceWarm) {
  for (int standard : {0, 1}) {
    const std::string dir = testing::makeTempDir("alloc");
    const std::string name =
        dir + (standard == 1 ? "/model-msra3ne" : "/model-velka3ne");
    testing::PackedModel model;
    model.standard = standard;
    model.features = {{"U02:a", 0}, {"U01:b", 32}, {"B", 64}};
    // An index is a feature's offset plus a position in its block: 33 is position 1 of the feature
    // at 32.
    model.weights = {{1, 1.0f}, {33, 2.0f}, {64 + 5, 0.5f}};
    ASSERT_TRUE(testing::writePackedModel(name, model));
    std::unique_ptr<Tagger> tagger(createTagger(("-m " + name).c_str()));
    ASSERT_TRUE(tagger);
    const char* rows[] = {"a 1 1", "b 1 1", "\xd6\xd0 1 1", "a 1 1", "c 1 1"};
    auto sentence = [&](int length) {
      tagger->clear();
      for (int k = 0; k < length; ++k) tagger->add(rows[k % 5]);
      return tagger->parse();
    };
    // Warm-up: lengths 1 to 40 let the pools grow to the longest sentence used. The 120 parses
    // measured below stay within that length.
    for (int length = 1; length <= 40; ++length) ASSERT_TRUE(sentence(length));
    const long before = allocations.load();
    for (int round = 0; round < 3; ++round)
      for (int length = 40; length >= 1; --length) ASSERT_TRUE(sentence(length));
    EXPECT_EQ(before, allocations.load()) << "standard " << standard;
  }
}

}  // namespace
}  // namespace ORVEL
