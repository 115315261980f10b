#include "features/feature_cache.h"

#include <algorithm>

namespace ORVEL {

void FeatureCache::add(const int* ids, size_t n) {
  int* list = pool_.take(n + 1);
  std::copy(ids, ids + n, list);
  list[n] = -1;
  push_back(list);
}

void FeatureCache::addFound(const int* ids, size_t n) {
  // Room for all n: a list the index answers in full (the trainer's always
  // are) needs no second pass to be measured.
  int* list = pool_.take(n + 1);
  int* out = list;
  for (size_t k = 0; k < n; ++k)
    if (ids[k] != -1) *out++ = ids[k];
  *out = -1;
  push_back(list);
}

void FeatureCache::clear() {
  std::vector<int*>::clear();
  pool_.rewind();
}

void FeatureCache::shrink(const std::vector<int>& old2new) {
  const size_t known = old2new.size();
  for (int* list : *this) {
    int* out = list;
    for (const int* f = list; *f != -1; ++f) {
      const size_t old = static_cast<size_t>(*f);
      const int id = old < known ? old2new[old] : -1;
      if (id != -1) *out++ = id;
    }
    *out = -1;
  }
}

}  // namespace ORVEL
