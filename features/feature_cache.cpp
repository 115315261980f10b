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

void FeatureCache::addFoundLists(const int* ids, size_t lists, size_t n) {
  // One run of the pool for all of them, and each id written whether it
  // is kept or not: the next one overwrites an id that is -1. A whole
  // list's room still ends with its own -1 in place.
  int* out = pool_.take(lists * (n + 1));
  reserve(size() + lists);
  for (size_t list = 0; list < lists; ++list, ids += n) {
    push_back(out);
    for (size_t k = 0; k < n; ++k) {
      *out = ids[k];
      out += ids[k] != -1;
    }
    *out++ = -1;
  }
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
