// Brown clustering of ner-clusters: symbols of the same contexts share a
// subtree, the paths are the leaves of one binary tree, and the result
// depends on the counts alone, not on the thread count.
#include "ner_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ORVEL {
namespace {

// Whether no path is a prefix of another: the leaves of one tree.
bool prefixFree(const std::set<std::string>& paths) {
  for (const std::string& a : paths)
    for (const std::string& b : paths)
      if (a != b && b.compare(0, a.size(), a) == 0) return false;
  return true;
}

// The longest prefix that the paths of symbols [first, end) share.
std::string commonPrefix(const std::vector<std::string>& paths, uint32_t first,
                         uint32_t end) {
  std::string prefix = paths[first];
  for (uint32_t s = first + 1; s < end; ++s) {
    size_t n = 0;
    while (n < prefix.size() && n < paths[s].size() && prefix[n] == paths[s][n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

TEST(NerClusters, SymbolsOfTheSameContextsShareASubtree) {
  // Symbols 0-3 stand between 8 and 9, symbols 4-7 between 10 and 11,
  // each of a different frequency so that they enter the window one by
  // one.
  std::vector<std::vector<uint32_t>> text;
  for (uint32_t s = 0; s < 8; ++s)
    for (uint32_t n = 0; n < 20 + 3 * s; ++n)
      text.push_back(s < 4 ? std::vector<uint32_t>{8, s, 9}
                           : std::vector<uint32_t>{10, s, 11});
  const ClusterCounts counts = countSequences(text, 13);
  // A window of every symbol is the exact algorithm: each symbol a leaf,
  // and those of one context under a node of their own. A smaller window
  // puts them in one cluster.
  for (size_t window : {4, 12}) {
    const std::vector<std::string> paths = brownClusters(counts, window, 1);
    const std::string a = commonPrefix(paths, 0, 4);
    const std::string b = commonPrefix(paths, 4, 8);
    for (uint32_t s = 0; s < 8; ++s) {
      EXPECT_EQ(s < 4, paths[s].compare(0, a.size(), a) == 0) << window << ' ' << s;
      EXPECT_EQ(s >= 4, paths[s].compare(0, b.size(), b) == 0) << window << ' ' << s;
    }
    if (window == 4) {
      EXPECT_EQ(a, paths[0]);
      EXPECT_EQ(b, paths[4]);
    }
    // Symbol 12 never occurs.
    EXPECT_EQ("", paths[12]);
    const std::set<std::string> distinct(paths.begin(), paths.begin() + 12);
    EXPECT_EQ(window, distinct.size());
    EXPECT_TRUE(prefixFree(distinct)) << window;
  }
}

TEST(NerClusters, ThreadsGiveTheSamePaths) {
  // Enough symbols that the window's pairs are shared out.
  std::mt19937 random(7);
  std::vector<std::vector<uint32_t>> text(400);
  for (std::vector<uint32_t>& s : text) {
    s.resize(30);
    // Skewed, so that the counts spread.
    for (uint32_t& c : s) c = static_cast<uint32_t>(random() % 300) * (random() % 3) / 2;
  }
  const ClusterCounts counts = countSequences(text, 300);
  const std::vector<std::string> one = brownClusters(counts, 80, 1);
  EXPECT_EQ(one, brownClusters(counts, 80, 3));
  std::set<std::string> distinct;
  for (const std::string& p : one)
    if (!p.empty()) distinct.insert(p);
  EXPECT_EQ(80u, distinct.size());
  EXPECT_TRUE(prefixFree(distinct));
}

TEST(NerClusters, CountsBigramsWithinSequencesOnly) {
  const ClusterCounts counts = countSequences({{0, 1, 1}, {1, 0}, {2}}, 4);
  EXPECT_EQ((std::vector<uint64_t>{2, 3, 1, 0}), counts.unigrams);
  std::vector<std::vector<uint64_t>> bigrams;
  for (const ClusterCounts::Bigram& b : counts.bigrams)
    bigrams.push_back({b.left, b.right, b.count});
  EXPECT_EQ((std::vector<std::vector<uint64_t>>{{0, 1, 1}, {1, 0, 1}, {1, 1, 1}}),
            bigrams);
}

}  // namespace
}  // namespace ORVEL
