/*
 * Numbers long column texts and adds keys to a table that threads share. A text missing from a
 * holder's slots takes its number from the holder's own counter, or from Shared once one is set,
 * and is then kept locally, so later lookups of it take no lock. KeyTable::insert works apart from
 * this, with a spin lock in each set.
 */
#include "features/template_keys.h"

#include <cstring>

#include "support/spin_wait.h"

namespace ORVEL {
uint64_t ColumnValues::hashLong(const char* text, size_t length, uint64_t h) {
  size_t k = 0;
  for (; k + 8 <= length; k += 8) {
    uint64_t word;
    std::memcpy(&word, text + k, 8);
    h = (h ^ word) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  // A 20-byte text leaves 4 bytes here, padded with zeros. Texts that differ only in trailing NULs
  // still start from different h, since hashBytes mixes in the length.
  std::memcpy(&tail, text + k, length - k);
  h = (h ^ tail) * 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 32);
}

void ColumnValues::clear() {
  slots_.clear();
  bytes_.clear();
  next_ = kShortValues;
  kept_ = 0;
}

uint32_t ColumnValues::Shared::id(uint64_t hash, const char* text, size_t length) {
  // The high bits: the holders' own slots are placed by the low ones.
  Part& part = parts_[hash >> 58];
  static_assert(kParts == 64, "the part is the hash's top six bits");
  std::lock_guard<std::mutex> lock(part.mutex);
  std::string key(text, length);
  auto found = part.values.find(key);
  if (found != part.values.end()) return found->second;
  uint32_t value = next_.load(std::memory_order_relaxed);
  // The counter serves all parts, so the part's lock does not cover it. A failed exchange reloads
  // value and the limit is tested again, so next_ never passes kLimit.
  do {
    if (value >= kLimit) return kNone;
  } while (!next_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed));
  part.values.emplace(std::move(key), value);
  return value;
}

uint32_t ColumnValues::newLongId(uint64_t h, const char* text, size_t length) {
  if (slots_.empty()) slots_.assign(1024, Slot{0, 0, 0, kNone});
  // A text this long or this many texts are left to the strings.
  if (length > 0xffffffu || bytes_.size() + length > 0xffffffffu) return kNone;
  uint32_t value = kNone;
  if (shared_) {
    value = shared_->id(h, text, length);
  } else if (next_ < kLimit) {
    value = next_++;
  }
  // A refused text is not kept, so it comes back here each time it is met.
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
    // With 1024 slots the 513th text doubles them, as 2 * 513 > 1024. The size stays a power of
    // two, which the masks need.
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
  // The offset is the end of bytes_ before the append, so the slot is written first.
  slots_[at] = Slot{h, static_cast<uint32_t>(bytes_.size()),
                    static_cast<uint32_t>(length), value};
  bytes_.append(text, length);
  ++kept_;
}

bool KeyTable::insert(uint64_t key, size_t at, uint32_t value,
                      uint32_t* held) {
  Set& s = sets()[at];
  while (__atomic_exchange_n(&s.lock, 1u, __ATOMIC_ACQUIRE) != 0) spinPause();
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
  // A full set also ends here, with *held left untouched.
  __atomic_store_n(&s.lock, 0u, __ATOMIC_RELEASE);
  return kept;
}

}  // namespace ORVEL
