// Feature generation: the fixed feature sets of the two standards, the
// id lists of a sentence and the lattice records made over them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "features/feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

const char* const kBefore[] = {"_B-1", "_B-2", "_B-3", "_B-4"};
const char* const kAfter[] = {"_B+1", "_B+2", "_B+3", "_B+4"};

void appendUnigram(std::string* out, int number, const char* a) {
  out->assign("U0");
  out->push_back(static_cast<char>('0' + number));
  out->push_back(':');
  out->append(a);
}

void appendBigram(std::string* out, int number, const char* a,
                  const char* b) {
  appendUnigram(out, number, a);
  out->push_back('/');
  out->append(b);
}

// The fixed feature sets: feature number and the window indexes of its
// one or two context characters (the window starts two tokens before the
// current one for velka, one for msra).
typedef FeatureIndex::FixedShape FixedFeature;
const FixedFeature kVelkaFeatures[] = {
    {0, 0, -1}, {1, 1, -1}, {2, 2, -1}, {3, 3, -1}, {4, 4, -1},
    {5, 0, 1},  {6, 1, 2},  {7, 2, 3},  {8, 3, 4},  {9, 1, 3},
};
const FixedFeature kMsraFeatures[] = {
    {1, 0, -1}, {2, 1, -1}, {3, 2, -1}, {6, 0, 1}, {7, 1, 2}, {9, 0, 2},
};
const FixedFeature* const kFixedFeatures[] = {kVelkaFeatures, kMsraFeatures};

}  // namespace

const char* FeatureIndex::contextCharacter(int j, size_t i,
                                           const TaggerImpl& tagger) const {
  const long n = static_cast<long>(tagger.size());
  const long c = static_cast<long>(i) + j - (standard_index_ == 0 ? 2 : 1);
  // The fixed sets reach two positions past either end; the wider texts
  // are kept for completeness.
  if (c < 0) return c >= -4 ? kBefore[-c - 1] : kBefore[3];
  if (c >= n) return c - n < 4 ? kAfter[c - n] : kAfter[3];
  const char* column = tagger.x(static_cast<size_t>(c), 0);
  return column ? column : "";
}

bool FeatureIndex::makeFeatureString(std::string* out, int k, size_t i,
                                     const TaggerImpl& tagger) const {
  const int count = unigram_template_counts_.empty()
                        ? 0
                        : unigram_template_counts_[standard_index_];
  if (k == count) {
    out->assign("B");
    return true;
  }
  const FixedFeature& f = kFixedFeatures[standard_index_][k];
  if (f.second < 0)
    appendUnigram(out, f.number, contextCharacter(f.first, i, tagger));
  else
    appendBigram(out, f.number, contextCharacter(f.first, i, tagger),
                 contextCharacter(f.second, i, tagger));
  return true;
}

bool FeatureIndex::compileTemplate(const std::string& line,
                                   CompiledTemplate* out) {
  out->clear();
  // The text model keeps one "id string" pair per line, cut at blanks and
  // tabs: a feature string holding one could not be read back.
  if (line.find_first_of(" \t") != std::string::npos) {
    what_.fail("feature", 58, "line.find_first_of(\" \\t\") == npos",
               "invalid template (blank or tab in it): ", line);
    return false;
  }
  TemplatePiece piece{std::string(), false, 0, 0, 0};
  size_t k = 0;
  while (k < line.size()) {
    if (line.compare(k, 3, "%x[") != 0) {
      piece.text.push_back(line[k++]);
      continue;
    }
    // %x[ROW,COL]: ROW may carry a sign, COL is a plain number.
    size_t p = k + 3;
    const size_t row_start = p;
    if (p < line.size() && (line[p] == '-' || line[p] == '+')) ++p;
    const size_t digits = p;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
    const bool row_ok = p > digits && p - row_start <= 6;
    const std::string row = line.substr(row_start, p - row_start);
    bool ok = row_ok && p < line.size() && line[p] == ',';
    const size_t col_start = ++p;
    while (ok && p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
    ok = ok && p > col_start && p - col_start <= 6 && p < line.size() &&
         line[p] == ']';
    if (!ok) {
      what_.fail("feature", 61, "macro == \"%x[ROW,COL]\"",
                 "invalid template: ", line);
      return false;
    }
    piece.macro = true;
    piece.row = std::stoi(row);
    piece.col = std::stoul(line.substr(col_start, p - col_start));
    if (piece.col >= xsize_) {
      what_.fail("feature", 68, "col < xsize_",
                 "template column out of range (xsize=", xsize_, "): ", line);
      return false;
    }
    out->push_back(piece);
    piece = TemplatePiece{std::string(), false, 0, 0, 0};
    k = p + 1;
  }
  if (!piece.text.empty() || out->empty()) out->push_back(piece);
  return true;
}

bool FeatureIndex::compileTemplates() {
  unigram_compiled_.clear();
  bigram_compiled_.clear();
  for (int set = 0; set < 2; ++set) {
    template_skips_[set].clear();
    template_starts_[set].clear();
  }
  use_templates_ = false;
  for (const auto* lines : {&unigram_templates_, &bigram_templates_})
    for (const std::string& line : *lines)
      if (line.find("%x[") != std::string::npos) use_templates_ = true;
  if (!use_templates_) return true;
  CompiledTemplate compiled;
  for (const std::string& line : unigram_templates_) {
    if (!compileTemplate(line, &compiled)) return false;
    unigram_compiled_.push_back(compiled);
  }
  for (const std::string& line : bigram_templates_) {
    if (!compileTemplate(line, &compiled)) return false;
    bigram_compiled_.push_back(compiled);
  }
  template_columns_.clear();
  for (auto* compiled_set : {&unigram_compiled_, &bigram_compiled_}) {
    for (CompiledTemplate& t : *compiled_set) {
      for (TemplatePiece& piece : t) {
        if (!piece.macro) continue;
        size_t slot = 0;
        while (slot < template_columns_.size() && template_columns_[slot] != piece.col) ++slot;
        if (slot == template_columns_.size()) template_columns_.push_back(piece.col);
        piece.slot = slot;
      }
    }
  }
  compileKeyForms();
  return true;
}

size_t FeatureIndex::columnsRead() const {
  if (!use_templates_) return 1;
  size_t columns = 1;
  for (const size_t col : template_columns_) columns = std::max(columns, col + 1);
  return columns;
}

bool FeatureIndex::readsColumn(size_t col) const {
  if (!use_templates_) return false;
  for (const size_t c : template_columns_)
    if (c == col) return true;
  return false;
}

void FeatureIndex::compileKeyForms() {
  // A model (re)opened answers alone until it is shared again.
  shared_answers_.reset();
  column_values_.share(nullptr);
  column_values_.clear();
  key_table_.clear();
  key_records_.clear();
  value_records_.clear();
  unigram_forms_.clear();
  bigram_forms_.clear();
  key_groups_.clear();
  keyed_reach_ = 0;
  for (auto* set : {&unigram_compiled_, &bigram_compiled_}) {
    std::vector<KeyForm>& forms =
        set == &unigram_compiled_ ? unigram_forms_ : bigram_forms_;
    for (const CompiledTemplate& t : *set) {
      KeyGroup shape{0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, false};
      bool keyed = true;
      for (const TemplatePiece& piece : t) {
        if (!piece.macro) continue;
        if (shape.macros == KeyTable::kMacros ||
            piece.row < -kMaxKeyedReach || piece.row > kMaxKeyedReach) {
          keyed = false;
          break;
        }
        shape.rows[shape.macros] = piece.row;
        shape.slots[shape.macros] = piece.slot;
        ++shape.macros;
      }
      KeyForm form{false, 0, 0, 0};
      if (keyed) {
        long anchor = shape.macros == 0 ? 0 : shape.rows[0];
        for (size_t m = 0; m < shape.macros; ++m) {
          anchor = std::min(anchor, shape.rows[m]);
          keyed_reach_ = std::max(keyed_reach_, std::abs(shape.rows[m]));
        }
        for (size_t m = 0; m < shape.macros; ++m) shape.rows[m] -= anchor;
        size_t g = 0;
        for (; g < key_groups_.size(); ++g) {
          const KeyGroup& other = key_groups_[g];
          bool same = other.macros == shape.macros;
          for (size_t m = 0; same && m < shape.macros; ++m)
            same = other.rows[m] == shape.rows[m] &&
                   other.slots[m] == shape.slots[m];
          if (same) break;
        }
        if (g == key_groups_.size() && g < KeyTable::kGroups) {
          shape.first_anchor = shape.last_anchor = anchor;
          key_groups_.push_back(shape);
        }
        if (g < key_groups_.size()) {
          KeyGroup& group = key_groups_[g];
          group.first_anchor = std::min(group.first_anchor, anchor);
          group.last_anchor = std::max(group.last_anchor, anchor);
          form = KeyForm{true, g, group.members++, anchor};
        }
      }
      forms.push_back(form);
    }
  }
  for (KeyGroup& group : key_groups_) group.answer_in_table = group.members == 1;
  // The boundary texts come first, so they always have values.
  boundary_values_.clear();
  for (const char sign : {'-', '+'}) {
    for (long k = 1; k <= keyed_reach_; ++k) {
      const std::string text = std::string("_B") + sign + std::to_string(k);
      boundary_values_.push_back(column_values_.id(text.data(), text.size()));
    }
  }
  coded_values_ = 257 + boundary_values_.size();
  slot_codes_.assign(template_columns_.size() * coded_values_, kNoSmallCode);
  slot_code_counts_.assign(template_columns_.size(), 0);
  slot_wide_.assign(template_columns_.size(), 0);
  slot_edges_coded_.assign(template_columns_.size(), 0);
  slot_edge_codes_.assign(template_columns_.size() * boundary_values_.size(), 0);
  // A group of one macro whose answers live in records has them by value
  // already (value_records_).
  size_t entries = 0;
  for (KeyGroup& group : key_groups_) {
    group.direct_at = kNoDirect;
    if (group.macros == 0 || (group.macros == 1 && !group.answer_in_table)) continue;
    group.direct_at = entries;
    entries += size_t{1} << (kSmallCodeBits * group.macros);
  }
  direct_entries_.resize(entries);
  resetDirectEntries();
}

void FeatureIndex::resetDirectEntries() {
  for (const KeyGroup& group : key_groups_) {
    if (group.direct_at == kNoDirect) continue;
    std::fill_n(direct_entries_.begin() + group.direct_at,
                size_t{1} << (kSmallCodeBits * group.macros),
                group.answer_in_table ? static_cast<uint32_t>(kUnknownAnswer) : kNoRecord);
  }
}

bool FeatureIndex::codeBoundaries(size_t slot) {
  // The boundary texts' codes are kept after those of the single bytes,
  // in the order of boundary_values_; their codes in the order of a
  // sentence's edges (before the first row, then after the last).
  const size_t reach = static_cast<size_t>(keyed_reach_);
  const uint8_t* table = slot_codes_.data() + slot * coded_values_;
  uint8_t* edges = slot_edge_codes_.data() + slot * 2 * reach;
  for (size_t k = 0; k < 2 * reach; ++k) {
    uint8_t code = table[257 + k];
    if (code == kNoSmallCode) code = newSmallCode(slot, boundary_values_[k]);
    if (code == kNoSmallCode) {
      slot_wide_[slot] = 1;
      return false;
    }
    edges[k < reach ? reach - 1 - k : k] = code;
  }
  slot_edges_coded_[slot] = 1;
  return true;
}

uint8_t FeatureIndex::newSmallCode(size_t slot, uint32_t value) {
  // A first sight, a boundary text, or a text that has no code.
  size_t at = value;
  if (value >= 257) {
    size_t k = 0;
    while (k < boundary_values_.size() && boundary_values_[k] != value) ++k;
    if (k == boundary_values_.size()) return kNoSmallCode;
    at = 257 + k;
  }
  uint8_t* table = slot_codes_.data() + slot * coded_values_;
  if (table[at] == kNoSmallCode && slot_code_counts_[slot] < kSmallCodes)
    table[at] = slot_code_counts_[slot]++;
  return table[at];
}

namespace {

// Tokens whose keys go to the index in one call: the answers' misses of
// many tokens overlap, and the keys of a long sentence need no more room
// than those of a short one.
const size_t kTokensPerLookup = 32;
// Tokens whose fixed-set answers are asked for in one call.
const size_t kTokensPerCall = 1024;
// The record of the anchors without a key (see findKeyRecords).
const uint32_t kEmptyRecord = 0;

// The fixed sets' texts are a character of one or two bytes nearly
// always: copied in place, not by a call per text.
inline void copyText(char* to, const char* from, size_t length) {
  if (length <= 2) {
    if (length != 0) {
      to[0] = from[0];
      to[length - 1] = from[length - 1];
    }
  } else {
    std::memcpy(to, from, length);
  }
}

// strlen, with the one- and two-byte characters of the fixed sets' texts
// measured in place.
inline size_t textLength(const char* text) {
  if (text[0] == '\0') return 0;
  if (text[1] == '\0') return 1;
  if (text[2] == '\0') return 2;
  return 2 + std::strlen(text + 2);
}

// memcpy of the few bytes of a key's piece, without the library call
// that would cost more than the copy.
inline void copySmall(char* to, const char* from, size_t size) {
  if (size >= 4) {
    if (size > 8) {
      std::memcpy(to, from, size);
      return;
    }
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, from, 2);
    std::memcpy(&tail, from + size - 2, 2);
    std::memcpy(to, &head, 2);
    std::memcpy(to + size - 2, &tail, 2);
  } else if (size == 1) {
    *to = *from;
  }
}

// Length of "_B-k" or "_B+k".
size_t boundaryLength(unsigned long k) {
  size_t digits = 1;
  for (; k >= 10; k /= 10) ++digits;
  return 3 + digits;
}

// The keys of `count` anchors of group g whose macros read base[0 .. M),
// each set fetched (the table prepared); 0 for an anchor whose values
// have no key.
template <size_t M>
void anchorKeys(const uint32_t* const* base, size_t g, size_t count,
                KeyTable* table, uint64_t* keys, uint32_t* places) {
  for (size_t a = 0; a < count; ++a) {
    uint32_t values[M > 0 ? M : 1] = {};
    uint32_t all = 0;
    for (size_t m = 0; m < M; ++m) {
      values[m] = base[m][a];
      all |= values[m];
    }
    // Values are below 2^19 or kNone, so one test covers them all.
    if (all >= ColumnValues::kLimit) {
      keys[a] = 0;
      continue;
    }
    keys[a] = KeyTable::pack(g, values, M);
    places[a] = static_cast<uint32_t>(table->placePrepared(keys[a]));
  }
}

// The direct entries' places of `count` anchors of a group whose macros
// read the codes at codes[0 .. M), its entries from `at` on, and what
// each place holds.
template <size_t M, size_t kBits>
void directEntries(const uint8_t* const* codes, size_t at, size_t count,
                   const uint32_t* entries, uint32_t* places, uint32_t* held) {
  for (size_t a = 0; a < count; ++a) {
    size_t index = at;
    for (size_t m = 0; m < M; ++m) index += size_t{codes[m][a]} << (kBits * m);
    places[a] = static_cast<uint32_t>(index);
    held[a] = entries[index];
  }
}

// The costs read the weights of a list's ids next, so their lines are
// fetched as soon as the ids are known. A unigram's block of up to 33
// floats lies on at most three lines, those of its first, 17th and last
// float: three fetches without a loop, made for absent and unknown ids too
// (at the weights' first lines, which costs less than the test). Longer
// blocks (`short_blocks` false) get their other lines from a loop over
// the list; without weights the fetches are of nothing and harmless.
struct BlockFetch {
  BlockFetch(const float* weights, size_t L)
      : base(reinterpret_cast<uintptr_t>(weights)),
        middle(sizeof(float) * std::min<size_t>(16, L > 0 ? L - 1 : 0)),
        last(sizeof(float) * (L > 0 ? L - 1 : 0)),
        short_blocks(weights != nullptr && L > 0 && L <= 33) {}
  void operator()(int id) const {
    const uintptr_t w =
        base + sizeof(float) * static_cast<uintptr_t>(static_cast<intptr_t>(id));
    __builtin_prefetch(reinterpret_cast<const void*>(w));
    __builtin_prefetch(reinterpret_cast<const void*>(w + middle));
    __builtin_prefetch(reinterpret_cast<const void*>(w + last));
  }
  uintptr_t base, middle, last;
  bool short_blocks;
};

}  // namespace

size_t FeatureIndex::writeTemplateKey(const CompiledTemplate& t, size_t i,
                                      size_t n, size_t used) {
  // The length first, so the buffer grows once and the write needs no
  // checks.
  size_t length = 0;
  for (const TemplatePiece& piece : t) {
    length += piece.text.size();
    if (!piece.macro) continue;
    const long c = static_cast<long>(i) + piece.row;
    if (c < 0)
      length += boundaryLength(static_cast<unsigned long>(-c));
    else if (c >= static_cast<long>(n))
      length += boundaryLength(static_cast<unsigned long>(c) - n + 1);
    else
      length += column_contexts_[piece.slot][static_cast<size_t>(c)].length;
  }
  if (feature_text_.size() < used + length + 1)
    feature_text_.resize(used + length + 256);
  char* p = &feature_text_[used];
  for (const TemplatePiece& piece : t) {
    copySmall(p, piece.text.data(), piece.text.size());
    p += piece.text.size();
    if (!piece.macro) continue;
    const long c = static_cast<long>(i) + piece.row;
    if (c < 0 || c >= static_cast<long>(n)) {
      const unsigned long k = c < 0 ? static_cast<unsigned long>(-c)
                                    : static_cast<unsigned long>(c) - n + 1;
      const size_t size = boundaryLength(k);
      p[0] = '_';
      p[1] = 'B';
      p[2] = c < 0 ? '-' : '+';
      char* digit = p + size;
      for (unsigned long rest = k; digit > p + 3; rest /= 10)
        *--digit = static_cast<char>('0' + rest % 10);
      p += size;
    } else {
      const Context& text = column_contexts_[piece.slot][static_cast<size_t>(c)];
      copySmall(p, text.text, text.length);
      p += text.length;
    }
  }
  *p = '\0';
  return length;
}

void FeatureIndex::addTemplateLists(
    const std::vector<CompiledTemplate>& templates, size_t first,
    const TaggerImpl& tagger) {
  const size_t n = tagger.size();
  const size_t count = templates.size();
  token_key_offsets_.resize(kTokensPerLookup * count);
  size_t used = 0;
  for (size_t i = first; i < n; ++i) {
    const size_t token = (i - first) % kTokensPerLookup;
    for (size_t k = 0; k < count; ++k) {
      token_key_offsets_[token * count + k] = used;
      used += writeTemplateKey(templates[k], i, n, used) + 1;
    }
    if (token + 1 == kTokensPerLookup || i + 1 == n) {
      addKeyLists(token + 1, count);
      used = 0;
    }
  }
}

size_t FeatureIndex::emptyRecordRoom() const {
  size_t room = 1;
  for (const KeyGroup& group : key_groups_) room = std::max(room, group.members);
  return room;
}

uint32_t FeatureIndex::newRecord(size_t members) {
  if (!shared_answers_) {
    const uint32_t record = static_cast<uint32_t>(key_records_.size());
    key_records_.resize(key_records_.size() + members, kUnknownAnswer);
    return record;
  }
  SharedAnswers& shared = *shared_answers_;
  // Taken from the store a block at a time: its count is one cache line
  // that every thread's new keys would otherwise change.
  if (shared_block_end_ - shared_block_at_ < members) {
    const size_t block = std::max(members, kSharedBlock);
    const size_t at = shared.used.fetch_add(block, std::memory_order_relaxed);
    if (at + block > kSharedRecords) {
      shared_block_at_ = shared_block_end_ = 0;
      return kEmptyRecord;
    }
    shared_block_at_ = at;
    shared_block_end_ = at + block;
  }
  const size_t at = shared_block_at_;
  shared_block_at_ += members;
  for (size_t m = 0; m < members; ++m)
    __atomic_store_n(&shared.records[at + m], kUnknownAnswer, __ATOMIC_RELAXED);
  return static_cast<uint32_t>(at);
}

inline uint32_t FeatureIndex::valueRecord(size_t g, uint32_t value, size_t members) {
  uint32_t record;
  if (shared_answers_) {
    std::atomic<uint32_t>& held = shared_answers_->valueRecords(g)[value];
    record = held.load(std::memory_order_acquire);
    if (record == kEmptyRecord) {
      // Another thread may make the value's record meanwhile: its record
      // wins, and this one stays unused.
      const uint32_t made = newRecord(members);
      if (made == kEmptyRecord ||
          held.compare_exchange_strong(record, made, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return made;
    }
  } else {
    std::vector<uint32_t>& by_value = value_records_[g];
    record = value < by_value.size() ? by_value[value] : kNoRecord;
    if (record == kNoRecord) {
      record = newRecord(members);
      if (value >= by_value.size())
        by_value.resize(std::max<size_t>(value + 1, 2 * by_value.size()), kNoRecord);
      by_value[value] = record;
      return record;
    }
  }
  // The tokens read it next.
  __builtin_prefetch(records() + record);
  return record;
}

bool FeatureIndex::shareTemplateAnswers(FeatureIndex* first) {
  // The same model's templates, read by both, and nothing read yet: the
  // keys and numbers of both are then those of one index.
  auto fresh = [](const FeatureIndex& x) {
    return x.remember_template_answers_ && x.use_templates_ &&
           x.key_records_.empty() && x.feature_cache_.empty();
  };
  if (first == this || !fresh(*this) || !fresh(*first) ||
      unigram_templates_ != first->unigram_templates_ ||
      bigram_templates_ != first->bigram_templates_ ||
      template_columns_ != first->template_columns_ ||
      labels_.size() != first->labels_.size() || maxid_ != first->maxid_ ||
      column_values_.given() != first->column_values_.given() ||
      boundary_values_ != first->boundary_values_)
    return false;
  if (!first->shared_answers_) {
    std::shared_ptr<SharedAnswers> shared =
        std::make_shared<SharedAnswers>(first->column_values_.given());
    shared->records.reset(new int[kSharedRecords]);
    const size_t room = emptyRecordRoom();
    for (size_t k = 0; k < room; ++k) shared->records[k] = kUnknownAnswer;
    shared->used.store(room, std::memory_order_relaxed);
    shared->table.prepare();
    size_t by_value = 0;
    shared->value_records_at.assign(key_groups_.size(), 0);
    for (size_t g = 0; g < key_groups_.size(); ++g) {
      if (key_groups_[g].macros != 1 || key_groups_[g].answer_in_table) continue;
      shared->value_records_at[g] = by_value;
      by_value += ColumnValues::kLimit;
    }
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                      std::atomic<uint32_t>::is_always_lock_free,
                  "zero bytes are an atomic 0");
    // Some thousand values a group are met: small pages.
    if (by_value > 0)
      shared->value_pages = ZeroedPages(by_value * sizeof(uint32_t), false);
    first->shared_answers_ = shared;
    first->column_values_.share(shared->texts);
  }
  shared_answers_ = first->shared_answers_;
  column_values_.share(shared_answers_->texts);
  return true;
}

void FeatureIndex::findKeyRecords(size_t n) {
  // The records start anew between sentences once they have grown past
  // their bound; a shared store only fills.
  if (!shared_answers_ && key_records_.size() > kRecordLimit) {
    key_records_.clear();
    key_table_.clear();
    value_records_.clear();
    resetDirectEntries();
  }
  value_records_.resize(key_groups_.size());
  // An anchor without a key reads the empty record, at the front, whose
  // answers stay unknown: its readers need no test for it.
  if (!shared_answers_ && key_records_.empty()) {
    // Room for the bound and a long sentence past it, reserved once: a
    // vector that doubles as it grows would clear and copy megabytes
    // again and again, on every thread's tagger.
    key_records_.reserve(2 * kRecordLimit);
    key_records_.assign(emptyRecordRoom(), kUnknownAnswer);
  }
  const size_t stride = n + 2 * static_cast<size_t>(keyed_reach_);
  anchor_records_at_.resize(key_groups_.size() + 1);
  size_t anchors = 0;
  for (size_t g = 0; g < key_groups_.size(); ++g) {
    const KeyGroup& group = key_groups_[g];
    anchor_records_at_[g] = anchors;
    anchors += n + static_cast<size_t>(group.last_anchor - group.first_anchor);
  }
  // Then room for the answers, all unknown and without keys, that the
  // templates which are not keyed read as if theirs lived in the table
  // (addKeyedTemplateLists writes them).
  anchor_records_at_[key_groups_.size()] = anchors;
  anchors += n;
  if (anchor_records_.size() < anchors) {
    anchor_records_.resize(anchors);
    anchor_keys_.resize(anchors);
    anchor_places_.resize(anchors);
  }
  // Every key first, its set fetched, so that the misses overlap.
  KeyTable& table = keyTable();
  table.prepare();
  const bool shared = shared_answers_ != nullptr;
  for (size_t g = 0; g < key_groups_.size(); ++g) {
    const KeyGroup& group = key_groups_[g];
    const uint32_t* base[KeyTable::kMacros] = {nullptr, nullptr, nullptr};
    for (size_t m = 0; m < group.macros; ++m)
      base[m] = key_values_.data() + group.slots[m] * stride +
                (keyed_reach_ + group.first_anchor + group.rows[m]);
    const size_t count =
        n + static_cast<size_t>(group.last_anchor - group.first_anchor);
    uint64_t* keys = anchor_keys_.data() + anchor_records_at_[g];
    uint32_t* places = anchor_places_.data() + anchor_records_at_[g];
    // A group of one macro whose answers live in records finds them by
    // its value alone (value_records_), in the second pass, and a direct
    // group by its codes.
    if (group.macros == 1 && !group.answer_in_table) continue;
    if (direct(group)) continue;
    switch (group.macros) {
      case 0:
        // A key without values is the same at every anchor.
        anchorKeys<0>(base, g, count > 0 ? 1 : 0, &table, keys, places);
        for (size_t a = 1; a < count; ++a) {
          keys[a] = keys[0];
          places[a] = places[0];
        }
        break;
      case 1:
        anchorKeys<1>(base, g, count, &table, keys, places);
        break;
      case 2:
        anchorKeys<2>(base, g, count, &table, keys, places);
        break;
      default:
        anchorKeys<3>(base, g, count, &table, keys, places);
        break;
    }
  }
  for (size_t g = 0; g < key_groups_.size(); ++g) {
    const KeyGroup& group = key_groups_[g];
    const size_t count =
        n + static_cast<size_t>(group.last_anchor - group.first_anchor);
    const size_t at = anchor_records_at_[g];
    // A group that keeps its answers in the table reads them here: an
    // anchor without a key, and a new key, read "unknown".
    const bool in_table = group.answer_in_table;
    const uint32_t unknown = static_cast<uint32_t>(kUnknownAnswer);
    // A key without values is found once and shared by every anchor.
    const size_t found = group.macros == 0 ? std::min<size_t>(count, 1) : count;
    const uint64_t* keys = anchor_keys_.data() + at;
    const uint32_t* places = anchor_places_.data() + at;
    uint32_t* records = anchor_records_.data() + at;
    if (group.macros == 1 && !in_table) {
      const uint32_t* values = key_values_.data() + group.slots[0] * stride +
                               (keyed_reach_ + group.first_anchor + group.rows[0]);
      for (size_t a = 0; a < count; ++a)
        records[a] = values[a] < ColumnValues::kLimit
                         ? valueRecord(g, values[a], group.members)
                         : kEmptyRecord;
      continue;
    }
    if (direct(group)) {
      const uint8_t* codes[KeyTable::kMacros] = {nullptr, nullptr, nullptr};
      for (size_t m = 0; m < group.macros; ++m)
        codes[m] = key_codes_.data() + group.slots[m] * stride +
                   (keyed_reach_ + group.first_anchor + group.rows[m]);
      uint32_t* direct_places = anchor_places_.data() + at;
      uint32_t* entries = direct_entries_.data();
      switch (group.macros) {
        case 1:
          directEntries<1, kSmallCodeBits>(codes, group.direct_at, count, entries,
                                           direct_places, records);
          break;
        case 2:
          directEntries<2, kSmallCodeBits>(codes, group.direct_at, count, entries,
                                           direct_places, records);
          break;
        default:
          directEntries<3, kSmallCodeBits>(codes, group.direct_at, count, entries,
                                           direct_places, records);
          break;
      }
      if (in_table) {
        // An unknown answer is found again by its place (resolveKeyedLists).
        std::fill_n(anchor_keys_.begin() + at, count, kDirectKey);
      } else {
        for (size_t a = 0; a < count; ++a) {
          if (records[a] != kNoRecord) continue;
          // Made at an anchor before, or made here.
          uint32_t& record = entries[direct_places[a]];
          if (record == kNoRecord) record = newRecord(group.members);
          records[a] = record;
        }
      }
      continue;
    }
    if (in_table) {
      for (size_t a = 0; a < found; ++a) {
        uint32_t answer = unknown;
        if (keys[a] != 0 && !table.find(keys[a], places[a], &answer)) {
          // A full shared set keeps the answer nowhere: the update of
          // the absent key finds nothing.
          if (!shared)
            table.remember(keys[a], places[a], unknown);
          else
            table.insert(keys[a], places[a], unknown, &answer);
        }
        records[a] = answer;
      }
    } else {
      for (size_t a = 0; a < found; ++a) {
        uint32_t record = kEmptyRecord;
        if (keys[a] != 0) {
          if (table.find(keys[a], places[a], &record)) {
            // The tokens read it next.
            __builtin_prefetch(this->records() + record);
          } else if (!shared) {
            record = newRecord(group.members);
            table.remember(keys[a], places[a], record);
          } else {
            // Another thread may add the key meanwhile: its record wins,
            // and this one stays unused.
            const uint32_t made = newRecord(group.members);
            if (made == kEmptyRecord || !table.insert(keys[a], places[a], made, &record))
              record = kEmptyRecord;
          }
        }
        records[a] = record;
      }
    }
    for (size_t a = found; a < count; ++a) records[a] = records[0];
  }
}

void FeatureIndex::addKeyedTemplateLists(
    const std::vector<CompiledTemplate>& templates,
    const std::vector<KeyForm>& forms, size_t first, size_t n) {
  const size_t count = templates.size();
  if (run_answers_.size() < kTokensPerLookup * count) {
    run_answers_.resize(kTokensPerLookup * count);
    run_misses_.resize(kTokensPerLookup * count);
    token_ids_.resize(kTokensPerLookup * count);
    token_key_offsets_.resize(kTokensPerLookup * count);
  }
  // Where token i's answer of template k is: readers[k][i] is its record,
  // members[k] its place there (a template that is not keyed reads
  // unknown answers "in the table").
  key_readers_.resize(count);
  key_members_.resize(count);
  const size_t unkeyed = anchor_records_at_[key_groups_.size()];
  bool unkeyed_made = false;
  for (size_t k = 0; k < count; ++k) {
    const KeyForm& form = forms[k];
    key_readers_[k] = anchor_records_.data() + unkeyed;
    key_members_[k] = kInTable;
    if (!form.keyed) {
      if (!unkeyed_made) {
        std::fill_n(anchor_records_.begin() + unkeyed, n,
                    static_cast<uint32_t>(kUnknownAnswer));
        std::fill_n(anchor_keys_.begin() + unkeyed, n, uint64_t{0});
        unkeyed_made = true;
      }
      continue;
    }
    const KeyGroup& group = key_groups_[form.group];
    key_readers_[k] = anchor_records_.data() + anchor_records_at_[form.group] +
                      static_cast<size_t>(form.anchor - group.first_anchor);
    key_members_[k] =
        group.answer_in_table ? kInTable : static_cast<uint32_t>(form.member);
  }
  const uint32_t* const* readers = key_readers_.data();
  const uint32_t* members = key_members_.data();
  const int* records = this->records();
  const BlockFetch fetch(float_weights_, labels_.size());
  // Templates without macros (the bigram "B") give every token the same
  // list: one is made and the other tokens share it, as the fixed sets'
  // pairs do.
  bool constant = true;
  for (size_t k = 0; k < count; ++k)
    constant = constant && forms[k].keyed && key_groups_[forms[k].group].macros == 0;
  const size_t made = constant ? std::min(n, first + 1) : n;
  for (size_t run = first; run < made; run += kTokensPerLookup) {
    const size_t end = std::min(made, run + kTokensPerLookup);
    const size_t tokens = end - run;
    // Each id goes straight into its list in the cache's pool, the run's
    // lists in one take, an id of -1 overwritten by the next. A miss keeps
    // its place, marked kUnknownAnswer, and its key's number is noted for
    // resolveKeyedLists, in the branch a miss takes anyway: text whose
    // keys are all known pays nothing for it.
    int* out = feature_cache_.take(tokens * (count + 1));
    const size_t lists_at = feature_cache_.size();
    feature_cache_.resize(lists_at + tokens);
    int** lists = feature_cache_.data() + lists_at;
    size_t* const misses = run_misses_.data();
    size_t missed = 0;
    for (size_t t = 0; t < tokens; ++t) {
      lists[t] = out;
      const size_t i = run + t;
      for (size_t k = 0; k < count; ++k) {
        const uint32_t record = readers[k][i];
        const uint32_t member = members[k];
        // Another thread may be writing a shared record's answer: an
        // atomic read (a plain one on this platform) sees it or not.
        const int id = member == kInTable
                           ? static_cast<int>(record)
                           : __atomic_load_n(records + record + member, __ATOMIC_RELAXED);
        if (id == kUnknownAnswer) {
          misses[missed++] = t * count + k;
          *out++ = kUnknownAnswer;
          continue;
        }
        fetch(id);
        *out = id;
        out += id != -1;
      }
      *out++ = -1;
    }
    resolveKeyedLists(templates, readers, members, missed, tokens, run, n);
  }
  if (made < n) {
    int* const shared = feature_cache_.back();
    feature_cache_.insert(feature_cache_.end(), n - made, shared);
  }
}

void FeatureIndex::resolveKeyedLists(
    const std::vector<CompiledTemplate>& templates,
    const uint32_t* const* readers, const uint32_t* members, size_t missed,
    size_t lists, size_t first, size_t n) {
  const size_t count = templates.size();
  int* const* run_lists = feature_cache_.data() + (feature_cache_.size() - lists);
  const BlockFetch fetch(float_weights_, labels_.size());
  if (missed > 0) {
    // Where each miss's answer goes: a record's place, the anchor's key in
    // the table, or nowhere.
    const size_t* const misses = run_misses_.data();
    for (size_t w = 0; w < missed; ++w) {
      const size_t j = misses[w];
      const uint32_t* const reader = readers[j % count] + first + j / count;
      const uint32_t member = members[j % count];
      uint32_t answer = kNoRecord;
      if (member == kInTable) {
        const size_t anchor =
            static_cast<size_t>(reader - anchor_records_.data());
        if (anchor_keys_[anchor] != 0)
          answer = kInTable | static_cast<uint32_t>(anchor);
      } else if (*reader != kEmptyRecord) {
        answer = *reader + member;
      }
      run_answers_[j] = answer;
    }
    size_t used = 0;
    for (size_t w = 0; w < missed; ++w) {
      const size_t j = misses[w];
      token_key_offsets_[j] = used;
      used += writeTemplateKey(templates[j % count], first + j / count, n, used) + 1;
    }
    // Every key of a template begins with the template's first literal
    // ("U06:"): the search goes on from where that leads.
    const int set = &templates == &unigram_compiled_ ? 0 : 1;
    std::vector<uint32_t>& skips = template_skips_[set];
    std::vector<uint32_t>& starts = template_starts_[set];
    if (skips.size() != count) {
      skips.assign(count, 0);
      starts.assign(count, 0);
      for (size_t k = 0; k < count; ++k) {
        const std::string literal = templates[k].empty() ? std::string() : templates[k][0].text;
        skips[k] = static_cast<uint32_t>(literal.size());
        starts[k] = keyStart(literal);
      }
    }
    miss_keys_.resize(missed);
    miss_ids_.resize(missed);
    miss_skips_.resize(missed);
    miss_starts_.resize(missed);
    for (size_t w = 0; w < missed; ++w) {
      miss_keys_[w] = feature_text_.data() + token_key_offsets_[misses[w]];
      miss_skips_[w] = skips[misses[w] % count];
      miss_starts_[w] = starts[misses[w] % count];
    }
    freshIds(miss_keys_.data(), miss_skips_.data(), miss_starts_.data(),
             missed, miss_ids_.data());
    for (size_t w = 0; w < missed; ++w) {
      const size_t j = misses[w];
      const int id = miss_ids_[w];
      if (fetch.short_blocks) fetch(id);
      const uint32_t answer = run_answers_[j];
      if (answer == kNoRecord) continue;
      if (answer & kInTable) {
        const size_t anchor = answer & ~kInTable;
        if (anchor_keys_[anchor] == kDirectKey)
          direct_entries_[anchor_places_[anchor]] = static_cast<uint32_t>(id);
        else
          keyTable().update(anchor_keys_[anchor], anchor_places_[anchor],
                            static_cast<uint32_t>(id));
      } else {
        __atomic_store_n(records() + answer, id, __ATOMIC_RELAXED);
      }
    }
    // The misses' places, in list order, take their ids; the lists that
    // held one are closed up over those of -1 (a list ends at its first
    // -1: no other id of -1 is kept in it).
    for (size_t w = 0; w < missed;) {
      int* list = run_lists[misses[w] / count];
      int* to = list;
      for (const int* from = list; *from != -1; ++from) {
        const int id = *from == kUnknownAnswer ? miss_ids_[w++] : *from;
        *to = id;
        to += id != -1;
      }
      *to = -1;
    }
  }
  // The weights of the ids found in the records are being fetched already
  // (addKeyedTemplateLists), the misses' above.
  if (fetch.short_blocks) return;
  const float* weights = float_weights_;
  const size_t L = labels_.size();
  if (weights == nullptr || L == 0) return;
  for (size_t t = 0; t < lists; ++t) {
    for (const int* f = run_lists[t]; *f != -1; ++f) {
      const float* w = weights + *f;
      for (size_t y = 0; y < L; y += 16) __builtin_prefetch(w + y);
      __builtin_prefetch(w + L - 1);
    }
  }
}

void FeatureIndex::fixedSetIds(const FixedShape* shapes, size_t count,
                               const Context* texts, const uint32_t*, size_t n,
                               int* ids) {
  // By the keys' parts, a run of tokens at a time.
  fixed_keys_.resize(kTokensPerLookup * count);
  for (size_t first = 0; first < n; first += kTokensPerLookup) {
    const size_t tokens = std::min(kTokensPerLookup, n - first);
    for (size_t t = 0; t < tokens; ++t) {
      for (size_t k = 0; k < count; ++k) {
        const FixedShape& f = shapes[k];
        const Context& a = texts[first + t + f.first];
        const Context* b = f.second < 0 ? nullptr : &texts[first + t + f.second];
        fixed_keys_[t * count + k] =
            FixedKey{a.text, a.length, b ? b->text : nullptr, b ? b->length : 0, f.number};
      }
    }
    fixedKeyIds(fixed_keys_.data(), tokens * count, ids + first * count);
  }
}

void FeatureIndex::addKeyLists(size_t lists, size_t count) {
  const size_t keys = lists * count;
  token_keys_.resize(keys);
  token_ids_.resize(keys);
  for (size_t k = 0; k < keys; ++k)
    token_keys_[k] = feature_text_.data() + token_key_offsets_[k];
  featureIds(token_keys_.data(), keys, token_ids_.data());
  for (size_t list = 0; list < lists; ++list)
    feature_cache_.addFound(token_ids_.data() + list * count, count);
}

bool FeatureIndex::buildFeatures(TaggerImpl* tagger) {
  if (use_templates_) {
    // Every key of a token is written into one buffer and looked up with
    // the others; the column texts are measured once per sentence.
    const size_t n = tagger->size();
    tagger->set_feature_id(feature_cache_.size());
    column_contexts_.resize(template_columns_.size());
    // The values are numbered as the texts are measured, in one pass over
    // each column, with the boundary texts' values on either side.
    const bool keyed = remember_template_answers_;
    const size_t reach = keyed ? static_cast<size_t>(keyed_reach_) : 0;
    const size_t stride = n + 2 * reach;
    if (keyed && key_values_.size() < template_columns_.size() * stride) {
      key_values_.resize(template_columns_.size() * stride);
      key_codes_.resize(template_columns_.size() * stride);
    }
    // The row list read in place: x() is a virtual call per text.
    const TaggerImpl::Row* rows = tagger->rows_.data();
    const char* const* columns = tagger->columns_.data();
    for (size_t slot = 0; slot < template_columns_.size(); ++slot) {
      // Grown only: a resize would clear the part beyond the last size.
      std::vector<Context>& contexts = column_contexts_[slot];
      if (contexts.size() < n) contexts.resize(n);
      Context* texts = contexts.data();
      const size_t column = template_columns_[slot];
      uint32_t* values = keyed ? key_values_.data() + slot * stride : nullptr;
      for (size_t k = 0; k < reach; ++k) {
        values[reach - 1 - k] = boundary_values_[k];
        values[reach + n + k] = boundary_values_[reach + k];
      }
      const auto measure = [&](size_t r) {
        const char* text =
            column < rows[r].count ? columns[rows[r].first + column] : "";
        // Column texts are a character or two long: no call for them.
        const size_t length = text[0] == '\0'   ? 0
                              : text[1] == '\0' ? 1
                              : text[2] == '\0' ? 2
                                                : 2 + std::strlen(text + 2);
        texts[r] = Context{text, length};
        return texts[r];
      };
      // A slot whose texts all had codes so far is coded in the same pass.
      uint8_t* codes = nullptr;
      if (keyed && !slot_wide_[slot] && (slot_edges_coded_[slot] || codeBoundaries(slot))) {
        codes = key_codes_.data() + slot * stride;
        const uint8_t* edges = slot_edge_codes_.data() + slot * 2 * reach;
        for (size_t k = 0; k < reach; ++k) {
          codes[k] = edges[k];
          codes[reach + n + k] = edges[reach + k];
        }
        codes += reach;
      }
      const uint8_t* code_of = slot_codes_.data() + slot * coded_values_;
      size_t r = 0;
      for (; codes && r < n; ++r) {
        const Context text = measure(r);
        const uint32_t value = column_values_.id(text.text, text.length);
        values[reach + r] = value;
        uint8_t code = value < 257 ? code_of[value] : kNoSmallCode;
        if (code == kNoSmallCode) code = newSmallCode(slot, value);
        if (code == kNoSmallCode) {
          slot_wide_[slot] = 1;
          ++r;
          break;
        }
        codes[r] = code;
      }
      for (; r < n; ++r) {
        const Context text = measure(r);
        if (keyed) values[reach + r] = column_values_.id(text.text, text.length);
      }
    }
    if (!keyed) {
      addTemplateLists(unigram_compiled_, 0, *tagger);
      addTemplateLists(bigram_compiled_, 1, *tagger);
      return true;
    }
    findKeyRecords(n);
    addKeyedTemplateLists(unigram_compiled_, unigram_forms_, 0, n);
    addKeyedTemplateLists(bigram_compiled_, bigram_forms_, 1, n);
    return true;
  }
  const size_t n = tagger->size();
  const int count = unigram_template_counts_.empty()
                        ? 0
                        : unigram_template_counts_[standard_index_];
  tagger->set_feature_id(feature_cache_.size());
  // The strings of makeFeatureString, written straight into one buffer:
  // every context text is measured once per sentence. The rows are read
  // in place (x() is a virtual call per text), as contextCharacter reads
  // them.
  const int reach = standard_index_ == 0 ? 2 : 1;
  // Grown only: a resize would clear the part beyond the last size.
  const size_t window = n + 2 * static_cast<size_t>(reach);
  if (contexts_.size() < window) {
    contexts_.resize(window);
    context_codes_.resize(window);
  }
  for (size_t c = 0; c < window; ++c) {
    const long at = static_cast<long>(c) - reach;
    uint32_t code;
    if (at < 0 || at >= static_cast<long>(n)) {
      // "_B-k" and "_B+k" have codes of their own.
      const size_t k = at < 0 ? static_cast<size_t>(-at - 1)
                              : static_cast<size_t>(at) - n;
      contexts_[c] = Context{at < 0 ? kBefore[k] : kAfter[k], 4};
      code = kBoundaryCodes + (at < 0 ? 0 : 4) + static_cast<uint32_t>(k);
    } else {
      const TaggerImpl::Row& row = tagger->rows_[static_cast<size_t>(at)];
      const char* text = row.count != 0 ? tagger->columns_[row.first] : "";
      const size_t length = textLength(text);
      code = textCode(text, length);
      contexts_[c] = Context{text, length};
    }
    context_codes_[c] = code;
  }
  const FixedFeature* features = kFixedFeatures[standard_index_];
  if (lookups_only_) {
    // A long sentence a stretch at a time, so that its answers need no
    // more room than those of a short one.
    const size_t per_token = static_cast<size_t>(count);
    const size_t stretch = std::min<size_t>(n, kTokensPerCall);
    if (token_ids_.size() < stretch * per_token) token_ids_.resize(stretch * per_token);
    for (size_t first = 0; first < n; first += stretch) {
      const size_t tokens = std::min(stretch, n - first);
      fixedSetIds(features, per_token, contexts_.data() + first,
                  context_codes_.data() + first, tokens, token_ids_.data());
      feature_cache_.addFoundLists(token_ids_.data(), tokens, per_token);
    }
  }
  token_key_offsets_.resize(kTokensPerLookup * count);
  size_t used = 0;
  for (size_t i = 0; i < n && !lookups_only_; ++i) {
    // The strings of a run of tokens side by side, then looked up together.
    const size_t token = i % kTokensPerLookup;
    for (int k = 0; k < count; ++k) {
      const FixedFeature& f = features[k];
      const Context& a = contexts_[i + f.first];
      const Context* b = f.second < 0 ? nullptr : &contexts_[i + f.second];
      const size_t length = 4 + a.length + (b ? 1 + b->length : 0);
      if (feature_text_.size() < used + length + 1)
        feature_text_.resize(used + length + 256);
      char* p = &feature_text_[used];
      p[0] = 'U';
      p[1] = '0';
      p[2] = static_cast<char>('0' + f.number);
      p[3] = ':';
      copyText(p + 4, a.text, a.length);
      if (b) {
        p[4 + a.length] = '/';
        copyText(p + 5 + a.length, b->text, b->length);
      }
      p[length] = '\0';
      token_key_offsets_[token * count + k] = used;
      used += length + 1;
    }
    if (token + 1 == kTokensPerLookup || i + 1 == n) {
      addKeyLists(token + 1, static_cast<size_t>(count));
      used = 0;
    }
  }
  // One lookup per pair: the trainer counts every occurrence. A decoder's
  // answer is the same for every pair, and so is the list.
  const int* shared = nullptr;
  for (size_t i = 1; i < n; ++i) {
    if (shared) {
      feature_cache_.push_back(const_cast<int*>(shared));
      continue;
    }
    feature_ids_.clear();
    const int id = featureId("B");
    if (id != -1) feature_ids_.push_back(id);
    feature_cache_.add(feature_ids_);
    if (lookups_only_) shared = feature_cache_.back();
  }
  return true;
}

void FeatureIndex::buildLatticeNodes(TaggerImpl* tagger) {
  buildNodes(tagger, tagger->size());
  buildPaths(tagger, tagger->size());
}

void FeatureIndex::buildNodes(TaggerImpl* tagger, size_t rows) {
  FreeList<Node>& nodes = *node_pools_[tagger->thread_id()];
  nodes.rewind();
  const size_t n = rows;
  const size_t L = ysize();
  const size_t s = tagger->feature_id();
  tagger->prepareNodes();
  for (size_t j = 0; j < n; ++j) {
    const int* list = feature_cache_[s + j];
    for (size_t y = 0; y < L; ++y) {
      Node* nd = nodes.take();
      nd->reset();
      nd->x = static_cast<unsigned int>(j);
      nd->y = static_cast<unsigned short>(y);
      nd->features = list;
      tagger->set_node(nd, j, y);
    }
  }
}

void FeatureIndex::buildPaths(TaggerImpl* tagger, size_t rows) {
  FreeList<Path>& paths = *path_pools_[tagger->thread_id()];
  paths.rewind();
  const size_t n = rows;
  const size_t L = ysize();
  const size_t s = tagger->feature_id();
  for (size_t j = 1; j < n; ++j) {
    const int* list = feature_cache_[s + n + j - 1];
    for (size_t a = 0; a < L; ++a) {
      Node* left = tagger->node(j - 1, a);
      for (size_t b = 0; b < L; ++b) {
        Path* p = paths.take();
        p->clear();
        p->connect(left, tagger->node(j, b));
        p->features = list;
      }
    }
  }
}

}  // namespace ORVEL
