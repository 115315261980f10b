// Brown clustering of ner-clusters: symbols of the same contexts share a
// subtree, the paths are the leaves of one binary tree, and the result
// depends on the counts alone, not on the thread count.
#include "ner_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The same algorithm the slow way: every merge's loss computed from the
// average mutual information of the clusters before and after it, the
// window's slots and ties handled as brownClusters handles them.
std::vector<std::string> referenceClusters(const ClusterCounts& counts, size_t window) {
  const size_t v = counts.unigrams.size();
  std::vector<std::vector<uint64_t>> bigram(v, std::vector<uint64_t>(v, 0));
  for (const ClusterCounts::Bigram& b : counts.bigrams) bigram[b.left][b.right] = b.count;
  std::vector<std::vector<uint32_t>> slot(window + 1);  // members
  std::vector<uint32_t> active;
  const auto ami = [&](const std::vector<std::vector<uint32_t>>& clusters) {
    double sum = 0;
    std::vector<double> u;
    for (const auto& c : clusters) {
      uint64_t n = 0;
      for (uint32_t w : c) n += counts.unigrams[w];
      u.push_back(static_cast<double>(n));
    }
    for (size_t x = 0; x < clusters.size(); ++x)
      for (size_t y = 0; y < clusters.size(); ++y) {
        uint64_t n = 0;
        for (uint32_t a : clusters[x])
          for (uint32_t b : clusters[y]) n += bigram[a][b];
        if (n != 0) sum += n * (std::log(static_cast<double>(n)) - std::log(u[x]) - std::log(u[y]));
      }
    return sum;
  };
  // Merges the cheapest pair; returns its slots (kept, merged).
  const auto mergeBest = [&]() {
    std::vector<std::vector<uint32_t>> now;
    for (uint32_t s : active) now.push_back(slot[s]);
    const double before = ami(now);
    double least = 1e300;
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < active.size(); ++i)
      for (size_t j = i + 1; j < active.size(); ++j) {
        const uint32_t c = std::min(active[i], active[j]);
        const uint32_t d = std::max(active[i], active[j]);
        std::vector<std::vector<uint32_t>> after;
        for (uint32_t s : active) {
          if (s == d) continue;
          after.push_back(slot[s]);
          if (s == c) after.back().insert(after.back().end(), slot[d].begin(), slot[d].end());
        }
        const double loss = before - ami(after);
        if (loss < least - 1e-9) {
          least = loss;
          a = c;
          b = d;
        }
      }
    slot[a].insert(slot[a].end(), slot[b].begin(), slot[b].end());
    slot[b].clear();
    active.erase(std::find(active.begin(), active.end(), b));
    return std::make_pair(a, b);
  };
  std::vector<uint32_t> order;
  for (uint32_t w = 0; w < v; ++w)
    if (counts.unigrams[w] != 0) order.push_back(w);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return counts.unigrams[x] > counts.unigrams[y];
  });
  for (uint32_t w : order) {
    uint32_t free = 0;
    while (!slot[free].empty()) ++free;
    slot[free] = {w};
    active.push_back(free);
    if (active.size() > window) mergeBest();
  }
  // The tree over the clusters left, then the paths from its root.
  const std::vector<uint32_t> leaves = active;
  std::vector<std::vector<uint32_t>> members;
  std::vector<size_t> node(window + 1, 0);
  for (size_t i = 0; i < leaves.size(); ++i) {
    node[leaves[i]] = i;
    members.push_back(slot[leaves[i]]);
  }
  std::vector<std::pair<size_t, size_t>> children;
  while (active.size() > 1) {
    const auto merged = mergeBest();
    children.push_back({node[merged.first], node[merged.second]});
    node[merged.first] = leaves.size() + children.size() - 1;
  }
  std::vector<std::string> path(leaves.size() + children.size());
  for (size_t i = children.size(); i-- > 0;) {
    path[children[i].first] = path[leaves.size() + i] + "0";
    path[children[i].second] = path[leaves.size() + i] + "1";
  }
  std::vector<std::string> paths(v);
  for (size_t i = 0; i < leaves.size(); ++i)
    for (uint32_t w : members[i]) paths[w] = path[i];
  return paths;
}

TEST(NerClusters, MergesAsTheAverageMutualInformationSays) {
  // A text where every pair of symbols meets, of counts all different, so
  // that no two merges cost the same.
  std::mt19937 random(11);
  std::vector<std::vector<uint32_t>> text(200);
  for (std::vector<uint32_t>& s : text) {
    s.resize(40);
    for (uint32_t& c : s) c = static_cast<uint32_t>(random() % 24) * (random() % 4 + 1) / 4;
  }
  const ClusterCounts counts = countSequences(text, 24);
  for (size_t window : {3, 6, 24}) {
    const std::vector<std::string> expected = referenceClusters(counts, window);
    EXPECT_EQ(expected, brownClusters(counts, window, 1)) << window;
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
