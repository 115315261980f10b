// Character clusters learnt from unlabelled text, for the cluster columns
// of the recogniser's evidence (features/clusters.h).
//
// Brown clustering (Brown et al. 1992, "Class-based n-gram models of
// natural language"): characters are merged bottom-up so that the
// clusters' bigram model keeps as much average mutual information as it
// can, and the order of the merges is a binary tree whose paths from the
// root are the characters' bit strings; a short prefix names a coarse
// group, the whole path the cluster. Starting from every character alone
// would keep V^2 pairs for V characters; this is the windowed form of
// Liang (2005, "Semi-supervised learning for natural language", MIT): the
// characters enter in order of frequency into a window of C clusters, each
// entry beyond C followed by the cheapest merge, and the C clusters left
// at the end are merged into the tree that gives the paths. Every merge's
// loss is kept for every pair of the window and updated in O(1) a pair
// when the window changes, so an entry or a merge costs O(C^2).
//
// Counts stand in for probabilities (the normalising constant cancels in
// every comparison), and a cluster's left and right marginals are both its
// unigram count, as in Liang's implementation.
#ifndef ORVEL_TOOLS_NER_CLUSTERS_H_
#define ORVEL_TOOLS_NER_CLUSTERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ORVEL {

// Counts of a text given as sequences of symbols 0..symbols-1; a bigram
// never spans two sequences.
struct ClusterCounts {
  std::vector<uint64_t> unigrams;  // by symbol
  // Bigrams (left, right, count), each pair once.
  struct Bigram {
    uint32_t left;
    uint32_t right;
    uint64_t count;
  };
  std::vector<Bigram> bigrams;
};

ClusterCounts countSequences(const std::vector<std::vector<uint32_t>>& sequences,
                             size_t symbols);

// The bit path of every symbol, "" for a symbol of count 0 (never met).
// `window` is C, at least 2; `threads` share the per-merge pair updates
// (the result does not depend on their number). Ties go to the symbol
// of lower number among equal counts and to the first pair met, so the
// paths are a function of the counts alone.
std::vector<std::string> brownClusters(const ClusterCounts& counts,
                                       size_t window, size_t threads);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_CLUSTERS_H_
