// Double-array trie (Aoe 1989) mapping feature strings to feature ids.
//
// The trie is one flat array of 8-byte units, so a model writer can store
// it as is and a reader can search it in place inside a mapped file without
// building anything. A node is named by the `base` of the unit reached
// last; its child for code k sits in unit base + k and belongs to it only
// when that unit's `check` equals base. Key byte c has code c + 1, code 0
// ends a key, and the end unit holds the key's value as -value - 1.
//
// Construction takes the keys sorted and places each node's children at the
// first base where all of them fit, scanning from a remembered position
// that moves forward once the region behind it is nearly full. The array is
// padded with 257 free units so a well-formed trie never steps past its end;
// lookups still bound every index by size() because a mapped file may be
// damaged.
#ifndef ORVEL_FEATURES_DARTS_H_
#define ORVEL_FEATURES_DARTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ORVEL {

class DoubleArray {
 public:
  struct Unit {
    int32_t base;
    uint32_t check;
  };
  static_assert(sizeof(Unit) == 8, "a unit is stored in files as 8 bytes");

  DoubleArray() = default;
  ~DoubleArray() { clear(); }

  DoubleArray(const DoubleArray&) = delete;
  DoubleArray& operator=(const DoubleArray&) = delete;

  // Builds an owned array from `key_count` NUL-terminated keys in ascending
  // byte order (unsigned bytes, a prefix before its extensions), distinct,
  // each with a non-negative value. `lengths` is kept for the call's shape:
  // callers pass null and keys are measured to their NUL (a non-null array
  // is taken as the key lengths); null `values` give each key its index.
  // Returns 0 on success, -2 for a negative value, -3 for keys out of
  // order; with no keys nothing is built and the result is 0. Any earlier
  // array is released first.
  int build(size_t key_count, const char* const* keys, const size_t* lengths,
            const int* values);

  // The value stored for `key`, or -1. Every unit read is bounded by size(),
  // so even an array of arbitrary bytes is never read past its end.
  int exactMatchSearch(const char* key) const {
    if (array_ == nullptr || size_ == 0 || key == nullptr) return -1;
    uint32_t b = static_cast<uint32_t>(array_[0].base);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
         *p != 0; ++p) {
      const uint32_t next = b + static_cast<uint32_t>(*p) + 1u;
      if (next >= size_ || array_[next].check != b) return -1;
      b = static_cast<uint32_t>(array_[next].base);
    }
    if (b >= size_) return -1;
    const Unit& end = array_[b];
    if (end.check != b || end.base >= 0) return -1;
    return -(end.base + 1);
  }

  // exactMatchSearch of n keys at once: the walks advance in lockstep, so
  // the memory reads of different keys overlap instead of waiting on each
  // other, and a lane whose walk ends takes the next key at once, so
  // short keys do not wait for long ones. The values are those of n
  // single searches.
  void exactMatchSearchMany(const char* const* keys, size_t n,
                            int* values) const {
    for (size_t k = 0; k < n; ++k) values[k] = -1;
    if (array_ == nullptr || size_ == 0) return;
    const uint32_t root = static_cast<uint32_t>(array_[0].base);
    walkLanes(n, values, [&](size_t k, const unsigned char** p, uint32_t* b) {
      if (keys[k] == nullptr) return false;
      *p = reinterpret_cast<const unsigned char*>(keys[k]);
      *b = root;
      return true;
    });
  }

  // The node reached from the root by `length` bytes (a key's beginning),
  // from which exactMatchSearchManyFrom may go on; kNoNode when no key
  // begins so.
  static constexpr uint32_t kNoNode = 0xffffffffu;
  uint32_t prefixNode(const char* bytes, size_t length) const {
    if (array_ == nullptr || size_ == 0) return kNoNode;
    uint32_t b = static_cast<uint32_t>(array_[0].base);
    for (size_t k = 0; k < length; ++k) {
      const uint32_t next =
          b + static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])) + 1u;
      if (bytes[k] == '\0' || next >= size_ || array_[next].check != b)
        return kNoNode;
      b = static_cast<uint32_t>(array_[next].base);
    }
    return b;
  }

  // exactMatchSearchMany of keys that begin with known bytes: key k's walk
  // starts at node starts[k] (prefixNode of its first skips[k] bytes, or
  // the root's) and reads the key from byte skips[k] on. The values are
  // those of exactMatchSearchMany of the whole keys; a start of kNoNode
  // gives -1.
  void exactMatchSearchManyFrom(const char* const* keys, const uint32_t* skips,
                                const uint32_t* starts, size_t n,
                                int* values) const {
    for (size_t k = 0; k < n; ++k) values[k] = -1;
    if (array_ == nullptr || size_ == 0) return;
    walkLanes(n, values, [&](size_t k, const unsigned char** p, uint32_t* b) {
      if (keys[k] == nullptr || starts[k] == kNoNode) return false;
      *p = reinterpret_cast<const unsigned char*>(keys[k]) + skips[k];
      *b = starts[k];
      return true;
    });
  }

  const Unit* array() const { return array_; }
  // Number of units (not bytes).
  size_t size() const { return size_; }
  size_t total_size() const { return size() * sizeof(Unit); }

  // Releases anything owned, then searches `units` units at `ptr` in place.
  // The memory stays the caller's: the trie never writes or frees it.
  void set_array(const void* ptr, size_t units);

  // Releases an owned array and the construction's work area.
  void clear();

 private:
  // Drops what only construction needs (flags, key list, counters).
  void releaseWorkArea();

  // The lockstep walks of the batched searches, kLanes at a time:
  // begin(k, &p, &b) gives key k's bytes and starting node, or false for a
  // key that is not walked; a walk that ends at a key's end unit writes
  // values[k]. A lane whose walk ends takes the next key at once.
  static constexpr size_t kLanes = 16;
  template <class Begin>
  void walkLanes(size_t n, int* values, const Begin& begin) const {
    const unsigned char* p[kLanes];
    uint32_t b[kLanes];
    size_t key_of[kLanes];
    size_t next_key = 0;
    auto take = [&](size_t r) {
      for (; next_key < n; ++next_key) {
        if (!begin(next_key, &p[r], &b[r])) continue;
        key_of[r] = next_key++;
        return true;
      }
      return false;
    };
    size_t active = 0;
    while (active < kLanes && take(active)) ++active;
    while (active > 0) {
      for (size_t r = 0; r < active;) {
        const uint32_t c = *p[r];
        const uint32_t at = b[r];
        if (c != 0) {
          const uint32_t next = at + c + 1u;
          if (next < size_ && array_[next].check == at) {
            b[r] = static_cast<uint32_t>(array_[next].base);
            ++p[r];
            ++r;
            continue;
          }
        } else if (at < size_ && array_[at].check == at &&
                   array_[at].base < 0) {
          values[key_of[r]] = -(array_[at].base + 1);
        }
        // The walk has ended: the lane goes on with the next key, or the
        // last lane takes its place.
        if (take(r)) {
          ++r;
          continue;
        }
        --active;
        p[r] = p[active];
        b[r] = b[active];
        key_of[r] = key_of[active];
      }
    }
  }

  struct Sibling {
    uint32_t code;
    size_t depth;
    size_t left;
    size_t right;
  };

  size_t fetch(const Sibling& parent, std::vector<Sibling>* siblings);
  size_t insert(const std::vector<Sibling>& siblings);
  void resize(size_t units);

  // What lookups read: the owned units or outside memory.
  const Unit* array_ = nullptr;
  size_t size_ = 0;

  // Owned storage, filled only by build().
  std::vector<Unit> units_;

  // Work area of build(); empty outside it.
  std::vector<unsigned char> used_;
  std::vector<size_t> length_;
  const char* const* key_ = nullptr;
  const int* value_ = nullptr;
  size_t key_size_ = 0;
  size_t progress_ = 0;
  size_t next_check_pos_ = 0;
  int error_ = 0;
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_DARTS_H_
