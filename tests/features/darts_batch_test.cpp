// Lookups of many keys at once answer exactly as one lookup per key, on
// a built trie and on arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "features/darts.h"

namespace ORVEL {
namespace {

std::vector<int> one_by_one(const DoubleArray& da,
                            const std::vector<std::string>& keys) {
  std::vector<int> out;
  for (const std::string& k : keys) out.push_back(da.exactMatchSearch(k.c_str()));
  return out;
}

std::vector<int> together(const DoubleArray& da,
                          const std::vector<std::string>& keys) {
  std::vector<const char*> pointers;
  for (const std::string& k : keys) pointers.push_back(k.c_str());
  std::vector<int> out(keys.size(), 7);
  da.exactMatchSearchMany(pointers.data(), pointers.size(), out.data());
  return out;
}

std::string randomKey(std::mt19937& rng, size_t max_length) {
  std::string key(1 + rng() % max_length, ' ');
  for (char& c : key) c = static_cast<char>(1 + rng() % 6 + (rng() % 3 ? 'a' : 0x80));
  return key;
}

// Units of arbitrary bytes, as a damaged model file holds them.
std::vector<DoubleArray::Unit> junkUnits(std::mt19937& rng) {
  std::vector<DoubleArray::Unit> junk(5000);
  for (DoubleArray::Unit& u : junk) {
    u.base = static_cast<int32_t>(rng() % 6000) - 500;
    u.check = rng() % 6000;
  }
  return junk;
}

TEST(DoubleArrayBatchTest, SameAnswersAsSingleLookups) {
  std::mt19937 rng(11);
  std::set<std::string> sorted;
  while (sorted.size() < 3000) sorted.insert(randomKey(rng, 9));
  std::vector<const char*> keys;
  std::vector<int> values;
  for (const std::string& k : sorted) {
    keys.push_back(k.c_str());
    values.push_back(static_cast<int>(values.size()) * 3);
  }
  DoubleArray da;
  ASSERT_EQ(0, da.build(keys.size(), keys.data(), nullptr, values.data()));

  // Batches of every size up to past the lane count, mixing stored keys,
  // prefixes, extensions, strangers and the empty key.
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<std::string> batch;
    for (size_t k = 0; k < n; ++k) {
      std::string key = *std::next(sorted.begin(), rng() % sorted.size());
      switch (rng() % 4) {
        case 0: key = key.substr(0, key.size() / 2); break;
        case 1: key += 'a'; break;
        case 2: key = randomKey(rng, 12); break;
      }
      batch.push_back(key);
    }
    EXPECT_EQ(one_by_one(da, batch), together(da, batch)) << n;
  }

  DoubleArray damaged;
  const std::vector<DoubleArray::Unit> junk = junkUnits(rng);
  damaged.set_array(junk.data(), junk.size());
  std::vector<std::string> batch;
  for (int k = 0; k < 500; ++k) batch.push_back(randomKey(rng, 12));
  EXPECT_EQ(one_by_one(damaged, batch), together(damaged, batch));
}

// Walks that start at the node of a key's first bytes answer as walks of
// the whole key, on a built trie and on arbitrary units, for every length
// of the known part (a beginning no key has gives kNoNode and -1).
TEST(DoubleArrayBatchTest, WalksFromAKnownBeginningAnswerAsWholeKeys) {
  std::mt19937 rng(5);
  std::set<std::string> sorted;
  while (sorted.size() < 2000) sorted.insert("U0" + randomKey(rng, 7));
  std::vector<const char*> stored;
  for (const std::string& k : sorted) stored.push_back(k.c_str());
  DoubleArray built;
  ASSERT_EQ(0, built.build(stored.size(), stored.data(), nullptr, nullptr));
  DoubleArray damaged;
  const std::vector<DoubleArray::Unit> junk = junkUnits(rng);
  damaged.set_array(junk.data(), junk.size());
  for (const DoubleArray* da : {&built, &damaged}) {
    std::vector<std::string> batch;
    for (int k = 0; k < 300; ++k) {
      std::string key = *std::next(sorted.begin(), rng() % sorted.size());
      if (rng() % 3 == 0) key = "U0" + randomKey(rng, 8);
      batch.push_back(key);
    }
    std::vector<const char*> keys;
    std::vector<uint32_t> skips, starts;
    size_t unknown = 0;
    for (const std::string& k : batch) {
      keys.push_back(k.c_str());
      skips.push_back(static_cast<uint32_t>(rng() % (k.size() + 1)));
      starts.push_back(da->prefixNode(k.c_str(), skips.back()));
      if (starts.back() == DoubleArray::kNoNode) ++unknown;
    }
    std::vector<int> from(batch.size(), 7);
    da->exactMatchSearchManyFrom(keys.data(), skips.data(), starts.data(),
                                 keys.size(), from.data());
    EXPECT_EQ(one_by_one(*da, batch), from);
    if (da == &built) {
      EXPECT_GT(unknown, 0u);
      EXPECT_LT(unknown, batch.size());
    }
  }
}

TEST(DoubleArrayBatchTest, NullKeysAndAnEmptyTrieAnswerMinusOne) {
  const char* stored[] = {"U00:a", "U00:ab", "U01:b"};
  DoubleArray da;
  ASSERT_EQ(0, da.build(3, stored, nullptr, nullptr));
  // More keys than lanes, nulls among them and at both ends: a lane that
  // ends takes the next key that is not null.
  std::vector<const char*> batch;
  std::vector<int> want;
  for (int round = 0; round < 12; ++round) {
    batch.insert(batch.end(), {nullptr, "U00:ab", "U00:a", nullptr, "U01:b",
                               "U01:bb", ""});
    want.insert(want.end(), {-1, 1, 0, -1, 2, -1, -1});
  }
  batch.push_back(nullptr);
  want.push_back(-1);
  std::vector<int> out(batch.size(), 7);
  da.exactMatchSearchMany(batch.data(), batch.size(), out.data());
  EXPECT_EQ(out, want);

  DoubleArray empty;
  std::fill(out.begin(), out.end(), 7);
  empty.exactMatchSearchMany(batch.data(), batch.size(), out.data());
  EXPECT_EQ(out, std::vector<int>(batch.size(), -1));
}

}  // namespace
}  // namespace ORVEL
