// Remembered answers of the template path. A template's feature string is
// a function of the column texts its macros read, so once those texts have
// small numbers, the numbers and the template name the string without
// writing it: a token's strings are written and looked up in the trie only
// the first time their tuple of texts is seen. Templates that read the
// same columns at the same distances from each other (U00:%x[-1,0] and
// U01:%x[0,0], or the pairs of neighbours) share one key per row: its
// record holds the answers of all of them.
#ifndef ORVEL_FEATURES_TEMPLATE_KEYS_H_
#define ORVEL_FEATURES_TEMPLATE_KEYS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/huge_pages.h"

namespace ORVEL {

// Numbers of column texts: texts of up to two bytes are numbered by their
// bytes, longer ones in the order they are first seen. Equal texts get
// equal numbers and different texts different ones, so a tuple of numbers
// stands for its texts.
class ColumnValues {
 public:
  // Answered once kLimit numbers are given out: such a text has none.
  static constexpr uint32_t kNone = 0xffffffffu;
  static constexpr uint32_t kLimit = uint32_t{1} << 19;

  uint32_t id(const char* text, size_t length) {
    if (length == 0) return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    if (length == 1) return 1 + b[0];
    if (length == 2) return 257 + (uint32_t{b[0]} << 8 | b[1]);
    return longId(text, length);
  }
  // Forgets the numbers of the long texts.
  void clear();

  // The numbering of long texts for several holders at once (the taggers
  // of one model on several threads), so that a text has one number in
  // all of them: each holder asks it for the texts it meets for the first
  // time, and keeps the answers. All holders meet the common texts at
  // once when a run starts, so the texts are kept in parts by their hash,
  // each under its own lock: one lock made them wait on each other.
  class Shared {
   public:
    explicit Shared(uint32_t next) : next_(next) {}
    // The number of the text whose hashBytes is `hash`.
    uint32_t id(uint64_t hash, const char* text, size_t length);

   private:
    static constexpr size_t kParts = 64;
    struct alignas(64) Part {
      std::mutex mutex;
      std::unordered_map<std::string, uint32_t> values;
    };
    Part parts_[kParts];
    std::atomic<uint32_t> next_;
  };
  // Numbers given out so far (the first long text's number before any).
  uint32_t given() const { return next_; }
  // From now on long texts new to this holder are numbered by `shared`.
  void share(std::shared_ptr<Shared> shared) { shared_ = std::move(shared); }

 private:
  static constexpr uint32_t kShortValues = 1 + 256 + 65536;
  // A long text seen before is found in place, a text of up to 16 bytes
  // without a call: four of them a character in the cluster columns.
  uint32_t longId(const char* text, size_t length) {
    const uint64_t h = hashBytes(text, length);
    const size_t mask = slots_.size() - 1;
    for (size_t at = h & mask; !slots_.empty(); at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (s.value == kNone) break;
      if (s.hash == h && s.length == length &&
          sameBytes(bytes_.data() + s.offset, text, length))
        return s.value;
    }
    return newLongId(h, text, length);
  }
  // The number of a long text not kept yet, whose hash is h.
  __attribute__((noinline)) uint32_t newLongId(uint64_t h, const char* text,
                                               size_t length);
  void keep(uint64_t hash, const char* text, size_t length, uint32_t value);

  // The long texts met are mostly short (cluster paths of 4 to 15 bits,
  // labels of a few letters): up to 16 bytes, two loads that overlap cover
  // a text without a call, where a memcpy of a varying length is one.
  static void twoWords(const char* text, size_t length, uint64_t* a, uint64_t* b) {
    if (length >= 8) {
      std::memcpy(a, text, 8);
      std::memcpy(b, text + length - 8, 8);
    } else if (length >= 4) {
      uint32_t x, y;
      std::memcpy(&x, text, 4);
      std::memcpy(&y, text + length - 4, 4);
      *a = x;
      *b = y;
    } else {
      const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
      *a = length == 0 ? 0
                       : uint64_t{u[0]} | uint64_t{u[length / 2]} << 8 |
                             uint64_t{u[length - 1]} << 16;
      *b = 0;
    }
  }
  static uint64_t hashBytes(const char* text, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    if (length <= 16) {
      uint64_t a, b;
      twoWords(text, length, &a, &b);
      h = (h ^ a) * 0xC2B2AE3D27D4EB4Full;
      h ^= h >> 29;
      h = (h ^ b) * 0xC2B2AE3D27D4EB4Full;
      return h ^ (h >> 32);
    }
    return hashLong(text, length, h);
  }
  static uint64_t hashLong(const char* text, size_t length, uint64_t h);
  // Whether two texts of `length` bytes are equal.
  static bool sameBytes(const char* x, const char* y, size_t length) {
    if (length > 16) return std::memcmp(x, y, length) == 0;
    uint64_t xa, xb, ya, yb;
    twoWords(x, length, &xa, &xb);
    twoWords(y, length, &ya, &yb);
    return xa == ya && xb == yb;
  }

  struct Slot {
    uint64_t hash;
    uint32_t offset;  // of the text in bytes_
    uint32_t length;
    uint32_t value;  // kNone while the slot is free
  };
  std::vector<Slot> slots_;  // open addressing, a power of two in size
  std::string bytes_;
  uint32_t next_ = kShortValues;
  size_t kept_ = 0;  // texts in slots_
  std::shared_ptr<Shared> shared_;
};

// Records by key (a group of templates' number and the values its macros
// read, packed by pack()): a set-associative table of 2^kSetBits sets of
// kWays keys, each set one cache line, that keeps the newest keys of each
// set. An evicted key only costs its lookups again, so the table bounds
// memory without changing any answer.
class KeyTable {
 public:
  static constexpr int kSetBits = 17;
  static constexpr size_t kWays = 5;
  // Values a key holds and the groups it can tell apart.
  static constexpr size_t kMacros = 3;
  static constexpr size_t kGroups = 126;

  // The key of group g (< kGroups) over values[0 .. macros), each below
  // ColumnValues::kLimit; never 0.
  static uint64_t pack(size_t g, const uint32_t* values, size_t macros) {
    uint64_t key = g + 1;
    for (size_t m = 0; m < macros; ++m) key |= uint64_t{values[m]} << (7 + 19 * m);
    return key;
  }

  // The key's set, which is fetched at once so that the misses of many
  // keys overlap.
  size_t place(uint64_t key) {
    prepare();
    return placePrepared(key);
  }
  // Makes the sets, once; placePrepared is place once they are made (the
  // test is left out of the loops that place many keys).
  void prepare() {
    if (pages_.data() == nullptr) pages_ = ZeroedPages(sizeof(Set) << kSetBits);
  }
  size_t placePrepared(uint64_t key) {
    const size_t at =
        static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits));
    __builtin_prefetch(&sets()[at]);
    return at;
  }
  // Keys and values are read and written as atomics (plain moves on this
  // platform), so that a table shared by several threads (insert) may be
  // read while another adds to it.
  bool find(uint64_t key, size_t at, uint32_t* value) const {
    const Set& s = sets()[at];
    for (size_t w = 0; w < kWays; ++w) {
      if (__atomic_load_n(&s.keys[w], __ATOMIC_ACQUIRE) == key) {
        *value = __atomic_load_n(&s.values[w], __ATOMIC_RELAXED);
        return true;
      }
    }
    return false;
  }
  // Sets the value of a key if the set still holds it (it may have been
  // evicted since it was found).
  void update(uint64_t key, size_t at, uint32_t value) {
    Set& s = sets()[at];
    for (size_t w = 0; w < kWays; ++w) {
      if (__atomic_load_n(&s.keys[w], __ATOMIC_ACQUIRE) == key) {
        __atomic_store_n(&s.values[w], value, __ATOMIC_RELAXED);
        return;
      }
    }
  }
  // For a table that several threads use at once, instead of remember:
  // adds the key with `value` unless the set holds it already, and gives
  // the value held then (another thread's, when it came first). Keys are
  // never evicted, so a reader never meets a way half rewritten; a full
  // set takes no more, and false says so.
  bool insert(uint64_t key, size_t at, uint32_t value, uint32_t* held);
  // The newest key goes first and the oldest leaves.
  void remember(uint64_t key, size_t at, uint32_t value) {
    Set& s = sets()[at];
    for (size_t w = kWays - 1; w > 0; --w) {
      s.keys[w] = s.keys[w - 1];
      s.values[w] = s.values[w - 1];
    }
    s.keys[0] = key;
    s.values[0] = value;
  }
  void clear() {
    if (pages_.data() != nullptr) std::memset(pages_.data(), 0, pages_.size());
  }

 private:
  struct alignas(64) Set {
    uint64_t keys[kWays] = {};  // 0 where free
    uint32_t values[kWays] = {};
    uint32_t lock = 0;  // held while insert adds a key
  };
  static_assert(sizeof(Set) == 64, "a set is one cache line");
  // Its keys are read at random: on huge pages they miss the address
  // translation caches far less (ZeroedPages aligns them to 2 MB).
  static_assert((sizeof(Set) << kSetBits) >= kHugePageBytes,
                "the table takes huge pages");
  // All zero bytes is a set without keys, unlocked.
  Set* sets() const { return static_cast<Set*>(pages_.data()); }
  ZeroedPages pages_;
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_TEMPLATE_KEYS_H_
