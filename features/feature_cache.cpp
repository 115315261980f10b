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

namespace {

// The lists of addFoundLists, each list's start at starts[list]; kN, when
// not 0, is n known when compiling (the fixed sets' 6 and 10), so that a
// list's loop unrolls.
template <size_t kN>
void copyFoundLists(const int* ids, size_t lists, size_t runtime_n, int* out, int** starts) {
  const size_t n = kN != 0 ? kN : runtime_n;
  for (size_t list = 0; list < lists; ++list, ids += n) {
    starts[list] = out;
    for (size_t k = 0; k < n; ++k) {
      *out = ids[k];
      out += ids[k] != -1;
    }
    *out++ = -1;
  }
}

}  // namespace

void FeatureCache::addFoundLists(const int* ids, size_t lists, size_t n) {
  // One run of the pool for all of them, and each id written whether it
  // is kept or not: the next one overwrites an id that is -1. A whole
  // list's room still ends with its own -1 in place. The starts are
  // written in place, not pushed one by one.
  int* out = pool_.take(lists * (n + 1));
  const size_t at = size();
  resize(at + lists);
  int** starts = data() + at;
  if (n == 6)
    copyFoundLists<6>(ids, lists, n, out, starts);
  else if (n == 10)
    copyFoundLists<10>(ids, lists, n, out, starts);
  else
    copyFoundLists<0>(ids, lists, n, out, starts);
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
