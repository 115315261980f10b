// Evidence columns of the recogniser's models: what a sentence's
// characters say beyond their identity, written as extra token columns.
//
// The same code fills the columns of the training file (tools/ner-corpus)
// and the rows mivolo hands to the tagger, so a model sees at tagging time
// exactly what it learnt from. Column 0 is the character; the evidence
// columns follow in this order:
//
//   1  the character with full-width digits and Latin letters written in
//      their ASCII form (text mixes both; the entities are the same)
//   2  its class: D digit, L Latin letter, N Chinese numeral,
//      P punctuation or symbol, C any other character
//   3  PER, 4 LOC, 5 ORG: where the character stands in the longest
//      dictionary words of that type that cover it (kMatch* bits as a
//      digit "0" to "7")
//   6  the length of the longest plain word of the dictionary that starts
//      at the character, 7 of the longest that ends there ("0", or "2" to
//      kMaxWordDigit): where words may begin and end, which names and
//      organisations share with the words around them
//   8  "1" when the character is a surname of the dictionary, else "0"
//   9  the label that the cascade model (recogniser/cascade.h) gives the
//      character, "0" where none was set: that model learnt names from
//      another corpus's annotation, which the recogniser's model learns
//      how far to trust
//   10 to 13  the character's cluster (features/clusters.h): its bit path
//      cut to 4, 6 and 10 bits, and whole; kUnknownClusterPath for a
//      character the cluster table lacks. Characters that text puts in
//      the same places group together, the rare with the common
//
// Characters are the recogniser's: one byte, or two bytes in GBK (msra,
// standard 1) or Big5 (velka, standard 0).
#ifndef ORVEL_FEATURES_EVIDENCE_H_
#define ORVEL_FEATURES_EVIDENCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "features/clusters.h"

namespace ORVEL {

constexpr size_t kFoldedColumn = 1;
constexpr size_t kClassColumn = 2;
constexpr size_t kFirstMatchColumn = 3;
constexpr size_t kWordStartColumn = 6;
constexpr size_t kWordEndColumn = 7;
constexpr size_t kSurnameColumn = 8;
constexpr size_t kEvidenceColumns = 8;  // the builder's own, 1 to 8
constexpr size_t kCascadeColumn = 9;
constexpr size_t kFirstClusterColumn = 10;
constexpr size_t kAllEvidenceColumns =
    kFirstClusterColumn + kClusterColumns - 1;  // a model may read 1 to 13

// Entry types of the dictionary: the entity types, in the order of their
// match columns, then plain words and surnames.
enum EntryType {
  kPersonEntry = 0,
  kLocationEntry = 1,
  kOrganisationEntry = 2,
  kWordEntry = 3,
  kSurnameEntry = 4
};
constexpr int kEntryTypes = 3;  // the entity types
constexpr char kMaxWordDigit = '6';  // longer words count as this long

// Bits of a match column.
constexpr unsigned kMatchBegins = 1;  // a word starts at the character
constexpr unsigned kMatchInside = 2;  // strictly inside a word
constexpr unsigned kMatchEnds = 4;    // a word ends at the character

// The character in its ASCII form when it is a full-width digit or Latin
// letter of the standard's encoding; otherwise unchanged.
std::string foldWidth(const std::string& character, int standard);

// The full-width form of an ASCII digit or letter; otherwise unchanged.
// The inverse of foldWidth, for tests and for making mixed-width text.
std::string widenAscii(const std::string& character, int standard);

// Class letter of a folded character (see the column list above).
char characterClass(const std::string& folded, int standard);

// Words of the entity types and plain words, as byte strings of whole
// characters, and surnames.
class EntityDictionary {
 public:
  // Adds a word of at least two characters; shorter ones are ignored
  // (single characters would mark nearly every sentence). A surname is
  // one character; anything else added as a surname is ignored.
  void add(const std::string& word, EntryType type);
  void add(const char* word, size_t size, EntryType type);
  // Words added from now on are kept in their width-folded form (see
  // foldWidth) for the standard, the form EvidenceBuilder matches them
  // in, so that a word matches whichever width the text writes its
  // digits and letters in. Without a call words are kept as given.
  void foldWidthOf(int standard) { fold_standard_ = standard == 1 ? 1 : 0; }
  // Reads "WORD TYPE" lines (TYPE PER, LOC, ORG, WORD or SURNAME; blank or
  // tab between). Fails with "PATH:LINE: reason" on a malformed line or
  // an unreadable file, and refuses a file that is not a regular one (a
  // FIFO, a device) without reading it.
  bool load(const std::string& path, std::string* error);
  // The same for the bytes of such a file, named `name` in the reasons.
  bool parse(const char* text, size_t size, const std::string& name,
             std::string* error);
  // Words and surnames held.
  size_t size() const { return words_ + surname_count_; }
  bool surname(unsigned code) const {
    return !surnames_.empty() && surnames_[code];
  }

  // Type bits (1 << EntryType) of a word, 0 when absent; `prefix` tells
  // whether some longer word starts with these bytes.
  unsigned lookup(const std::string& bytes, bool* prefix) const;

  // The same for the two characters of codes a and b (characterCode), and
  // whether any word starts with the character of a code: the common
  // cases of a match, answered without forming strings.
  unsigned lookupPair(unsigned a, unsigned b, bool* prefix) const;
  bool starts(unsigned code) const { return !starts_.empty() && starts_[code]; }

  // Length in characters of the longest word the dictionary can hold.
  static constexpr size_t kMaxCharacters = 12;

 private:
  friend class EvidenceBuilder;

  // A word is a path of characters. Its first two characters' codes key
  // a pair, which holds the prefix that far: its value (bits 0-3 the types
  // of the word, bit 4 "a longer word extends it") and, when it extends,
  // a node; each entry (node, code of the next character) holds the
  // longer prefix likewise. Pairs are asked at every character that
  // starts a word, so they sit in a flat table of their own, eight bytes
  // an entry; both tables use open addressing, at most half full, and a
  // stored entry's value is never 0, a free one's always.
  struct Pair {
    uint32_t key;   // first code << 16 | second code
    uint32_t data;  // node << 5 | value
  };
  struct Entry {
    uint64_t key;   // node << 16 | code
    uint32_t node;  // 0 while no longer word goes on from it
    uint8_t value;
  };
  static size_t slotOf(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  // The data of a pair or the entry of a longer prefix, made (value 0, to
  // be set at once) when new; valid until the next call.
  uint32_t& pair(unsigned a, unsigned b);
  Entry& entry(uint32_t node, unsigned code);
  // Makes an empty table room for `count` entries without growing.
  template <typename T>
  static void reserveSlots(std::vector<T>* table, size_t count);
  void prefetchPair(unsigned a, unsigned b) const {
    if (!pairs_.empty())
      __builtin_prefetch(&pairs_[slotOf(a << 16 | b, pairs_.size() - 1)]);
  }
  // The pair's data, 0 when no word starts with the two characters.
  uint32_t pairData(unsigned a, unsigned b) const {
    if (pairs_.empty()) return 0;
    const uint32_t key = a << 16 | b;
    const size_t mask = pairs_.size() - 1;
    for (size_t at = slotOf(key, mask); pairs_[at].data != 0;
         at = (at + 1) & mask)
      if (pairs_[at].key == key) return pairs_[at].data;
    return 0;
  }
  const Entry* find(uint32_t node, unsigned code) const {
    if (entries_.empty()) return nullptr;
    const uint64_t key = uint64_t{node} << 16 | code;
    const size_t mask = entries_.size() - 1;
    for (size_t at = slotOf(key, mask); entries_[at].value != 0;
         at = (at + 1) & mask)
      if (entries_[at].key == key) return &entries_[at];
    return nullptr;
  }

  std::vector<Pair> pairs_;
  size_t pair_count_ = 0;
  std::vector<Entry> entries_;
  size_t entry_count_ = 0;
  uint32_t next_node_ = 1;
  std::vector<uint8_t> starts_;  // by code: some word starts there
  size_t words_ = 0;
  std::vector<uint8_t> surnames_;  // by code
  size_t surname_count_ = 0;
  int fold_standard_ = -1;  // none
};

// A 16-bit code of one of the recogniser's characters: the byte of a
// one-byte character, lead << 8 | trail of a double-byte one (those are
// at least 0x8100, so the two kinds never meet).
inline unsigned characterCode(const std::string& character) {
  const unsigned char* b =
      reinterpret_cast<const unsigned char*>(character.data());
  if (character.size() == 2) return static_cast<unsigned>(b[0]) << 8 | b[1];
  return character.empty() ? 0 : b[0];
}

// Fills the evidence columns of sentences, reusing its storage.
class EvidenceBuilder {
 public:
  // The dictionary may be null: the match columns are then all "0". Its
  // words are matched against the width-folded characters, so it should
  // fold them for the same standard (EntityDictionary::foldWidthOf). The
  // cluster table may be null as well, the cluster columns then all
  // kUnknownClusterPath; characters are looked up in their folded form.
  EvidenceBuilder(int standard, const EntityDictionary* dictionary,
                  const ClusterTable* clusters = nullptr);

  const ClusterTable* clusters() const { return clusters_; }

  // Computes every column of the sentence.
  void build(const std::vector<std::string>& characters);
  // Column kCascadeColumn of character k of the last build; the text
  // stays the caller's and must outlive the build's rows.
  void setCascadeLabel(size_t k, const char* text, size_t length) {
    characters_[k].cascade = text;
    characters_[k].cascade_length = length;
  }

  // Column c (1 to kAllEvidenceColumns) of character k of the last build.
  std::string column(size_t k, size_t c) const {
    size_t length = 0;
    const char* text = columnText(k, c, &length);
    return std::string(text, length);
  }
  // Columns kClassColumn to kEvidenceColumns of character k, a byte each
  // (never a NUL), in place, valid until the next build.
  const char* letters(size_t k) const { return characters_[k].letters; }
  // The same bytes in place, valid until the next build.
  const char* columnText(size_t k, size_t c, size_t* length) const {
    const Character& e = characters_[k];
    if (c == kCascadeColumn) {
      *length = e.cascade_length;
      return e.cascade;
    }
    if (c == kFoldedColumn) {
      *length = e.folded_length;
      return folded_.data() + e.folded;
    }
    if (c >= kFirstClusterColumn) {
      if (clusters_ == nullptr) {
        *length = sizeof kUnknownClusterPath - 1;
        return kUnknownClusterPath;
      }
      return clusters_->text(e.cluster, c - kFirstClusterColumn, length);
    }
    *length = 1;
    return &e.letters[c - kClassColumn];
  }

 private:
  // A character's columns: its folded form in folded_, then its class
  // letter, match digits, word lengths and surname flag, the cascade
  // label and the cluster.
  struct Character {
    size_t folded;
    size_t folded_length;
    const char* cascade;
    size_t cascade_length;
    uint32_t cluster;
    char letters[kEvidenceColumns - 1];
  };

  int standard_;
  const EntityDictionary* dictionary_;
  const ClusterTable* clusters_;
  std::vector<Character> characters_;
  std::string folded_;
  std::vector<unsigned> codes_;
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_EVIDENCE_H_
