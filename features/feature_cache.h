// Store of feature id lists: each list is a run of ids ended by -1, kept
// in pooled int blocks; the cache is the ordered list of their starts.
#ifndef ORVEL_FEATURES_FEATURE_CACHE_H_
#define ORVEL_FEATURES_FEATURE_CACHE_H_

#include <cstddef>
#include <vector>

#include "support/freelist.h"

namespace ORVEL {

class FeatureCache : public std::vector<int*> {
 public:
  FeatureCache() : pool_(131072) {}

  // Appends a copy of the ids followed by -1.
  void add(const std::vector<int>& ids) { add(ids.data(), ids.size()); }
  void add(const int* ids, size_t n);
  // Appends the n ids that are not -1, in order, followed by -1.
  void addFound(const int* ids, size_t n);
  // addFound of `lists` runs of n ids each, ids[k * n] on.
  void addFoundLists(const int* ids, size_t lists, size_t n);
  // Room for n ids in the pool, for lists the caller writes in place and
  // appends itself.
  int* take(size_t n) { return pool_.take(n); }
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
