// Construction of the double-array trie (Aoe 1989) from sorted keys.
//
// Keys are inserted depth first: the children of a node are gathered from
// the run of keys that share its prefix, placed together at the first base
// where every child unit is free, then each child is expanded in turn.
#include "features/darts.h"

#include <algorithm>
#include <cstring>

namespace ORVEL {

namespace {

// Room for the first levels of a feature dictionary before any growth.
constexpr size_t kInitialUnits = 8192;
// One spare unit per possible code past the last used unit, so a lookup
// step from any used unit lands inside the array.
constexpr size_t kPadding = 257;
// Once the scanned region is this full, later scans start past it.
constexpr double kDenseRegion = 0.95;

}  // namespace

int DoubleArray::build(size_t key_count, const char* const* keys,
                       const size_t* lengths, const int* values) {
  clear();
  if (key_count == 0 || keys == nullptr) return 0;

  key_ = keys;
  value_ = values;
  key_size_ = key_count;
  progress_ = 0;
  error_ = 0;
  length_.resize(key_count);
  for (size_t i = 0; i < key_count; ++i) {
    length_[i] = lengths != nullptr ? lengths[i] : std::strlen(keys[i]);
  }

  resize(kInitialUnits);
  units_[0].base = 1;
  next_check_pos_ = 0;
  size_ = 0;

  const Sibling root = {0, 0, 0, key_count};
  std::vector<Sibling> siblings;
  fetch(root, &siblings);
  if (!siblings.empty()) insert(siblings);

  size_ += kPadding;
  if (units_.size() < size_) resize(size_);
  // Everything past the padding is free; hand the slack back.
  units_.resize(size_);
  units_.shrink_to_fit();
  array_ = units_.data();

  const int result = error_;
  releaseWorkArea();
  return result;
}

size_t DoubleArray::fetch(const Sibling& parent,
                          std::vector<Sibling>* siblings) {
  siblings->clear();
  const size_t depth = parent.depth;
  uint32_t prev = 0;
  for (size_t i = parent.left; i < parent.right; ++i) {
    const size_t length = length_[i];
    if (length < depth) continue;
    const uint32_t code =
        length == depth
            ? 0u
            : static_cast<uint32_t>(
                  static_cast<unsigned char>(key_[i][depth])) + 1u;
    if (code < prev) {
      error_ = -3;
      siblings->clear();
      return 0;
    }
    if (code != prev || siblings->empty()) {
      if (!siblings->empty()) siblings->back().right = i;
      siblings->push_back(Sibling{code, depth + 1, i, 0});
    }
    prev = code;
  }
  if (!siblings->empty()) siblings->back().right = parent.right;
  return siblings->size();
}

size_t DoubleArray::insert(const std::vector<Sibling>& siblings) {
  if (error_ < 0) return 0;

  const size_t first = siblings.front().code;
  const size_t last = siblings.back().code;
  size_t pos = std::max(first + 1, next_check_pos_) - 1;
  if (units_.size() < pos + 1) resize(pos + 1);

  size_t nonzero = 0;
  bool seen_free = false;
  size_t begin = 0;
  for (;;) {
    ++pos;
    if (units_.size() < pos + 1) resize(pos + 1);
    if (units_[pos].check != 0) {
      ++nonzero;
      continue;
    }
    if (!seen_free) {
      next_check_pos_ = pos;
      seen_free = true;
    }

    begin = pos - first;
    if (begin + last >= units_.size()) {
      // Grow in proportion to the keys still to place; before the first
      // key is placed that ratio is unbounded, so fall back to the minimum.
      double factor = 1.05;
      if (progress_ > 0) {
        factor = std::max(factor, static_cast<double>(key_size_) /
                                      static_cast<double>(progress_));
      }
      const size_t grown =
          static_cast<size_t>(static_cast<double>(units_.size()) * factor);
      resize(std::max(grown, begin + last + 1));
    }
    if (used_[begin]) continue;

    bool clash = false;
    for (size_t k = 1; k < siblings.size(); ++k) {
      if (units_[begin + siblings[k].code].check != 0) {
        clash = true;
        break;
      }
    }
    if (!clash) break;
  }

  if (static_cast<double>(nonzero) /
          static_cast<double>(pos - next_check_pos_ + 1) >=
      kDenseRegion) {
    next_check_pos_ = pos;
  }

  used_[begin] = 1;
  size_ = std::max(size_, begin + last + 1);
  for (const Sibling& s : siblings) {
    units_[begin + s.code].check = static_cast<uint32_t>(begin);
  }

  std::vector<Sibling> children;
  for (const Sibling& s : siblings) {
    const size_t at = begin + s.code;
    if (fetch(s, &children) == 0) {
      // End of a key: the unit carries its value instead of a base.
      const int value =
          value_ != nullptr ? value_[s.left] : static_cast<int>(s.left);
      if (value < 0) {
        error_ = -2;
        return 0;
      }
      units_[at].base = -value - 1;
      ++progress_;
    } else {
      // Index, not reference: placing the children may grow the array.
      const size_t child_base = insert(children);
      units_[at].base = static_cast<int32_t>(child_base);
    }
  }
  return begin;
}

void DoubleArray::resize(size_t units) {
  units_.resize(units, Unit{0, 0});
  used_.resize(units, 0);
}

void DoubleArray::set_array(const void* ptr, size_t units) {
  clear();
  array_ = static_cast<const Unit*>(ptr);
  size_ = array_ != nullptr ? units : 0;
}

void DoubleArray::clear() {
  std::vector<Unit>().swap(units_);
  releaseWorkArea();
  array_ = nullptr;
  size_ = 0;
}

void DoubleArray::releaseWorkArea() {
  std::vector<unsigned char>().swap(used_);
  std::vector<size_t>().swap(length_);
  key_ = nullptr;
  value_ = nullptr;
  key_size_ = 0;
  progress_ = 0;
  next_check_pos_ = 0;
  error_ = 0;
}

}  // namespace ORVEL
