#include "features/feature_cache.h"

#include <algorithm>

namespace ORVEL {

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
