/*
 * Builds double-array tries from sorted string keys and checks that a lookup gives a stored key
 * its value and other strings -1. The first tests use hand-picked key sets, the return codes of
 * build and the state without an array. The fixture then builds a trie of 4001 generated keys, on
 * which its tests check lookups, the size, an array borrowed through set_array, clear, and lookups
 * in damaged arrays. Keys must reach build in ascending order of unsigned bytes, which the fixture
 * gets by iterating a std::set.
 */
#include "features/darts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

using Unit = DoubleArray::Unit;

// Builds `trie` from keys given in order, valued by position unless
// `values` is given; returns build's result.
int buildFrom(DoubleArray* trie, const std::vector<std::string>& keys,
              const std::vector<int>& values = {}) {
  // The pointers borrow from `keys`, which outlives the build call. No lengths go with them, so a
  // key ends at its first zero byte.
  std::vector<const char*> ptrs;
  for (const std::string& k : keys) ptrs.push_back(k.c_str());
  std::vector<int> vals = values;
  if (vals.empty()) {
    for (size_t i = 0; i < keys.size(); ++i) vals.push_back(static_cast<int>(i));
  }
  return trie->build(ptrs.size(), ptrs.data(), nullptr, vals.data());
}

// Highest unit that is not free, plus one.
size_t usedExtent(const DoubleArray& trie) {
  size_t extent = 0;
  // Free units can lie between used ones, so the scan runs to the end. Unit 0 counts as used
  // through its base of 1, although its check is 0.
  for (size_t i = 0; i < trie.size(); ++i) {
    if (trie.array()[i].base != 0 || trie.array()[i].check != 0) extent = i + 1;
  }
  return extent;
}

// Feature-like keys: a template prefix, then single bytes and double-byte
// characters (lead bytes 0x81..0xFE), with 0xFF now and then for the
// highest code.
std::set<std::string> generateKeys(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> prefix(0, 9), len(0, 4), kind(0, 9),
      ascii(0x21, 0x7E), lead(0x81, 0xFE), trail(0x40, 0xFE);
  std::set<std::string> keys;
  // The set drops duplicates, so the loop counts distinct keys. A length of 0 gives a bare prefix
  // such as "U03:", which can be a key and the beginning of longer keys at once.
  while (keys.size() < count) {
    std::string key = "U0" + std::to_string(prefix(rng)) + ":";
    for (int n = len(rng); n > 0; --n) {
      // Of ten kinds, four add one ASCII byte, five a two-byte character and one the byte 0xFF.
      const int k = kind(rng);
      if (k < 4) {
        key += static_cast<char>(ascii(rng));
      } else if (k < 9) {
        key += static_cast<char>(lead(rng));
        key += static_cast<char>(trail(rng));
      } else {
        key += '\xFF';
      }
    }
    keys.insert(key);
  }
  // Generated keys start with U, so this one is new and the result has count + 1 keys.
  keys.insert("B");
  return keys;
}

std::string randomString(std::mt19937* rng, size_t max_len) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  // Byte 0 is left out because the lookups take c_str() and would end there.
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s;
  for (size_t n = len(*rng); n > 0; --n) s += static_cast<char>(byte(*rng));
  return s;
}

TEST(DoubleArrayTest, TwoFeatureKeys) {
  DoubleArray trie;
  ASSERT_EQ(0, buildFrom(&trie, {"B", "U00:x"}, {0, 1}));

  // "U00" and "U00:" lie on the path of a stored key but end before its value, and "U00:xx" runs
  // past its end; a partial match must still give -1.
  const struct {
    const char* key;
    int value;
  } cases[] = {
      {"B", 0},  {"U00:x", 1}, {"U00", -1},    {"U00:", -1},
      {"Bx", -1}, {"", -1},    {"U00:xx", -1}, {"A", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, trie.exactMatchSearch(c.key)) << '"' << c.key << '"';
  }
}

TEST(DoubleArrayTest, SmallKeySets) {
  // The keys stand in unsigned byte order, \x7F before \x80. With no values given, each key's
  // value is its position in the set.
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> absent;
  } cases[] = {
      {{""}, {"a", "\x01"}},
      {{"", "a", "ab"}, {"b", "aa", "abc"}},
      {{"a", "aa", "aaa", "aaaa"}, {"", "aaaaa", "b"}},
      {{"\x01", "\x7F", "\x80", "\xFE", "\xFF"}, {"\x02", "\xFF\xFF", ""}},
      {{"\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF"}, {"\xFF", "\xFF\xFF"}},
  };
  for (const auto& c : cases) {
    DoubleArray trie;
    ASSERT_EQ(0, buildFrom(&trie, c.keys));
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(static_cast<int>(i), trie.exactMatchSearch(c.keys[i].c_str()));
    }
    for (const std::string& a : c.absent) {
      EXPECT_EQ(-1, trie.exactMatchSearch(a.c_str()));
    }
  }
}

TEST(DoubleArrayTest, BuildRejectsBadInput) {
  // Keys out of order give -3, a negative value -2. In "xa", "xc", "xb" the order breaks only at
  // the second byte.
  const struct {
    const char* name;
    std::vector<std::string> keys;
    std::vector<int> values;
    int result;
  } cases[] = {
      {"descending", {"b", "a"}, {0, 1}, -3},
      {"extension before prefix", {"ab", "a"}, {0, 1}, -3},
      {"descending deeper down", {"xa", "xc", "xb"}, {0, 1, 2}, -3},
      {"negative value", {"a"}, {-1}, -2},
      {"negative value after good ones", {"a", "b", "c"}, {0, 5, -7}, -2},
  };
  for (const auto& c : cases) {
    DoubleArray trie;
    EXPECT_EQ(c.result, buildFrom(&trie, c.keys, c.values)) << c.name;
  }
}

// A count of 0 or a null key array is enough for build to return 0 and leave no array behind; even
// the empty key is then absent.
TEST(DoubleArrayTest, NoKeysBuildsNothing) {
  DoubleArray trie;
  const char* keys[] = {"a"};
  const int values[] = {0};
  EXPECT_EQ(0, trie.build(0, keys, nullptr, values));
  EXPECT_EQ(nullptr, trie.array());
  EXPECT_EQ(0u, trie.size());
  EXPECT_EQ(0, trie.build(1, nullptr, nullptr, values));
  EXPECT_EQ(0u, trie.size());
  EXPECT_EQ(-1, trie.exactMatchSearch("a"));
  EXPECT_EQ(-1, trie.exactMatchSearch(""));
}

class GeneratedTrieTest : public ::testing::Test {
 protected:
  // gtest runs this before each test of the fixture, so a test may clear its trie without touching
  // the others. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const std::set<std::string> sorted = generateKeys(4000, 7);
    keys_.assign(sorted.begin(), sorted.end());
    // Spaced like feature ids, which step by the label count.
    for (size_t i = 0; i < keys_.size(); ++i) {
      // The values run from 0 for "B", first in byte order, to 4000 * 16 = 64000.
      values_.push_back(static_cast<int>(i * 16));
    }
    ASSERT_EQ(0, buildFrom(&trie_, keys_, values_));
  }

  std::vector<std::string> keys_;
  std::vector<int> values_;
  DoubleArray trie_;
};

TEST_F(GeneratedTrieTest, EveryKeyFindsItsValueAndNothingElseMatches) {
  // A shortened or extended key may itself be stored, as "U03:" beside "U03:a", so strings in this
  // set are left out of the -1 checks.
  const std::set<std::string> known(keys_.begin(), keys_.end());
  for (size_t i = 0; i < keys_.size(); ++i) {
    const std::string& key = keys_[i];
    ASSERT_EQ(values_[i], trie_.exactMatchSearch(key.c_str())) << key;
    for (size_t cut = 0; cut < key.size(); ++cut) {
      const std::string prefix = key.substr(0, cut);
      if (known.count(prefix) == 0) {
        ASSERT_EQ(-1, trie_.exactMatchSearch(prefix.c_str())) << prefix;
      }
    }
    for (const char* tail : {"x", "\x01", "\xFF", "\x81\x40"}) {
      const std::string longer = key + tail;
      if (known.count(longer) == 0) {
        ASSERT_EQ(-1, trie_.exactMatchSearch(longer.c_str())) << longer;
      }
    }
  }

  std::mt19937 rng(11);
  for (int n = 0; n < 5000; ++n) {
    const std::string stranger = randomString(&rng, 12);
    if (known.count(stranger) == 0) {
      ASSERT_EQ(-1, trie_.exactMatchSearch(stranger.c_str()));
    }
  }
}

TEST_F(GeneratedTrieTest, SizeIsUsedExtentPlusPadding) {
  EXPECT_GT(trie_.size(), 8192u);
  // The array ends 257 units after the last used one, for this trie and for one of two keys alike.
  EXPECT_EQ(usedExtent(trie_) + 257, trie_.size());
  EXPECT_EQ(trie_.size() * 8, trie_.total_size());

  DoubleArray small;
  ASSERT_EQ(0, buildFrom(&small, {"B", "U00:x"}, {0, 1}));
  EXPECT_EQ(usedExtent(small) + 257, small.size());
  EXPECT_EQ(1, small.array()[0].base);
  EXPECT_EQ(0u, small.array()[0].check);
}

TEST_F(GeneratedTrieTest, BorrowedCopyAnswersAlikeAndIsLeftUntouched) {
  const std::vector<Unit> copy(trie_.array(), trie_.array() + trie_.size());
  // A second copy of the bytes, against which the memcmp at the end shows any write through the
  // view. The view's block closes before that, so its destructor is covered too.
  const std::vector<unsigned char> before(
      reinterpret_cast<const unsigned char*>(copy.data()),
      reinterpret_cast<const unsigned char*>(copy.data()) + copy.size() * 8);
  {
    DoubleArray view;
    ASSERT_EQ(0, buildFrom(&view, {"owned"}));  // released by set_array
    // From here the view points into `copy`, which must outlive it.
    view.set_array(copy.data(), copy.size());
    EXPECT_EQ(copy.data(), view.array());
    EXPECT_EQ(copy.size(), view.size());
    EXPECT_EQ(-1, view.exactMatchSearch("owned"));

    std::mt19937 rng(3);
    for (size_t i = 0; i < keys_.size(); ++i) {
      ASSERT_EQ(values_[i], view.exactMatchSearch(keys_[i].c_str()));
      const std::string other = randomString(&rng, 8);
      ASSERT_EQ(trie_.exactMatchSearch(other.c_str()),
                view.exactMatchSearch(other.c_str()));
    }
  }
  EXPECT_EQ(0, std::memcmp(before.data(), copy.data(), before.size()));
}

TEST_F(GeneratedTrieTest, ClearForgetsTheArray) {
  trie_.clear();
  EXPECT_EQ(nullptr, trie_.array());
  EXPECT_EQ(0u, trie_.size());
  // keys_[0] is "B", which had the value 0 before clear.
  EXPECT_EQ(-1, trie_.exactMatchSearch(keys_[0].c_str()));
}

// Damaged arrays: lookups may answer anything, but must stay inside the
// units they were given (the sanitizer build turns a stray read into a
// failure). Each array sits in an allocation of exactly its size.
TEST_F(GeneratedTrieTest, DamagedArraysAreNeverReadPastTheirEnd) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> word;

  const size_t full = trie_.size();
  const size_t used = usedExtent(trie_);
  const struct {
    const char* name;
    size_t units;
    bool from_trie;
    bool scramble;
  } cases[] = {
      {"one random unit", 1, false, false},
      {"random units", 300, false, false},
      {"many random units", 20000, false, false},
      {"trie without padding", used, true, false},
      {"half a trie", used / 2, true, false},
      {"trie with scrambled units", full, true, true},
      {"truncated scrambled trie", used / 3, true, true},
  };
  for (const auto& c : cases) {
    // `damaged` below only borrows these units. Declared first, they are freed after it.
    std::unique_ptr<Unit[]> units(new Unit[c.units]);
    for (size_t i = 0; i < c.units; ++i) {
      if (c.from_trie) {
        units[i] = trie_.array()[i];
      } else {
        units[i].base = static_cast<int32_t>(word(rng));
        units[i].check = word(rng);
      }
    }
    if (c.scramble) {
      // Small numbers so that bases and checks keep pointing into the array.
      std::uniform_int_distribution<size_t> at(0, c.units - 1);
      // The range reaches from -2 to one past the last unit of the full trie; for the truncated
      // trie most of it lies beyond the end. Stored as a check, -2 becomes 4294967294.
      std::uniform_int_distribution<int32_t> near(-2, static_cast<int32_t>(full));
      // At most a tenth of the units change, so many walks still get some way into the trie before
      // they meet a damaged one.
      for (size_t n = 0; n < c.units / 10; ++n) {
        Unit& u = units[at(rng)];
        if (n % 2 == 0) {
          u.base = near(rng);
        } else {
          u.check = static_cast<uint32_t>(near(rng));
        }
      }
    }

    DoubleArray damaged;
    damaged.set_array(units.get(), c.units);
    for (int n = 0; n < 3000; ++n) {
      const std::string probe =
          n % 2 == 0 ? keys_[n % keys_.size()] : randomString(&rng, 16);
      EXPECT_GE(damaged.exactMatchSearch(probe.c_str()), -1) << c.name;
    }
  }
}

}  // namespace
}  // namespace ORVEL
