#include "features/feature_cache.h"

#include <algorithm>

namespace ORVEL {

void FeatureCache::add(const int* ids, size_t n) {
  int* list = pool_.take(n + 1);
  std::copy(ids, ids + n, list);
  list[n] = -1;
  push_back(list);
}

void FeatureCache::clear() {
  std::vector<int*>::clear();
  pool_.rewind();
}

void FeatureCache::shrink(const std::map<int, int>& old2new) {
  for (int* list : *this) {
    int* out = list;
    for (const int* f = list; *f != -1; ++f) {
      const auto it = old2new.find(*f);
      if (it != old2new.end()) *out++ = it->second;
    }
    *out = -1;
  }
}

}  // namespace ORVEL
