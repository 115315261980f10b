#include "features/template_keys.h"

#include <cstring>

namespace ORVEL {
namespace {

// The long texts met are mostly short (cluster paths of 4 to 15 bits,
// labels of a few letters): up to 16 bytes, two loads that overlap cover
// a text without a call, where a memcpy of a varying length is one.
inline void twoWords(const char* text, size_t length, uint64_t* a,
                     uint64_t* b) {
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

uint64_t hashBytes(const char* text, size_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  if (length <= 16) {
    uint64_t a, b;
    twoWords(text, length, &a, &b);
    h = (h ^ a) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h = (h ^ b) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 32);
  }
  size_t k = 0;
  for (; k + 8 <= length; k += 8) {
    uint64_t word;
    std::memcpy(&word, text + k, 8);
    h = (h ^ word) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, text + k, length - k);
  h = (h ^ tail) * 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 32);
}

// Whether two texts of `length` bytes are equal.
inline bool sameBytes(const char* x, const char* y, size_t length) {
  if (length > 16) return std::memcmp(x, y, length) == 0;
  uint64_t xa, xb, ya, yb;
  twoWords(x, length, &xa, &xb);
  twoWords(y, length, &ya, &yb);
  return xa == ya && xb == yb;
}

}  // namespace

void ColumnValues::clear() {
  slots_.clear();
  bytes_.clear();
  next_ = kShortValues;
  kept_ = 0;
}

uint32_t ColumnValues::Shared::id(const char* text, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = values_.find(std::string(text, length));
  if (found != values_.end()) return found->second;
  if (next_ >= kLimit) return kNone;
  values_.emplace(std::string(text, length), next_);
  return next_++;
}

uint32_t ColumnValues::longId(const char* text, size_t length) {
  if (slots_.empty()) slots_.assign(1024, Slot{0, 0, 0, kNone});
  const uint64_t h = hashBytes(text, length);
  const size_t mask = slots_.size() - 1;
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.value == kNone) break;
    if (s.hash == h && s.length == length &&
        sameBytes(bytes_.data() + s.offset, text, length))
      return s.value;
  }
  // A text this long or this many texts are left to the strings.
  if (length > 0xffffffu || bytes_.size() + length > 0xffffffffu) return kNone;
  uint32_t value = kNone;
  if (shared_) {
    value = shared_->id(text, length);
  } else if (next_ < kLimit) {
    value = next_++;
  }
  if (value == kNone) return kNone;
  keep(h, text, length, value);
  return value;
}

void ColumnValues::keep(uint64_t h, const char* text, size_t length,
                        uint32_t value) {
  // Kept at most half full, so the probes stay short.
  if (2 * (kept_ + 1) > slots_.size()) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(2 * old.size(), Slot{0, 0, 0, kNone});
    const size_t wider = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.value == kNone) continue;
      size_t at = s.hash & wider;
      while (slots_[at].value != kNone) at = (at + 1) & wider;
      slots_[at] = s;
    }
  }
  const size_t wider = slots_.size() - 1;
  size_t at = h & wider;
  while (slots_[at].value != kNone) at = (at + 1) & wider;
  slots_[at] = Slot{h, static_cast<uint32_t>(bytes_.size()),
                    static_cast<uint32_t>(length), value};
  bytes_.append(text, length);
  ++kept_;
}

bool KeyTable::insert(uint64_t key, size_t at, uint32_t value,
                      uint32_t* held) {
  Set& s = sets_[at];
  while (__atomic_exchange_n(&s.lock, 1u, __ATOMIC_ACQUIRE) != 0) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  bool kept = false;
  for (size_t w = 0; w < kWays; ++w) {
    const uint64_t k = __atomic_load_n(&s.keys[w], __ATOMIC_RELAXED);
    if (k == key) {
      *held = __atomic_load_n(&s.values[w], __ATOMIC_RELAXED);
      kept = true;
      break;
    }
    if (k == 0) {
      // The value first: a reader that sees the key sees it.
      __atomic_store_n(&s.values[w], value, __ATOMIC_RELAXED);
      __atomic_store_n(&s.keys[w], key, __ATOMIC_RELEASE);
      *held = value;
      kept = true;
      break;
    }
  }
  __atomic_store_n(&s.lock, 0u, __ATOMIC_RELEASE);
  return kept;
}

}  // namespace ORVEL
