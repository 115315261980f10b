// Character clusters of the evidence's cluster columns (kFirstClusterColumn
// of features/evidence.h on): each width-folded character's bit path in a
// binary tree of clusters learnt from unlabelled text (tools/ner-clusters,
// Brown clustering), whose prefixes group the characters coarsely or
// finely. Characters of a kind the training set rarely shows (the rarer
// surnames, the characters of foreign names, place suffixes) share a
// prefix with the common ones, so the model learns about them from those.
//
// The table lives beside the recogniser's model as MODEL.clusters.
#ifndef ORVEL_FEATURES_CLUSTERS_H_
#define ORVEL_FEATURES_CLUSTERS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ORVEL {

// The cluster columns' path prefixes, in bits, in column order; 0 is the
// whole path.
constexpr size_t kClusterColumns = 4;
constexpr size_t kClusterPrefixBits[kClusterColumns] = {4, 6, 10, 0};
// What every cluster column holds for a character the table lacks.
constexpr char kUnknownClusterPath[] = "-";

class ClusterTable {
 public:
  ClusterTable();

  // Longest path a table holds.
  static constexpr size_t kMaxPathBits = 64;

  // Reads "CHARACTER PATH" lines, a count after the path allowed (as
  // tools/ner-clusters writes them); blank or tab between. CHARACTER is one
  // of the recogniser's characters, in its width-folded form; PATH 1 to
  // kMaxPathBits of 0 and 1. Fails with "PATH:LINE: reason" on a malformed
  // line, a character given twice or an unreadable file, leaving the table
  // as it was. A file that is not a regular one (a FIFO, a device) is
  // refused without reading it.
  bool load(const std::string& path, std::string* error);
  // The same for the bytes of such a file, named `name` in the reasons.
  bool parse(const char* text, size_t size, const std::string& name,
             std::string* error);

  // Gives the character of a code (characterCode of features/evidence.h)
  // its path of 0 and 1; false, with nothing changed, for a path that is
  // empty, too long or not of bits.
  bool add(unsigned code, const std::string& path);

  // Characters held.
  size_t size() const { return characters_; }

  // The cluster of a code, 0 for a character the table lacks.
  uint32_t clusterOf(unsigned code) const { return cluster_of_[code & 0xffff]; }

  // Cluster column `column` (0 to kClusterColumns - 1) of a cluster: the
  // path's prefix, or kUnknownClusterPath for cluster 0. The text is NUL-
  // ended and padded with NULs to a whole block of 16 bytes, as the
  // tagger's own texts are, and lives until the table next changes.
  const char* text(uint32_t cluster, size_t column, size_t* length) const {
    const Prefix& p = prefixes_[cluster * kClusterColumns + column];
    *length = p.length;
    return blocks_[p.block].bytes;
  }

 private:
  struct alignas(16) Block {
    char bytes[16];
  };
  struct Prefix {
    uint32_t block;
    uint32_t length;
  };
  uint32_t clusterOfPath(const std::string& path);
  Prefix store(const char* text, size_t length);

  std::vector<uint32_t> cluster_of_;  // by code
  std::map<std::string, uint32_t> clusters_;  // by path
  std::vector<Prefix> prefixes_;      // by cluster and column
  std::vector<Block> blocks_;
  size_t characters_ = 0;
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_CLUSTERS_H_
