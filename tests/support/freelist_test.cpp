/*
 * Checks how the pool hands out runs of elements from blocks: by block count, by address and by
 * writing through the pointers. Blocks are made on demand, and a run goes into a block of the
 * pool's own size only while used + length is less than that size, so the last element stays free.
 * rewind starts again at the first block and keeps the blocks already made, which is why addresses
 * from before and after it can be compared.
 */
#include "support/freelist.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ORVEL {
namespace {

TEST(FreeListTest, NoBlockBeforeFirstTake) {
  FreeList<int> pool(4);
  EXPECT_EQ(0u, pool.block_count());
  EXPECT_EQ(4u, pool.size());
}

TEST(FreeListTest, LastElementOfABlockIsNeverHandedOutSingly) {
  FreeList<int> pool(4);
  int* a = pool.take();
  int* b = pool.take();
  int* c = pool.take();
  EXPECT_EQ(a + 1, b);
  EXPECT_EQ(a + 2, c);
  EXPECT_EQ(1u, pool.block_count());
  // With size 4, three elements are used and 3 + 1 is not less than 4, so this take opens the
  // second block.
  int* d = pool.take();
  EXPECT_EQ(2u, pool.block_count());
  EXPECT_NE(a + 3, d);
  EXPECT_EQ(d + 1, pool.take());
}

TEST(FreeListTest, ElementsStartValueInitialised) {
  FreeList<int> pool(8);
  int* run = pool.take(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, run[i]);
}

TEST(FreeListTest, RunsAreConsecutiveAndMoveOnWhenTheyDoNotFit) {
  FreeList<char> pool(10);
  char* a = pool.take(4);
  char* b = pool.take(5);  // 4 + 5 < 10: same block
  EXPECT_EQ(a + 4, b);
  char* c = pool.take(1);  // 9 + 1 reaches the end: next block
  EXPECT_EQ(2u, pool.block_count());
  EXPECT_NE(b + 5, c);
}

TEST(FreeListTest, RewindReusesBlocksWithoutGrowing) {
  FreeList<int> pool(4);
  std::vector<int*> first;
  // Three takes fill the first block and two go to the second, so one more still fits there and
  // the next needs a third.
  for (int i = 0; i < 5; ++i) first.push_back(pool.take());
  ASSERT_EQ(2u, pool.block_count());

  pool.rewind();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first[i], pool.take()) << i;
  EXPECT_EQ(2u, pool.block_count());

  // Only asking for more than before makes a new block.
  pool.take();
  EXPECT_EQ(2u, pool.block_count());
  pool.take();
  EXPECT_EQ(3u, pool.block_count());
}

// Fills every run with its own mark and checks none was overwritten, so
// that overlapping or overrunning runs show up even without a sanitizer.
void expectDisjoint(FreeList<int>* pool,
                    const std::vector<size_t>& lengths) {
  std::vector<std::pair<int*, size_t> > runs;
  for (size_t i = 0; i < lengths.size(); ++i) {
    int* run = pool->take(lengths[i]);
    // Marks start at 1 so that a run left at its initial zeros cannot pass for a marked one.
    for (size_t k = 0; k < lengths[i]; ++k) run[k] = static_cast<int>(i + 1);
    runs.emplace_back(run, lengths[i]);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    for (size_t k = 0; k < runs[i].second; ++k) {
      ASSERT_EQ(static_cast<int>(i + 1), runs[i].first[k])
          << "run " << i << " element " << k;
    }
  }
}

TEST(FreeListTest, OversizedRequestsGetBlocksOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
  };
  // The pool used below has size 4; a run of exactly 4 already counts as too long, since 0 + 4 is
  // not less than 4.
  const Case cases[] = {
      {"oversized first request on a fresh pool", {10, 1, 2}},
      {"exactly one block first", {4, 1}},
      {"oversized after small runs", {1, 2, 9, 3, 1}},
      {"two oversized in a row", {6, 7, 1}},
      {"oversized between singles", {1, 1, 1, 1, 5, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeList<int> pool(4);
    expectDisjoint(&pool, c.lengths);
  }
}

TEST(FreeListTest, OversizedBlockIsReusedAfterRewind) {
  FreeList<int> pool(4);
  int* small = pool.take(1);
  int* big = pool.take(10);
  const size_t blocks = pool.block_count();

  pool.rewind();
  EXPECT_EQ(small, pool.take(1));
  EXPECT_EQ(big, pool.take(10));
  EXPECT_EQ(blocks, pool.block_count());

  // A still larger request no longer fits that block.
  pool.rewind();
  pool.take(1);
  expectDisjoint(&pool, {20, 1});
}

}  // namespace
}  // namespace ORVEL
