// Evidence columns: width folding, character classes and dictionary
// matches.
#include "features/evidence.h"

#include <algorithm>
#include <cstring>

#include "support/file_check.h"

namespace ORVEL {
namespace {

inline unsigned byteAt(const std::string& s, size_t k) {
  return static_cast<unsigned char>(s[k]);
}

inline unsigned codeOf(const std::string& c) {
  return c.size() == 2 ? byteAt(c, 0) << 8 | byteAt(c, 1) : 0;
}

std::string twoBytes(unsigned code) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(code >> 8);
  s[1] = static_cast<char>(code & 0xff);
  return s;
}

// A run of full-width forms that stand for consecutive ASCII characters.
struct WidthRun {
  unsigned first_code;
  char first_ascii;
  unsigned count;
};

// GBK keeps the full-width forms in the order of ASCII.
const WidthRun kGbkRuns[] = {
    {0xa3b0, '0', 10}, {0xa3c1, 'A', 26}, {0xa3e1, 'a', 26}};
// Big5 splits the small letters over two rows.
const WidthRun kBig5Runs[] = {{0xa2af, '0', 10},
                              {0xa2cf, 'A', 26},
                              {0xa2e9, 'a', 22},
                              {0xa340, 'w', 4}};

template <size_t N>
bool foldWith(const WidthRun (&runs)[N], unsigned code, char* ascii) {
  for (const WidthRun& r : runs) {
    if (code >= r.first_code && code < r.first_code + r.count) {
      *ascii = static_cast<char>(r.first_ascii + (code - r.first_code));
      return true;
    }
  }
  return false;
}

template <size_t N>
bool widenWith(const WidthRun (&runs)[N], char ascii, unsigned* code) {
  for (const WidthRun& r : runs) {
    if (ascii >= r.first_ascii &&
        static_cast<unsigned>(ascii - r.first_ascii) < r.count) {
      *code = r.first_code + static_cast<unsigned>(ascii - r.first_ascii);
      return true;
    }
  }
  return false;
}

// 一二三四五六七八九十零〇百千万亿两 in GBK; Big5 has the traditional
// forms and no 〇.
const unsigned kGbkNumerals[] = {0xd2bb, 0xb6fe, 0xc8fd, 0xcbc4, 0xcee5,
                                 0xc1f9, 0xc6df, 0xb0cb, 0xbec5, 0xcaae,
                                 0xc1e3, 0xa996, 0xb0d9, 0xc7a7, 0xcdf2,
                                 0xd2da, 0xc1bd};
const unsigned kBig5Numerals[] = {0xa440, 0xa447, 0xa454, 0xa57c, 0xa4ad,
                                  0xa4bb, 0xa443, 0xa44b, 0xa445, 0xa451,
                                  0xb973, 0xa6ca, 0xa464, 0xb855, 0xbbf5,
                                  0xa8e2};

template <size_t N>
bool contains(const unsigned (&codes)[N], unsigned code) {
  for (unsigned c : codes)
    if (c == code) return true;
  return false;
}

const char* const kTypeNames[] = {"PER", "LOC", "ORG", "WORD", "SURNAME"};
constexpr int kTypeCount = 5;
constexpr unsigned kTypeBits = 15;  // the types a word path can hold
constexpr uint8_t kExtends = 16;
constexpr unsigned kNodeShift = 5;

// Number of the recogniser's characters in a byte string, or 0 when it
// ends inside a double-byte character.
size_t characterCount(const std::string& bytes) {
  size_t n = 0;
  for (size_t k = 0; k < bytes.size(); ++n) {
    const unsigned b = byteAt(bytes, k);
    k += (b >= 0x81 && b <= 0xfe) ? 2 : 1;
    if (k > bytes.size()) return 0;
  }
  return n;
}

}  // namespace

std::string foldWidth(const std::string& character, int standard) {
  char ascii = 0;
  const unsigned code = codeOf(character);
  const bool folded = code != 0 && (standard == 1 ? foldWith(kGbkRuns, code, &ascii)
                                                  : foldWith(kBig5Runs, code, &ascii));
  return folded ? std::string(1, ascii) : character;
}

std::string widenAscii(const std::string& character, int standard) {
  unsigned code = 0;
  const bool widened =
      character.size() == 1 &&
      (standard == 1 ? widenWith(kGbkRuns, character[0], &code)
                     : widenWith(kBig5Runs, character[0], &code));
  return widened ? twoBytes(code) : character;
}

namespace {

char classOf(const char* folded, size_t size, int standard) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(folded);
  if (size == 1) {
    const unsigned c = b[0];
    if (c >= '0' && c <= '9') return 'D';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 'L';
    return (c > 0x20 && c < 0x7f) ? 'P' : 'C';
  }
  const unsigned code = size == 2 ? b[0] << 8 | b[1] : 0;
  if (standard == 1) {
    if (contains(kGbkNumerals, code)) return 'N';
    // Rows A1 to A9 hold symbols, full-width punctuation and box drawing.
    if (code >= 0xa1a1 && code <= 0xa9fe) return 'P';
  } else {
    if (contains(kBig5Numerals, code)) return 'N';
    // Symbols and punctuation fill A140 to A3BF.
    if (code >= 0xa140 && code <= 0xa3bf) return 'P';
  }
  return 'C';
}

}  // namespace

namespace {

// The codes of the characters of a byte string of whole characters.
std::vector<unsigned> characterCodes(const std::string& bytes) {
  std::vector<unsigned> codes;
  codes.reserve(bytes.size());
  for (size_t k = 0; k < bytes.size();) {
    const unsigned b = byteAt(bytes, k);
    const size_t size = (b >= 0x81 && b <= 0xfe) ? 2 : 1;
    codes.push_back(characterCode(bytes.substr(k, size)));
    k += size;
  }
  return codes;
}

}  // namespace

char characterClass(const std::string& folded, int standard) {
  return classOf(folded.data(), folded.size(), standard);
}

void EntityDictionary::add(const std::string& given, EntryType type) {
  add(given.data(), given.size(), type);
}

void EntityDictionary::add(const char* given, size_t size, EntryType type) {
  // The codes of the word's characters, folded when asked: no string is
  // formed, since a dictionary file holds some hundred thousand words and
  // mivolo reads it before it tags. A word that ends inside a character
  // is no word.
  unsigned codes[kMaxCharacters];
  size_t n = 0;
  for (size_t k = 0; k < size; ++n) {
    const unsigned b = static_cast<unsigned char>(given[k]);
    const size_t width = (b >= 0x81 && b <= 0xfe) ? 2 : 1;
    if (k + width > size) return;
    unsigned code = b;
    if (width == 2) {
      code = b << 8 | static_cast<unsigned char>(given[k + 1]);
      char ascii = 0;
      if (fold_standard_ >= 0 &&
          (fold_standard_ == 1 ? foldWith(kGbkRuns, code, &ascii)
                               : foldWith(kBig5Runs, code, &ascii)))
        code = static_cast<unsigned char>(ascii);
    }
    if (n < kMaxCharacters) codes[n] = code;
    k += width;
  }
  if (type == kSurnameEntry) {
    if (n != 1) return;
    if (surnames_.empty()) surnames_.assign(1 << 16, 0);
    uint8_t& known = surnames_[codes[0]];
    surname_count_ += known == 0;
    known = 1;
    return;
  }
  if (n < 2 || n > kMaxCharacters) return;
  if (starts_.empty()) starts_.assign(1 << 16, 0);
  starts_[codes[0]] = 1;
  const uint8_t bit = static_cast<uint8_t>(1u << type);
  uint32_t& data = pair(codes[0], codes[1]);
  if (n == 2) {
    if ((data & kTypeBits) == 0) ++words_;
    data |= bit;
    return;
  }
  // Every shorter prefix learns that a longer word goes on from it, so a
  // match can stop at the first dead end.
  data |= kExtends;
  if ((data >> kNodeShift) == 0) data |= next_node_++ << kNodeShift;
  uint32_t node = data >> kNodeShift;
  for (size_t k = 2; k + 1 < n; ++k) {
    Entry& e = entry(node, codes[k]);
    e.value = static_cast<uint8_t>(e.value | kExtends);
    if (e.node == 0) e.node = next_node_++;
    node = e.node;
  }
  Entry& e = entry(node, codes[n - 1]);
  if ((e.value & kTypeBits) == 0) ++words_;
  e.value = static_cast<uint8_t>(e.value | bit);
}

namespace {

// The slot of `key` in an open-addressing table kept at most half full,
// grown first when one more would pass that; `slot`, `key` and `used` read
// an entry's slot hash, key and whether it is taken.
template <class T, class Key, class Slot, class KeyOf, class Used>
T& slotFor(std::vector<T>* table, size_t* count, Key key, Slot slot,
           KeyOf keyOf, Used used) {
  if (2 * (*count + 1) > table->size()) {
    std::vector<T> old;
    old.swap(*table);
    table->assign(old.empty() ? 1024 : 2 * old.size(), T{});
    const size_t mask = table->size() - 1;
    for (const T& e : old) {
      if (!used(e)) continue;
      size_t at = slot(keyOf(e), mask);
      while (used((*table)[at])) at = (at + 1) & mask;
      (*table)[at] = e;
    }
  }
  const size_t mask = table->size() - 1;
  size_t at = slot(key, mask);
  for (; used((*table)[at]); at = (at + 1) & mask)
    if (keyOf((*table)[at]) == key) return (*table)[at];
  ++*count;
  return (*table)[at];
}

}  // namespace

template <typename T>
void EntityDictionary::reserveSlots(std::vector<T>* table, size_t count) {
  if (!table->empty() || count == 0) return;
  size_t size = 1024;
  while (size < 2 * (count + 1)) size *= 2;
  table->assign(size, T{});
}

uint32_t& EntityDictionary::pair(unsigned a, unsigned b) {
  const uint32_t key = a << 16 | b;
  Pair& p = slotFor(
      &pairs_, &pair_count_, key, slotOf,
      [](const Pair& e) { return e.key; },
      [](const Pair& e) { return e.data != 0; });
  p.key = key;
  return p.data;
}

EntityDictionary::Entry& EntityDictionary::entry(uint32_t node,
                                                 unsigned code) {
  const uint64_t key = uint64_t{node} << 16 | code;
  Entry& e = slotFor(
      &entries_, &entry_count_, key, slotOf,
      [](const Entry& x) { return x.key; },
      [](const Entry& x) { return x.value != 0; });
  e.key = key;
  return e;
}

bool EntityDictionary::load(const std::string& path, std::string* error) {
  std::string text;
  if (!readRegularFile(path, &text, error)) return false;
  return parse(text.data(), text.size(), path, error);
}

bool EntityDictionary::parse(const char* data, size_t size,
                             const std::string& path, std::string* error) {
  const char* const end = data + size;
  // Tables made at about the size they will reach, so that few doublings
  // move what came before: half the lines is short of the pairs and the
  // longer prefixes of a dictionary of names and words, so the tables end
  // as large as growing alone would make them, not sparser.
  const size_t lines = static_cast<size_t>(std::count(data, end, '\n')) + 1;
  reserveSlots(&pairs_, pair_count_ + lines / 2);
  reserveSlots(&entries_, entry_count_ + lines / 2);
  size_t number = 0;
  for (const char* line = data; line < end;) {
    const char* stop =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* next = stop != nullptr ? stop + 1 : end;
    if (stop == nullptr) stop = end;
    ++number;
    if (stop > line && stop[-1] == '\r') --stop;
    if (stop > line) {
      const char* cut = line;
      while (cut < stop && *cut != ' ' && *cut != '\t') ++cut;
      const char* name = cut;
      while (name < stop && (*name == ' ' || *name == '\t')) ++name;
      int type = -1;
      if (cut > line && name < stop) {
        const size_t length = static_cast<size_t>(stop - name);
        for (int t = 0; t < kTypeCount; ++t)
          if (std::strlen(kTypeNames[t]) == length &&
              std::memcmp(kTypeNames[t], name, length) == 0)
            type = t;
      }
      if (type < 0) {
        *error = path + ":" + std::to_string(number) +
                 ": expected \"WORD TYPE\" with TYPE PER, LOC, ORG, WORD or SURNAME";
        return false;
      }
      add(line, static_cast<size_t>(cut - line), static_cast<EntryType>(type));
    }
    line = next;
  }
  return true;
}

unsigned EntityDictionary::lookup(const std::string& bytes,
                                  bool* prefix) const {
  *prefix = false;
  const size_t n = characterCount(bytes);
  if (n < 2) return 0;
  const std::vector<unsigned> codes = characterCodes(bytes);
  const uint32_t data = pairData(codes[0], codes[1]);
  unsigned value = data & (kTypeBits | kExtends);
  uint32_t node = data >> kNodeShift;
  for (size_t k = 2; k < n; ++k) {
    const Entry* e = node != 0 ? find(node, codes[k]) : nullptr;
    if (e == nullptr) return 0;
    value = e->value;
    node = e->node;
  }
  *prefix = (value & kExtends) != 0;
  return value & kTypeBits;
}

unsigned EntityDictionary::lookupPair(unsigned a, unsigned b,
                                      bool* prefix) const {
  const uint32_t data = pairData(a, b);
  *prefix = (data & kExtends) != 0;
  return data & kTypeBits;
}

EvidenceBuilder::EvidenceBuilder(int standard,
                                 const EntityDictionary* dictionary,
                                 const ClusterTable* clusters)
    : standard_(standard == 1 ? 1 : 0),
      dictionary_(dictionary),
      clusters_(clusters) {}

void EvidenceBuilder::build(const std::vector<std::string>& characters) {
  const size_t n = characters.size();
  characters_.resize(n);
  codes_.resize(n);
  folded_.clear();
  for (size_t k = 0; k < n; ++k) {
    const std::string& c = characters[k];
    Character& e = characters_[k];
    codes_[k] = characterCode(c);
    char ascii = 0;
    const unsigned code = c.size() == 2 ? codes_[k] : 0;
    const bool folded =
        code != 0 && (standard_ == 1 ? foldWith(kGbkRuns, code, &ascii)
                                     : foldWith(kBig5Runs, code, &ascii));
    e.folded = folded_.size();
    if (folded) {
      // Words are matched in their folded form too.
      codes_[k] = static_cast<unsigned char>(ascii);
      folded_.push_back(ascii);
      e.folded_length = 1;
      e.letters[0] = classOf(&ascii, 1, standard_);
    } else {
      folded_.append(c);
      e.folded_length = c.size();
      e.letters[0] = classOf(c.data(), c.size(), standard_);
    }
    for (size_t t = 1; t < kEvidenceColumns - 1; ++t) e.letters[t] = '0';
    e.cascade = "0";
    e.cascade_length = 1;
    e.cluster = clusters_ != nullptr ? clusters_->clusterOf(codes_[k]) : 0;
  }
  if (dictionary_ == nullptr || dictionary_->size() == 0) return;
  // A match digit is '0' with the kMatch* bits set in its low bits.
  const auto mark = [this](size_t k, int t, unsigned bits) {
    char& digit = characters_[k].letters[1 + t];
    digit = static_cast<char>(digit | bits);
  };
  // A length digit: '0', or the length up to kMaxWordDigit.
  const auto lengthDigit = [](size_t length) {
    return static_cast<char>(
        std::min<size_t>(length, static_cast<size_t>(kMaxWordDigit - '0')) +
        '0');
  };
  constexpr size_t kStart = kWordStartColumn - kClassColumn;
  constexpr size_t kEnd = kWordEndColumn - kClassColumn;
  for (size_t k = 0; k < n; ++k)
    if (dictionary_->surname(codes_[k]))
      characters_[k].letters[kSurnameColumn - kClassColumn] = '1';
  // The pairs' entries are fetched for the whole sentence first, so that
  // their misses overlap.
  for (size_t i = 0; i + 1 < n; ++i)
    if (dictionary_->starts(codes_[i]))
      dictionary_->prefetchPair(codes_[i], codes_[i + 1]);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (!dictionary_->starts(codes_[i])) continue;
    // The longest word of each type starting at i.
    size_t longest[kEntryTypes] = {0, 0, 0};
    size_t longest_word = 0;
    const uint32_t data = dictionary_->pairData(codes_[i], codes_[i + 1]);
    unsigned value = data & (kTypeBits | kExtends);
    uint32_t node = data >> kNodeShift;
    for (size_t j = i + 1; value != 0; ++j) {
      for (int t = 0; t < kEntryTypes; ++t)
        if (value & (1u << t)) longest[t] = j - i + 1;
      if (value & (1u << kWordEntry)) {
        longest_word = j - i + 1;
        // Words are met from their start, so a longer one ending at j
        // may have come from an earlier start: keep the larger.
        char& end = characters_[j].letters[kEnd];
        end = std::max(end, lengthDigit(longest_word));
      }
      if ((value & kExtends) == 0 || j + 1 == n ||
          j + 1 - i >= EntityDictionary::kMaxCharacters)
        break;
      const EntityDictionary::Entry* e = dictionary_->find(node, codes_[j + 1]);
      value = e != nullptr ? e->value : 0;
      node = e != nullptr ? e->node : 0;
    }
    if (longest_word != 0)
      characters_[i].letters[kStart] = lengthDigit(longest_word);
    for (int t = 0; t < kEntryTypes; ++t) {
      if (longest[t] == 0) continue;
      const size_t last = i + longest[t] - 1;
      mark(i, t, kMatchBegins);
      for (size_t k = i + 1; k < last; ++k) mark(k, t, kMatchInside);
      mark(last, t, kMatchEnds);
    }
  }
}

}  // namespace ORVEL
