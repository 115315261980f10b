// The feature space of one model: weights, labels, templates, the
// feature cache of the sentences seen, the string pool and the lattice
// pools. DecoderFeatureIndex maps a packed model for tagging; the
// trainer's EncoderFeatureIndex registers features while it reads.
#ifndef ORVEL_FEATURES_FEATURE_INDEX_H_
#define ORVEL_FEATURES_FEATURE_INDEX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "features/darts.h"
#include "features/feature_cache.h"
#include "features/mmap.h"
#include "features/template_keys.h"
#include "support/error_log.h"
#include "support/huge_pages.h"
#include "support/freelist.h"
#include "tagger/lattice.h"

namespace ORVEL {

class TaggerImpl;

// Geometry of the two packed recogniser models, one row per standard.
struct StandardGeometry {
  const char* name;
  uint32_t maxid;
  size_t trie_bytes;
  size_t labels;
  int unigram_templates;
};
extern const StandardGeometry kStandardGeometry[2];

// Feature ids are signed 32-bit and a weight position is an id plus a
// label offset, so no model may hold more weights than this.
const uint32_t kMaxWeightCount = 2147483647u;
// Label indexes are unsigned 16-bit in rows and lattice nodes.
const size_t kMaxLabelCount = 65535;

// Standard chosen by a model name: "sra3ne" at the end gives msra (1),
// every other name, a name shorter than six bytes included, velka (0).
int standardForModelName(const char* name);

class FeatureIndex {
 public:
  FeatureIndex();
  virtual ~FeatureIndex();

  FeatureIndex(const FeatureIndex&) = delete;
  FeatureIndex& operator=(const FeatureIndex&) = delete;

  // Id of a feature string, or -1 when the model has none (the trainer
  // registers instead and never answers -1).
  virtual int featureId(const char* key) = 0;
  virtual bool open(const char* filename1, const char* filename2) = 0;
  // Forgets the per-sentence data (the trainer keeps everything).
  virtual void clear() = 0;
  // featureId of n strings, in order; an index may answer them together.
  virtual void featureIds(const char* const* keys, size_t n, int* ids) {
    for (size_t k = 0; k < n; ++k) ids[k] = featureId(keys[k]);
  }
  // A string of a fixed feature set, "U0" digit ":" first, or with a
  // second text "U0" digit ":" first "/" second, given by its parts.
  struct FixedKey {
    const char* first;
    size_t first_length;
    const char* second;  // null for a one-text key
    size_t second_length;
    int digit;
  };
  // featureId of n such strings, in order; the decoder answers most of
  // them without writing the strings. Only for an index whose featureId
  // only looks up.
  virtual void fixedKeyIds(const FixedKey* keys, size_t n, int* ids);
  // A feature of a fixed set: its digit and the window places of its one
  // or two texts (second -1 for one).
  struct FixedShape {
    int number;
    int first;
    int second;
  };
  // A context text of the fixed sets, and its code: a text of one or two
  // bytes, a boundary text outside the sentence, or three bytes of the
  // form of a UTF-8 character of three (a Chinese character in UTF-8
  // text), has one (below kNoCode); any other has none.
  struct Context {
    const char* text;
    size_t length;
  };
  static constexpr uint32_t kNoCode = 0xffffffffu;
  static constexpr uint32_t kBoundaryCodes = 256 + 65536;
  static constexpr uint32_t kThreeByteCodes = kBoundaryCodes + 8;
  static constexpr uint32_t kCodes = kThreeByteCodes + 65536;
  // The code of a text of `length` bytes that is not a boundary text.
  static uint32_t textCode(const char* text, size_t length) {
    const uint32_t a = static_cast<unsigned char>(text[0]);
    if (length == 1) return a;
    const uint32_t b = length > 1 ? static_cast<unsigned char>(text[1]) : 0;
    if (length == 2) return 256 + (a << 8 | b);
    if (length != 3) return kNoCode;
    // 1110xxxx 10xxxxxx 10xxxxxx: its 16 bits of x, one code each.
    const uint32_t c = static_cast<unsigned char>(text[2]);
    if ((a & 0xF0) != 0xE0 || (b & 0xC0) != 0x80 || (c & 0xC0) != 0x80)
      return kNoCode;
    return kThreeByteCodes + ((a & 0x0F) << 12 | (b & 0x3F) << 6 | (c & 0x3F));
  }
  // The ids of the `count` features of a fixed set at each of n tokens,
  // ids[i * count + k], from the sentence's context texts and their codes
  // (texts[i + shape.first] is token i's first text); as fixedKeyIds of
  // their keys would give them.
  virtual void fixedSetIds(const FixedShape* shapes, size_t count,
                           const Context* texts, const uint32_t* codes,
                           size_t n, int* ids);

  // Row i of the sentence being added, whose first column is `text`: an
  // index whose lookups read tables by the texts may start fetching their
  // lines now, while the next rows are cut.
  void rowAdded(size_t i, const char* text) {
    if (row_hints_) hintRow(i, text);
  }

  // Set the record's cost from the weights, times the cost factor.
  double computeCost(Node* node) const;
  double computeCost(Path* path) const;

  // Appends the sentence's unigram and bigram id lists to the cache.
  bool buildFeatures(TaggerImpl* tagger);
  // Makes the sentence's nodes and paths from its cached lists.
  void buildLatticeNodes(TaggerImpl* tagger);
  // The two halves of buildLatticeNodes: nodes first, then the paths
  // between existing nodes (each rewinds its own pool). `rows` is the row
  // count the sentence's lists were built for, which rows added since then
  // do not change.
  void buildNodes(TaggerImpl* tagger, size_t rows);
  void buildPaths(TaggerImpl* tagger, size_t rows);
  // computeCost of the L nodes of one row, which share one list: each
  // label's sum runs over the list in the same order, so the values are
  // those of computeCost.
  void computeRowCosts(Node* const* nodes, size_t L);
  // The same costs of one row's list, one per label, into out.
  void rowCosts(const int* features, double* out);
  // rowCosts of n lists, those of list i at out + i * stride, the
  // entries from L to stride 0: all the rows of a sentence in one call,
  // so that the weights' misses of neighbouring rows overlap.
  void rowsCosts(const int* const* lists, size_t n, double* out, size_t stride);
  // The one cost of label y that rowCosts gives for the list.
  double labelCost(const int* features, size_t y) const;
  // Costs of all label pairs of one bigram list, out[left * L + right],
  // by the same arithmetic as computeCost of a path.
  void transitionCosts(const int* features, double* out) const;
  // Feature string of template number k at token i.
  bool makeFeatureString(std::string* out, int k, size_t i,
                         const TaggerImpl& tagger) const;
  // Observation of the token at window index j around token i, or a
  // boundary text outside the sentence.
  const char* contextCharacter(int j, size_t i,
                               const TaggerImpl& tagger) const;

  // Chooses the fixed feature set of a standard (0 velka, 1 msra).
  void setStandard(int standard_index);
  int standard() const { return standard_index_; }

  // Reads the template lines for feature expansion. When at least one
  // line holds a %x[ROW,COL] macro, the templates define every feature;
  // otherwise the fixed set of the standard applies. False, with the
  // line named, when a macro is malformed or reads a column at or beyond
  // xsize_.
  bool compileTemplates();
  bool usesTemplates() const { return use_templates_; }
  // Columns a feature string may read, counted from the first: up to the
  // last one a template names; the fixed sets read the first alone.
  size_t columnsRead() const;
  // Whether a template names column `col` (never for the fixed sets).
  bool readsColumn(size_t col) const;
  const std::vector<std::string>& unigram_templates() const {
    return unigram_templates_;
  }
  const std::vector<std::string>& bigram_templates() const {
    return bigram_templates_;
  }

  // Replaces both pool arrays by thread_num_ pools each.
  void createPools();

  // Lets this index and `first`, opened on the same model and with no
  // sentence read yet, remember the template path's answers in one store
  // that both use at once, from several threads: a key's answer found by
  // one tagger is then known to all, and the key table is made once, not
  // once a thread. False, with nothing changed, for indexes that cannot
  // (the trainer's, the fixed sets', other models, used ones).
  virtual bool shareAnswersWith(FeatureIndex*) { return false; }

  size_t size() const { return maxid_; }
  size_t xsize() const { return xsize_; }
  size_t ysize() const { return labels_.size(); }
  // Name of a label, or null when the model holds none.
  const char* yname(size_t i) const {
    return i < labels_.size() ? labels_[i] : nullptr;
  }
  const char* what() const { return what_.what(); }

  FreeList<char>& string_pool() { return string_pool_; }
  FeatureCache& feature_cache() { return feature_cache_; }
  FreeList<Node>& node_pool(size_t thread) { return *node_pools_[thread]; }
  FreeList<Path>& path_pool(size_t thread) { return *path_pools_[thread]; }

  // Read and written directly by the tagger and the trainer.
  uint32_t maxid_ = 0;
  double* weights_ = nullptr;
  const float* float_weights_ = nullptr;
  double cost_factor_ = 1.0;
  uint32_t xsize_ = 0;
  size_t thread_num_ = 1;

 protected:
  // Copies a text into the string pool.
  const char* intern(const std::string& text);

  FeatureCache feature_cache_;
  std::vector<std::string> unigram_templates_;
  std::vector<std::string> bigram_templates_;
  std::vector<const char*> labels_;
  FreeList<char> string_pool_;
  std::vector<std::unique_ptr<FreeList<Path> > > path_pools_;
  std::vector<std::unique_ptr<FreeList<Node> > > node_pools_;
  ErrorLog what_;
  int standard_index_ = 0;
  std::vector<int> unigram_template_counts_;
  // Set by an index whose featureId only looks up (the decoder's, not the
  // trainer's, which counts and later renumbers the lists in place): the
  // pairs of a sentence then share one fixed-set bigram list.
  bool lookups_only_ = false;

  // Set by an index whose answers never change (the decoder's), so that
  // the template path may remember them by column values; the trainer
  // registers and counts every occurrence and must be asked each time.
  bool remember_template_answers_ = false;

  // Set while rowAdded has something to fetch.
  bool row_hints_ = false;
  virtual void hintRow(size_t, const char*) {}

  // shareAnswersWith for an index that has made sure `first` answers as
  // it does (the same model).
  bool shareTemplateAnswers(FeatureIndex* first);

  // featureIds for keys the template path has no answer of; an index
  // that remembers answers of its own may skip them here. Key k's first
  // skips[k] bytes are known to lead to starts[k] (keyStart of those
  // bytes): an index that searches a trie walks on from there.
  virtual void freshIds(const char* const* keys, const uint32_t*,
                        const uint32_t*, size_t n, int* ids) {
    featureIds(keys, n, ids);
  }
  // Where keys beginning with `prefix` go on in the index's search (see
  // freshIds); any value for an index that does not use it.
  virtual uint32_t keyStart(const std::string&) { return 0; }

 private:
  // A template line cut into literal text and column references.
  struct TemplatePiece {
    std::string text;  // literal text before the macro
    bool macro;        // followed by %x[row,col]
    int row;
    size_t col;
    size_t slot;  // position of col in template_columns_
  };
  typedef std::vector<TemplatePiece> CompiledTemplate;

  // Templates of one shape (the same columns at the same rows relative to
  // the first row read) share a key per row, the anchor: the values at
  // anchor + rows[m]. Its record holds one answer per member template.
  struct KeyGroup {
    size_t macros;
    long rows[KeyTable::kMacros];
    size_t slots[KeyTable::kMacros];
    size_t members;
    // Anchors of the first and last token, over the members.
    long first_anchor;
    long last_anchor;
    // A group of one template keeps its answer in the key table itself,
    // not a record's place there: one line fewer to fetch per key.
    bool answer_in_table;
    // Its entries in direct_entries_, kNoDirect for a group whose key is
    // not looked up there.
    size_t direct_at = kNoDirect;
  };
  // A template's place in its group: token i reads the record at anchor
  // i + anchor, answer `member`. A template that is not keyed (more macros
  // than a key holds, rows too far away) has its strings written and
  // looked up every time.
  struct KeyForm {
    bool keyed;
    size_t group;
    size_t member;
    long anchor;
  };
  // Rows outside the sentence that a keyed template may read on either
  // side.
  static constexpr long kMaxKeyedReach = 8;
  // Answers a record holds before it is known, and no record (a miss
  // whose answer is kept nowhere).
  static constexpr int kUnknownAnswer = -2;
  static constexpr uint32_t kNoRecord = 0xffffffffu;
  // A run's answer that lives in the key table: this bit and the anchor's
  // place in the anchor lists. A template member that marks it.
  static constexpr uint32_t kInTable = 0x80000000u;
  // Answers kept before the records start anew (the table's evicted keys
  // leave theirs behind).
  static constexpr size_t kRecordLimit = size_t{1} << 20;
  // Answers the shared store holds; once they are given out, keys new to
  // it are answered each time they are met.
  static constexpr size_t kSharedRecords = size_t{1} << 24;

  // The store of shareAnswersWith: a key table that only grows, the
  // numbers of long column texts, and the records, handed out from a
  // fixed block so that they never move while other threads read them.
  // A record's answers are read and written as atomics.
  struct SharedAnswers {
    explicit SharedAnswers(uint32_t next_text) : texts(new ColumnValues::Shared(next_text)) {}
    KeyTable table;
    std::shared_ptr<ColumnValues::Shared> texts;
    std::unique_ptr<int[]> records;  // the empty record's at the front
    std::atomic<size_t> used{0};
    // The records of the groups of one macro by value (value_records_),
    // ColumnValues::kLimit a group from value_records_at[group] on; 0
    // where none is made yet. A value's record is made once for all.
    ZeroedPages value_pages;
    std::vector<size_t> value_records_at;
    std::atomic<uint32_t>* valueRecords(size_t group) {
      return static_cast<std::atomic<uint32_t>*>(value_pages.data()) + value_records_at[group];
    }
  };
  // A record of `members` unknown answers: the key's own, or the empty
  // record when the shared store has none left.
  uint32_t newRecord(size_t members);
  // The record of a value (below ColumnValues::kLimit) of group g, of one
  // macro: made when first asked, once for all taggers of a shared store.
  uint32_t valueRecord(size_t g, uint32_t value, size_t members);
  // Answers of the empty record, which anchors without a key read: as
  // many as the largest group has members.
  size_t emptyRecordRoom() const;
  int* records() {
    return shared_answers_ ? shared_answers_->records.get() : key_records_.data();
  }
  KeyTable& keyTable() {
    return shared_answers_ ? shared_answers_->table : key_table_;
  }
  // Codes a column's texts may have (see slot_codes_), the bits of one in
  // a direct index, and no code.
  static constexpr size_t kSmallCodes = 16;
  static constexpr size_t kSmallCodeBits = 4;
  static constexpr uint8_t kNoSmallCode = 0xff;
  static constexpr size_t kNoDirect = ~size_t{0};
  // The key of an anchor whose answer lives in direct_entries_ (at its
  // place): pack() never makes it, group numbers being below 126.
  static constexpr uint64_t kDirectKey = 127;

  bool compileTemplate(const std::string& line, CompiledTemplate* out);
  void compileKeyForms();
  // Every direct entry unknown or without a record.
  void resetDirectEntries();
  // Whether the group finds its answers or records by its codes.
  bool direct(const KeyGroup& group) const {
    if (group.direct_at == kNoDirect) return false;
    for (size_t m = 0; m < group.macros; ++m)
      if (slot_wide_[group.slots[m]]) return false;
    return true;
  }
  // Codes of the boundary texts of a slot, made once, into
  // slot_edge_codes_; false, the slot marked wide, when one has none.
  bool codeBoundaries(size_t slot);
  // The code of a value without one yet, if it may have one.
  __attribute__((noinline)) uint8_t newSmallCode(size_t slot, uint32_t value);
  // Writes the string of template t at token i of a sentence of n tokens
  // at feature_text_[used], NUL-ended; gives its length. Rows outside the
  // sentence read "_B-k" or "_B+k".
  size_t writeTemplateKey(const CompiledTemplate& t, size_t i, size_t n,
                          size_t used);
  // The id lists of the templates at every token from `first` on.
  void addTemplateLists(const std::vector<CompiledTemplate>& templates,
                        size_t first, const TaggerImpl& tagger);
  // Finds or makes the record of every anchor of every group.
  void findKeyRecords(size_t n);
  // addTemplateLists through the records.
  void addKeyedTemplateLists(const std::vector<CompiledTemplate>& templates,
                             const std::vector<KeyForm>& forms, size_t first,
                             size_t n);
  // The answers of `lists` tokens from token `first` on (count templates
  // each) whose records lack them, by their strings, put into those
  // tokens' lists (the cache's last `lists`). readers and members are
  // addKeyedTemplateLists'; the run's `missed` misses are its keys
  // numbered in run_misses_.
  void resolveKeyedLists(const std::vector<CompiledTemplate>& templates,
                         const uint32_t* const* readers,
                         const uint32_t* members, size_t missed, size_t lists,
                         size_t first, size_t n);
  // Looks up the lists * count keys at token_key_offsets_ in
  // feature_text_ together and caches the ids found, `count` keys to a
  // list, in key order.
  void addKeyLists(size_t lists, size_t count);

  bool use_templates_ = false;
  std::vector<CompiledTemplate> unigram_compiled_;
  std::vector<CompiledTemplate> bigram_compiled_;
  // Scratch of buildFeatures, reused so a sentence allocates nothing.
  std::vector<Context> contexts_;
  std::vector<uint32_t> context_codes_;
  // The columns the templates read, and the sentence's texts of each
  // (by the column's position there, then by row).
  std::vector<size_t> template_columns_;
  std::vector<std::vector<Context> > column_contexts_;
  std::vector<KeyForm> unigram_forms_;
  std::vector<KeyForm> bigram_forms_;
  std::vector<KeyGroup> key_groups_;
  ColumnValues column_values_;
  KeyTable key_table_;
  // The answers of every record, kUnknownAnswer until asked (megabytes
  // read at random, hence huge pages).
  std::vector<int, HugePageAllocator<int> > key_records_;
  std::shared_ptr<SharedAnswers> shared_answers_;
  // The shared store's records this index hands out next.
  static constexpr size_t kSharedBlock = 4096;
  size_t shared_block_at_ = 0;
  size_t shared_block_end_ = 0;
  long keyed_reach_ = 0;
  // Values of "_B-k" (k = 1 to keyed_reach_) and then of "_B+k".
  std::vector<uint32_t> boundary_values_;
  // The sentence's column values by slot, then by row + keyed_reach_.
  std::vector<uint32_t> key_values_;
  // A column of few texts (the evidence columns' digits and letters)
  // gives each a code below kSmallCodes, by its value (one of a single
  // byte, the empty text or a boundary text; coded_values_ of them), in
  // the order first seen. A group whose columns all have codes indexes
  // its answers or records by them in a table of its own, without keys,
  // hashes or the key table's misses; a column that meets a text without
  // one is wide from then on, and its groups use the key table.
  std::vector<uint8_t> slot_codes_;
  std::vector<uint8_t> slot_code_counts_;
  std::vector<uint8_t> slot_wide_;
  // The boundary texts' codes of a slot as a sentence's edges have them,
  // the keyed_reach_ before it and then those after, once made.
  std::vector<uint8_t> slot_edge_codes_;
  std::vector<uint8_t> slot_edges_coded_;
  size_t coded_values_ = 0;
  // The sentence's codes, as key_values_ (a wide slot's left unwritten).
  std::vector<uint8_t> key_codes_;
  // Each direct group's 16^macros entries: an answer (kUnknownAnswer
  // until known) for a group that keeps its answers in the table, else a
  // record (kNoRecord until made).
  std::vector<uint32_t> direct_entries_;
  // The sentence's record of each group and anchor (from the group's
  // first anchor on, starting at anchor_records_at_[group]).
  std::vector<uint32_t> anchor_records_;
  std::vector<size_t> anchor_records_at_;
  std::vector<uint64_t> anchor_keys_;
  std::vector<uint32_t> anchor_places_;
  // The records of a group of one macro and many members by its value
  // (kNoRecord where none): a value is its own key, no table needed.
  std::vector<std::vector<uint32_t> > value_records_;
  // Per template of a set: its records by token (unknown answers for a
  // template that is not keyed) and its answer's place in them (kInTable for a
  // group that keeps its answers in the key table: the "records" are then
  // the answers).
  std::vector<const uint32_t*> key_readers_;
  std::vector<uint32_t> key_members_;
  // Per key of a lookup run: where its answer goes in key_records_, or
  // kInTable and its anchor (kNoRecord for nowhere); the run's misses by
  // key number, in list order.
  std::vector<uint32_t> run_answers_;
  std::vector<size_t> run_misses_;
  // Per template of each set (unigram, bigram): its first literal's length
  // and keyStart, made at the first miss; and per miss of a run, its
  // template's pair.
  std::vector<uint32_t> template_skips_[2];
  std::vector<uint32_t> template_starts_[2];
  std::vector<uint32_t> miss_skips_;
  std::vector<uint32_t> miss_starts_;
  std::vector<const char*> miss_keys_;
  std::vector<int> miss_ids_;
  std::vector<const char*> token_keys_;
  std::vector<size_t> token_key_offsets_;
  std::vector<int> token_ids_;
  std::vector<FixedKey> fixed_keys_;
  std::vector<float> row_float_sums_;
  std::vector<double> row_double_sums_;
  std::string feature_text_;
  std::vector<int> feature_ids_;
};

// Tagging-mode index over a packed model mapped whole from its file.
class DecoderFeatureIndex : public FeatureIndex {
 public:
  DecoderFeatureIndex();
  ~DecoderFeatureIndex() override;

  int featureId(const char* key) override;
  bool open(const char* filename1, const char* filename2) override;
  void clear() override;
  bool shareAnswersWith(FeatureIndex* first) override;
  void featureIds(const char* const* keys, size_t n, int* ids) override;
  void fixedKeyIds(const FixedKey* keys, size_t n, int* ids) override;
  void fixedSetIds(const FixedShape* shapes, size_t count, const Context* texts,
                   const uint32_t* codes, size_t n, int* ids) override;

 private:
  void freshIds(const char* const* keys, const uint32_t* skips,
                const uint32_t* starts, size_t n, int* ids) override;
  uint32_t keyStart(const std::string& prefix) override;

  // The lines of the short keys' and the pairs' tables that row i's text
  // will read, with the texts of the two rows before it.
  void hintRow(size_t i, const char* text) override;
  uint32_t hint_codes_[2] = {kNoCode, kNoCode};

  // An id whose block of weights does not fit counts as absent.
  int checkedId(const char* key, int id) const;

  // Reads the trainer's self-describing layout (version 100 header).
  bool openTrainedModel(const char* filename);
  // Empty answer tables for the model just opened; true.
  bool prepareAnswerTables();
  // The answer tables in `pages` (none for null), shared by several
  // taggers or not.
  void useAnswerPages(std::shared_ptr<ZeroedPages> pages, bool shared);

  Mmap<char> mmap_;
  DoubleArray da_;
  // Weights of a damaged model, with values that would make costs
  // overflow replaced; a sound model is used in place.
  std::vector<float> repaired_weights_;
  // The three tables below are some megabytes read at random, in one
  // block of zeroed pages offered for huge pages, which keep the address
  // translations of their reads from missing as well. The block is a
  // tagger's own, or, after shareAnswersWith, that of the first of the
  // model's taggers (shared_tables_), which then fill it together: a
  // shared table adds a key only where a way is free and never moves one,
  // so that other threads read it while it grows.
  std::shared_ptr<ZeroedPages> answer_pages_;
  bool shared_tables_ = false;
  // Answers remembered for the short keys "U0d:" + one or two bytes (the
  // fixed sets' one-character features), by the bytes and then the digit:
  // neighbouring tokens ask for one character under its several digits,
  // and those share a cache line. Each is what the trie gave for that key
  // plus 2 (any thread would write the same), 0 for a key not asked yet.
  int32_t* short_key_ids_ = nullptr;
  // Answers remembered for other keys of up to 15 bytes (the two- and
  // three-character strings): a three-way table of whole keys, each way
  // the key's bytes, zero-padded, and what the trie gave for it, newest
  // first in a tagger's own table. A set is one cache line, so a lookup
  // costs one miss at most.
  struct alignas(64) RememberedSet {
    uint64_t keys[3][2];
    int32_t ids[3];
    // The ways in use, the first `ways & 3`; kAdding while a thread adds
    // one to a shared table.
    uint32_t ways;
  };
  RememberedSet* remembered_ = nullptr;
  // Answers remembered for the fixed sets' two-text keys by the codes of
  // their texts: one way holds a text pair and its answer under each
  // digit that a pair feature of the set has (U06 at one token and U07 at
  // the one before are the same pair), -2 for a digit not asked yet. A set
  // is one cache line of 16 words: pair_words_ per way (the two codes,
  // then the answers), as many ways as fit, newest first in a tagger's own
  // table. A free way's first code is 0, kAddingPair while a thread makes
  // it in a shared table.
  uint32_t* pair_sets_ = nullptr;
  // The way of a pair in a shared table, found or made there; null when
  // its set is full. Its answers are written as atomics.
  uint32_t* sharedPairWay(uint32_t a, uint32_t b);
  // The place of each digit's answer in a way (-1 for a digit that no
  // pair feature has), for the shapes they were made for.
  int pair_slot_[10];
  size_t pair_words_ = 0;
  // Per feature of the shapes: its gap (0 for a unigram), its place (a
  // unigram's window place, a pair feature's place among its gap's pairs)
  // and its answer's place (a unigram's digit, a pair feature's slot).
  struct ShapeRead {
    size_t gap;
    size_t place;
    size_t answer;
  };
  ShapeRead reads_[10];
  // The least and greatest window place of each gap's first texts.
  size_t gap_low_[3];
  size_t gap_high_[3];
  // The least and greatest digit of the unigram features.
  size_t unigram_digit_low_ = 0;
  size_t unigram_digit_high_ = 0;
  const FixedShape* pair_shapes_ = nullptr;
  // Scratch of fixedSetIds: the keys it asks by their parts, and where
  // their answers go.
  std::vector<FixedKey> miss_keys_parts_;
  std::vector<size_t> miss_places_;
  std::vector<int> miss_answers_;
  // The way of a text pair in its set, or null; findPairIn looks in the
  // set that starts `set_at` words into pair_sets_.
  const uint32_t* findPair(uint32_t a, uint32_t b) const;
  const uint32_t* findPairIn(size_t set_at, uint32_t a, uint32_t b) const;
  // Where featureIds looks for the answer of each key of a call.
  struct KeyPlace {
    enum Kind { kNone, kShort, kRemembered } kind;
    size_t entry;
    uint64_t bytes[2];
  };
  std::vector<KeyPlace> key_places_;
  // Keeps the answer of a key placed as kRemembered.
  void rememberKey(const KeyPlace& place, int id);
  // The answers of the n keys placed in key_places_: from the tables where
  // they are, by walking the trie (and remembering) where not. `key(k)`
  // gives the string of key k, asked only for those walked.
  template <typename KeyText>
  void answerPlaces(size_t n, KeyText key, int* ids);
  // The strings of the fixed keys walked, and where each starts.
  std::string walk_text_;
  std::vector<size_t> walk_offsets_;
  std::vector<const char*> walk_keys_;
  std::vector<size_t> walk_slots_;
  std::vector<int> walk_ids_;
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_FEATURE_INDEX_H_
