// Store of feature id lists: each list is a run of ids ended by -1, kept
// in pooled int blocks; the cache is the ordered list of their starts.
#ifndef ORVEL_FEATURES_FEATURE_CACHE_H_
#define ORVEL_FEATURES_FEATURE_CACHE_H_

#include <algorithm>
#include <cstddef>
#include <vector>

#include "support/freelist.h"

namespace ORVEL {

class FeatureCache : public std::vector<int*> {
 public:
  FeatureCache() : pool_(131072) {}

  // Appends a copy of the ids followed by -1.
  void add(const std::vector<int>& ids) { add(ids.data(), ids.size()); }
  // Both run once per token: inline.
  void add(const int* ids, size_t n) {
    int* list = pool_.take(n + 1);
    std::copy(ids, ids + n, list);
    list[n] = -1;
    push_back(list);
  }
  // Appends the n ids that are not -1, in order, followed by -1.
  void addFound(const int* ids, size_t n) {
    // Room for all n: a list the index answers in full (the trainer's
    // always are) needs no second pass to be measured.
    int* list = pool_.take(n + 1);
    int* out = list;
    for (size_t k = 0; k < n; ++k) {
      *out = ids[k];
      out += ids[k] != -1;
    }
    *out = -1;
    push_back(list);
  }
  // Forgets every list and rewinds the pool without freeing it.
  void clear();
  // Renumbers every list through old2new[old id]; ids mapped to -1 (or
  // past its end) are dropped. The new list never outgrows the old one, so
  // it is rewritten in place.
  void shrink(const std::vector<int>& old2new);

 private:
  FreeList<int> pool_;
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_FEATURE_CACHE_H_
