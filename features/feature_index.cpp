// Shared feature-index plumbing, cost formulas and the decoder's model
// loading.
#include "features/feature_index.h"
#include "features/model_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ORVEL {

const StandardGeometry kStandardGeometry[2] = {
    {"velka", 3616176, 4870728, 16, 10},
    {"msra", 2094142, 2467912, 19, 6},
};

int standardForModelName(const char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  if (length < 6) return 0;
  const char* tail = name + length - 6;
  if (std::strcmp(tail, "lka3ne") == 0) return 0;
  if (std::strcmp(tail, "sra3ne") == 0) return 1;
  return 0;
}

FeatureIndex::FeatureIndex() : string_pool_(8192) {}

FeatureIndex::~FeatureIndex() {}

void FeatureIndex::createPools() {
  const size_t n = thread_num_ ? thread_num_ : 1;
  path_pools_.clear();
  node_pools_.clear();
  for (size_t t = 0; t < n; ++t) {
    path_pools_.emplace_back(new FreeList<Path>(131072));
    node_pools_.emplace_back(new FreeList<Node>(8192));
  }
}

void FeatureIndex::setStandard(int standard_index) {
  standard_index_ = standard_index == 1 ? 1 : 0;
  unigram_template_counts_.clear();
  unigram_template_counts_.push_back(kStandardGeometry[0].unigram_templates);
  unigram_template_counts_.push_back(kStandardGeometry[1].unigram_templates);
}

const char* FeatureIndex::intern(const std::string& text) {
  char* copy = string_pool_.take(text.size() + 1);
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

double FeatureIndex::computeCost(Node* node) const {
  node->cost = 0.0;
  if (float_weights_) {
    float c = 0.0f;
    for (const int* f = node->features; *f != -1; ++f)
      c += float_weights_[*f + node->y];
    node->cost = cost_factor_ * static_cast<double>(c);
  } else {
    double c = 0.0;
    for (const int* f = node->features; *f != -1; ++f)
      c += weights_[*f + node->y];
    node->cost = cost_factor_ * c;
  }
  return node->cost;
}

double FeatureIndex::computeCost(Path* path) const {
  path->cost = 0.0;
  const size_t offset =
      path->leftNode->y * labels_.size() + path->rightNode->y;
  if (float_weights_) {
    float c = 0.0f;
    for (const int* f = path->features; *f != -1; ++f)
      c += float_weights_[*f + offset];
    path->cost = cost_factor_ * static_cast<double>(c);
  } else {
    double c = 0.0;
    for (const int* f = path->features; *f != -1; ++f)
      c += weights_[*f + offset];
    path->cost = cost_factor_ * c;
  }
  return path->cost;
}

void FeatureIndex::computeRowCosts(Node* const* nodes, size_t L) {
  if (L == 0) return;
  row_double_sums_.resize(L);
  rowCosts(nodes[0]->features, row_double_sums_.data());
  for (size_t y = 0; y < L; ++y) nodes[y]->cost = row_double_sums_[y];
}

namespace {

// rowCosts over single-precision weights for a label count known when
// compiling (the packed models' 16 and 19): the sums stay in registers
// and the loops unroll. Each label's sum runs over the list in order.
template <size_t L>
void floatRowCosts(const float* weights, const int* features, double factor,
                   double* out) {
  float sum[L] = {};
  for (const int* f = features; *f != -1; ++f) {
    const float* w = weights + *f;
    for (size_t y = 0; y < L; ++y) sum[y] += w[y];
  }
  for (size_t y = 0; y < L; ++y) out[y] = factor * static_cast<double>(sum[y]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEL_ROW_COSTS_AVX2 1

// floatRowCosts eight labels to a vector: the same single-precision sums
// in the same order, each label in a lane of its own. The last labels of
// a block are read masked, never past it (the last block ends the
// weights), and only L costs are stored.
template <size_t L>
__attribute__((target("avx2"), always_inline)) inline void floatRowCostsAvx2Body(
    const float* weights, const int* features, double factor, double* out) {
  constexpr size_t kWhole = L / 8;
  constexpr size_t kTail = L % 8;
  const __m256i tail_mask = _mm256_setr_epi32(
      kTail > 0 ? -1 : 0, kTail > 1 ? -1 : 0, kTail > 2 ? -1 : 0, kTail > 3 ? -1 : 0,
      kTail > 4 ? -1 : 0, kTail > 5 ? -1 : 0, kTail > 6 ? -1 : 0, 0);
  __m256 sum[kWhole + 1];
  for (size_t g = 0; g <= kWhole; ++g) sum[g] = _mm256_setzero_ps();
  for (const int* f = features; *f != -1; ++f) {
    const float* w = weights + *f;
    for (size_t g = 0; g < kWhole; ++g)
      sum[g] = _mm256_add_ps(sum[g], _mm256_loadu_ps(w + 8 * g));
    if (kTail > 0)
      sum[kWhole] = _mm256_add_ps(sum[kWhole], _mm256_maskload_ps(w + 8 * kWhole, tail_mask));
  }
  const __m256d scale = _mm256_set1_pd(factor);
  for (size_t g = 0; g < kWhole; ++g) {
    _mm256_storeu_pd(out + 8 * g,
                     _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_castps256_ps128(sum[g]))));
    _mm256_storeu_pd(out + 8 * g + 4,
                     _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_extractf128_ps(sum[g], 1))));
  }
  if (kTail > 0) {
    double rest[8];
    _mm256_storeu_pd(rest, _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_castps256_ps128(sum[kWhole]))));
    _mm256_storeu_pd(rest + 4,
                     _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_extractf128_ps(sum[kWhole], 1))));
    for (size_t y = 0; y < kTail; ++y) out[8 * kWhole + y] = rest[y];
  }
}

template <size_t L>
__attribute__((target("avx2"))) void floatRowCostsAvx2(const float* weights,
                                                       const int* features,
                                                       double factor, double* out) {
  floatRowCostsAvx2Body<L>(weights, features, factor, out);
}

// The rows of a sentence in one call, row i at out + i * stride.
template <size_t L>
__attribute__((target("avx2"))) void floatRowsCostsAvx2(const float* weights,
                                                        const int* const* lists, size_t n,
                                                        double factor, double* out,
                                                        size_t stride) {
  for (size_t i = 0; i < n; ++i)
    floatRowCostsAvx2Body<L>(weights, lists[i], factor, out + i * stride);
}

// Asked while static objects are made, so the processor's features are
// read first.
const bool kRowCostsAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

}  // namespace

#ifdef ORVEL_ROW_COSTS_AVX2
namespace {

// The label counts up to 24 with their sums in registers: a cascade
// model's 14 as much as the recognisers' 16 and 19.
#define ORVEL_LABEL_COUNTS(X)                                              \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13)     \
  X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24)

bool fixedRowCostsAvx2(size_t L, const float* weights, const int* features,
                       double factor, double* out) {
  switch (L) {
#define ORVEL_ONE_ROW(l) \
    case l: floatRowCostsAvx2<l>(weights, features, factor, out); return true;
    ORVEL_LABEL_COUNTS(ORVEL_ONE_ROW)
#undef ORVEL_ONE_ROW
    default: return false;
  }
}

bool fixedRowsCostsAvx2(size_t L, const float* weights, const int* const* lists,
                        size_t n, double factor, double* out, size_t stride) {
  switch (L) {
#define ORVEL_ROWS(l) \
    case l: floatRowsCostsAvx2<l>(weights, lists, n, factor, out, stride); return true;
    ORVEL_LABEL_COUNTS(ORVEL_ROWS)
#undef ORVEL_ROWS
    default: return false;
  }
}

#undef ORVEL_LABEL_COUNTS

}  // namespace
#endif

void FeatureIndex::rowCosts(const int* features, double* out) {
  const size_t L = labels_.size();
  if (L == 0) return;
#ifdef ORVEL_ROW_COSTS_AVX2
  if (float_weights_ && kRowCostsAvx2 &&
      fixedRowCostsAvx2(L, float_weights_, features, cost_factor_, out))
    return;
#endif
  if (float_weights_ && L == 19) {
    floatRowCosts<19>(float_weights_, features, cost_factor_, out);
  } else if (float_weights_ && L == 16) {
    floatRowCosts<16>(float_weights_, features, cost_factor_, out);
  } else if (float_weights_) {
    row_float_sums_.assign(L, 0.0f);
    float* sum = row_float_sums_.data();
    for (const int* f = features; *f != -1; ++f) {
      const float* w = float_weights_ + *f;
      for (size_t y = 0; y < L; ++y) sum[y] += w[y];
    }
    for (size_t y = 0; y < L; ++y)
      out[y] = cost_factor_ * static_cast<double>(sum[y]);
  } else {
    for (size_t y = 0; y < L; ++y) out[y] = 0.0;
    for (const int* f = features; *f != -1; ++f) {
      const double* w = weights_ + *f;
      for (size_t y = 0; y < L; ++y) out[y] += w[y];
    }
    for (size_t y = 0; y < L; ++y) out[y] = cost_factor_ * out[y];
  }
}

void FeatureIndex::rowsCosts(const int* const* lists, size_t n, double* out,
                             size_t stride) {
  const size_t L = labels_.size();
  if (L == 0) return;
#ifdef ORVEL_ROW_COSTS_AVX2
  if (!(float_weights_ && kRowCostsAvx2 &&
        fixedRowsCostsAvx2(L, float_weights_, lists, n, cost_factor_, out, stride)))
#endif
    for (size_t i = 0; i < n; ++i) rowCosts(lists[i], out + i * stride);
  for (size_t i = 0; i < n; ++i)
    std::fill(out + i * stride + L, out + (i + 1) * stride, 0.0);
}

double FeatureIndex::labelCost(const int* features, size_t y) const {
  if (float_weights_) {
    float c = 0.0f;
    for (const int* f = features; *f != -1; ++f) c += float_weights_[*f + y];
    return cost_factor_ * static_cast<double>(c);
  }
  double c = 0.0;
  for (const int* f = features; *f != -1; ++f) c += weights_[*f + y];
  return cost_factor_ * c;
}

void FeatureIndex::transitionCosts(const int* features, double* out) const {
  const size_t L = labels_.size();
  const size_t pairs = L * L;
  if (float_weights_) {
    for (size_t k = 0; k < pairs; ++k) {
      float c = 0.0f;
      for (const int* f = features; *f != -1; ++f) c += float_weights_[*f + k];
      out[k] = cost_factor_ * static_cast<double>(c);
    }
  } else {
    for (size_t k = 0; k < pairs; ++k) {
      double c = 0.0;
      for (const int* f = features; *f != -1; ++f) c += weights_[*f + k];
      out[k] = cost_factor_ * c;
    }
  }
}

namespace {

// Tokens whose answers are read in one run: their sets are fetched
// together.
const size_t kTokensPerRun = 32;

// The short keys' table: a text's code (256 one-byte and 65536 two-byte
// texts, the boundary texts, 65536 three-byte ones), ten digits each. The
// remembered keys' table has 2^kRememberedBits sets. The text pairs'
// table has 2^kPairBits sets.
const size_t kShortKeyEntries = 10 * size_t{FeatureIndex::kCodes};
const int kRememberedBits = 15;
const int kPairBits = 17;
const size_t kPairSetWords = 16;
// The tables' parts of their block: each a whole number of cache lines
// (a remembered set is one).
const size_t kShortKeyBytes = (kShortKeyEntries * sizeof(int32_t) + 63) / 64 * 64;
const size_t kRememberedBytes = size_t{64} << kRememberedBits;
const size_t kPairBytes = (kPairSetWords << kPairBits) * sizeof(uint32_t);
// A remembered set's mark while a thread adds a way to a shared table,
// and a pair's first code while its way is made there (codes are below
// kCodes).
const uint32_t kAdding = 0x80000000u;
const uint32_t kAddingPair = 0xffffffffu;

}  // namespace

DecoderFeatureIndex::DecoderFeatureIndex() {
  createPools();
  lookups_only_ = true;
  remember_template_answers_ = true;
}

DecoderFeatureIndex::~DecoderFeatureIndex() { da_.clear(); }

namespace {

// A damaged file may hold weights whose sums overflow; costs must stay
// finite, so such a file gets a repaired copy. Trained weights are far
// inside the bound and are used in place.
const float kWeightBound = 1e30f;

// One pass without branches, on the bits: for a float that is not a NaN,
// |w| <= kWeightBound exactly when its bits less the sign are at most the
// bound's, and a NaN's (like an infinity's) are larger: a maximum of
// integers, a sweep without branches.
uint32_t largestMagnitudeBits(const float* weights, size_t count) {
  uint32_t largest = 0;
  for (size_t k = 0; k < count; ++k) {
    uint32_t bits;
    std::memcpy(&bits, weights + k, sizeof bits);
    largest = std::max(largest, bits & 0x7fffffffu);
  }
  return largest;
}

#ifdef ORVEL_ROW_COSTS_AVX2
// The same largest, 32 weights a step: every tagger's opening waits for
// the check of its model's tens of megabytes.
__attribute__((target("avx2"))) uint32_t largestMagnitudeBitsAvx2(const float* weights,
                                                                  size_t count) {
  const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
  __m256i m[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                  _mm256_setzero_si256()};
  size_t k = 0;
  for (; k + 32 <= count; k += 32) {
    for (int g = 0; g < 4; ++g) {
      const __m256i bits =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k + 8 * g));
      m[g] = _mm256_max_epu32(m[g], _mm256_and_si256(bits, magnitude));
    }
  }
  const __m256i both = _mm256_max_epu32(_mm256_max_epu32(m[0], m[1]), _mm256_max_epu32(m[2], m[3]));
  uint32_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), both);
  uint32_t largest = largestMagnitudeBits(weights + k, count - k);
  for (uint32_t lane : lanes) largest = std::max(largest, lane);
  return largest;
}
#endif

bool weightsInBound(const float* weights, size_t count) {
  uint32_t bound_bits;
  std::memcpy(&bound_bits, &kWeightBound, sizeof bound_bits);
#ifdef ORVEL_ROW_COSTS_AVX2
  if (kRowCostsAvx2) return largestMagnitudeBitsAvx2(weights, count) <= bound_bits;
#endif
  return largestMagnitudeBits(weights, count) <= bound_bits;
}

// `base` is the model's view: the taggers of one model share it, and the
// first of them to open it checks its weights for all.
const float* soundWeights(const char* base, size_t offset, size_t count,
                          std::vector<float>* repaired) {
  repaired->clear();
  const float* weights = reinterpret_cast<const float*>(base + offset);
  // In parts of 4 MB, which the taggers opening the model share.
  const size_t part = size_t{1} << 20;
  if (checkSharedViewInParts(base, offset, sizeof(float) * count, (count + part - 1) / part,
                             [&](size_t p) {
                               const size_t first = p * part;
                               return weightsInBound(weights + first,
                                                     std::min(part, count - first));
                             }))
    return weights;
  for (size_t k = 0; k < count; ++k) {
    if (std::isfinite(weights[k]) && std::fabs(weights[k]) <= kWeightBound) continue;
    repaired->assign(weights, weights + count);
    for (float& w : *repaired)
      if (!std::isfinite(w) || std::fabs(w) > kWeightBound) w = 0.0f;
    return repaired->data();
  }
  return weights;
}

template <class T>
T readAt(const char* base, size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

}  // namespace

bool DecoderFeatureIndex::open(const char* filename1, const char*) {
  const int row = standardForModelName(filename1);
  const StandardGeometry& g = kStandardGeometry[row];
  setStandard(row);
  if (!mmap_.open(filename1)) {
    what_.fail("feature_index", 126, "mmap_.open(filename1)", mmap_.what());
    return false;
  }
  da_.clear();
  useAnswerPages(nullptr, false);
  float_weights_ = nullptr;
  unigram_templates_.clear();
  bigram_templates_.clear();
  compileTemplates();
  // The trainer's models start with the version 100; a packed model
  // cannot, its first trie unit having base 1. A trained model of
  // templates finds its keys by the template path's own tables: the fixed
  // sets' answer tables are made only if a lookup of whole keys asks.
  if (mmap_.size() >= 4 && readAt<int32_t>(mmap_.begin(), kModelVersionAt) == kModelVersion)
    return openTrainedModel(filename1) &&
           (usesTemplates() || prepareAnswerTables());

  cost_factor_ = 1.0;
  maxid_ = g.maxid;
  xsize_ = 1;
  labels_.assign(g.labels, nullptr);
  // The size is checked before any pointer into the file is formed.
  const size_t expected = g.trie_bytes + sizeof(float) * size_t{g.maxid};
  if (mmap_.size() != expected) {
    what_.fail("feature_index", 144, "ptr == mmap_.end()",
               "model file is broken: ", filename1);
    return false;
  }
  da_.set_array(mmap_.begin(), g.trie_bytes / sizeof(DoubleArray::Unit));
  float_weights_ =
      soundWeights(mmap_.begin(), g.trie_bytes, maxid_, &repaired_weights_);
  return prepareAnswerTables();
}

void DecoderFeatureIndex::useAnswerPages(std::shared_ptr<ZeroedPages> pages, bool shared) {
  static_assert(sizeof(RememberedSet) == 64, "a remembered set is one cache line");
  answer_pages_ = std::move(pages);
  shared_tables_ = shared;
  char* const base = answer_pages_ ? static_cast<char*>(answer_pages_->data()) : nullptr;
  short_key_ids_ = base ? reinterpret_cast<int32_t*>(base) : nullptr;
  remembered_ = base ? reinterpret_cast<RememberedSet*>(base + kShortKeyBytes) : nullptr;
  pair_sets_ = base ? reinterpret_cast<uint32_t*>(base + kShortKeyBytes + kRememberedBytes)
                    : nullptr;
}

bool DecoderFeatureIndex::prepareAnswerTables() {
  // Zero bytes are empty tables. Their pages are cleared as they are first
  // touched: a short run pays for the few it reads, and the taggers of a
  // parallel run, which share the first one's, do not clear one each.
  useAnswerPages(std::make_shared<ZeroedPages>(kShortKeyBytes + kRememberedBytes + kPairBytes),
                 false);
  pair_shapes_ = nullptr;
  pair_words_ = 0;
  row_hints_ = false;
  return true;
}

bool DecoderFeatureIndex::openTrainedModel(const char* filename) {
  const char* base = mmap_.begin();
  const size_t size = mmap_.size();
  labels_.clear();
  // Every block must lie inside the file and the blocks must add up to
  // its size exactly; each test is made before the block is read.
  bool sound = size >= kModelHeaderBytes;
  double cost_factor = 1.0;
  uint32_t maxid = 0, xsize = 0, trie_bytes = 0, label_bytes = 0;
  uint32_t template_bytes = 0;
  size_t offset = kModelHeaderBytes;
  if (sound) {
    cost_factor = readAt<double>(base, kModelCostFactorAt);
    maxid = readAt<uint32_t>(base, kModelMaxIdAt);
    xsize = readAt<uint32_t>(base, kModelXSizeAt);
    trie_bytes = readAt<uint32_t>(base, kModelTrieBytesAt);
    label_bytes = readAt<uint32_t>(base, kModelLabelBytesAt);
    sound = label_bytes <= size - offset;
  }
  const char* label_block = base + offset;
  if (sound) {
    offset += label_bytes;
    sound = size - offset >= kModelTemplateSizeBytes;
  }
  if (sound) {
    template_bytes = readAt<uint32_t>(base, offset);
    offset += kModelTemplateSizeBytes;
    sound = template_bytes <= size - offset;
  }
  const char* template_block = base + offset;
  if (sound) {
    offset += template_bytes;
    sound = offset % kModelBlockAlign == 0 && trie_bytes % sizeof(DoubleArray::Unit) == 0 &&
            trie_bytes <= size - offset &&
            (size - offset - trie_bytes) == sizeof(float) * size_t{maxid} &&
            std::isfinite(cost_factor) && cost_factor > 0.0 && xsize > 0;
  }
  // Labels and templates are NUL-ended texts filling their blocks.
  if (sound) {
    sound = label_bytes > 0 && label_block[label_bytes - 1] == '\0' &&
            (template_bytes == 0 || template_block[template_bytes - 1] == '\0');
  }
  if (!sound) {
    what_.fail("feature_index", 144, "ptr == mmap_.end()",
               "model file is broken: ", filename);
    return false;
  }
  // Ids past the limit would wrap in the signed weight positions.
  if (maxid > kMaxWeightCount) {
    what_.fail("feature_index", 145, "maxid <= kMaxWeightCount",
               "model file declares ", maxid, " weights, more than the limit of ",
               kMaxWeightCount, ": ", filename);
    return false;
  }
  for (const char* p = label_block; p < label_block + label_bytes;
       p += std::strlen(p) + 1)
    labels_.push_back(p);
  // Label indexes are 16-bit in rows and lattice nodes.
  if (labels_.size() > kMaxLabelCount) {
    labels_.clear();
    what_.fail("feature_index", 144, "ptr == mmap_.end()",
               "model file is broken: ", filename);
    return false;
  }
  for (const char* p = template_block; p < template_block + template_bytes;
       p += std::strlen(p) + 1) {
    if (*p == '\0') continue;
    if (*p == 'U')
      unigram_templates_.push_back(p);
    else
      bigram_templates_.push_back(p);
  }
  cost_factor_ = cost_factor;
  maxid_ = maxid;
  xsize_ = xsize;
  if (!compileTemplates()) return false;
  da_.set_array(base + offset, trie_bytes / sizeof(DoubleArray::Unit));
  float_weights_ =
      soundWeights(base, offset + trie_bytes, maxid_, &repaired_weights_);
  return true;
}

int DecoderFeatureIndex::checkedId(const char* key, int id) const {
  if (id < 0) return -1;
  // Only a damaged model has such ids; refusing them keeps every cost
  // inside the weights.
  const size_t L = labels_.size();
  const size_t block = key[0] == 'U' ? L : L * L;
  if (static_cast<size_t>(id) + block > maxid_) return -1;
  return id;
}

int DecoderFeatureIndex::featureId(const char* key) {
  return checkedId(key, da_.exactMatchSearch(key));
}

namespace {

// Slot of a short key "U0d:" + a text with a code (textCode) in its
// digit's table, or -1 for any other key.
long shortKeySlot(const char* key, int* digit) {
  if (key[0] != 'U' || key[1] != '0' || key[2] < '0' || key[2] > '9' ||
      key[3] != ':' || key[4] == '\0')
    return -1;
  *digit = key[2] - '0';
  size_t length = 1;
  while (length < 4 && key[4 + length] != '\0') ++length;
  const uint32_t code = FeatureIndex::textCode(key + 4, length);
  return code == FeatureIndex::kNoCode ? -1 : static_cast<long>(code);
}

// The entry of a short key's bytes under its digit.
size_t shortKeyEntry(long slot, int digit) {
  return 10 * static_cast<size_t>(slot) + static_cast<size_t>(digit);
}

// A packed key's hash picks its set.
size_t rememberedSet(const uint64_t bytes[2]) {
  const uint64_t h = bytes[0] * 0x9E3779B97F4A7C15ull ^
                     (bytes[1] + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<size_t>(h >> (64 - kRememberedBits));
}

// A key's bytes gathered into two words, byte k at bits 8 (k mod 8) of
// word k / 8, the rest zero. Shifted in rather than stored bytewise and
// read back as words, which stalled on every key.
struct PackedKey {
  uint64_t words[2] = {0, 0};
  size_t length = 0;
  void add(char c) {
    words[length >> 3] |= uint64_t{static_cast<unsigned char>(c)} << (8 * (length & 7));
    ++length;
  }
  void add(const char* text, size_t n) {
    for (size_t k = 0; k < n; ++k) add(text[k]);
  }
};

// A key of 1 to 15 bytes packed into two words, and its set; false for a
// longer or empty key.
bool packKey(const char* key, uint64_t bytes[2], size_t* set) {
  PackedKey packed;
  for (; key[packed.length] != '\0'; packed.add(key[packed.length]))
    if (packed.length == 15) return false;
  if (packed.length == 0) return false;
  bytes[0] = packed.words[0];
  bytes[1] = packed.words[1];
  *set = rememberedSet(bytes);
  return true;
}

}  // namespace

void DecoderFeatureIndex::featureIds(const char* const* keys, size_t n,
                                     int* ids) {
  // Keys asked before are answered from memory; the rest walk the trie
  // together. Where each key's answer would be is found for all keys
  // first and fetched at once, so that the misses of the tables overlap.
  if (short_key_ids_ == nullptr) prepareAnswerTables();
  key_places_.resize(n);
  for (size_t k = 0; k < n; ++k) {
    KeyPlace& place = key_places_[k];
    int digit = 0;
    const long slot = shortKeySlot(keys[k], &digit);
    if (slot >= 0) {
      place.kind = KeyPlace::kShort;
      place.entry = shortKeyEntry(slot, digit);
      __builtin_prefetch(&short_key_ids_[place.entry]);
    } else if (packKey(keys[k], place.bytes, &place.entry)) {
      place.kind = KeyPlace::kRemembered;
      __builtin_prefetch(&remembered_[place.entry]);
    } else {
      place.kind = KeyPlace::kNone;
    }
  }
  answerPlaces(n, [keys](size_t k) { return keys[k]; }, ids);
}

void FeatureIndex::fixedKeyIds(const FixedKey* keys, size_t n, int* ids) {
  std::string text;
  for (size_t k = 0; k < n; ++k) {
    const FixedKey& key = keys[k];
    text.assign("U0");
    text.push_back(static_cast<char>('0' + key.digit));
    text.push_back(':');
    text.append(key.first, key.first_length);
    if (key.second) {
      text.push_back('/');
      text.append(key.second, key.second_length);
    }
    ids[k] = featureId(text.c_str());
  }
}

void DecoderFeatureIndex::fixedKeyIds(const FixedKey* keys, size_t n,
                                      int* ids) {
  // As featureIds, with each key's place found from its parts: the bytes
  // of a one-text key of one or two bytes, or the whole key packed as
  // packKey packs its string. Only the keys walked are written out.
  if (short_key_ids_ == nullptr) prepareAnswerTables();
  key_places_.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const FixedKey& key = keys[k];
    KeyPlace& place = key_places_[k];
    const size_t length =
        4 + key.first_length + (key.second ? 1 + key.second_length : 0);
    const uint32_t code =
        key.second || key.first_length == 0 ? kNoCode : textCode(key.first, key.first_length);
    if (code != kNoCode) {
      place.kind = KeyPlace::kShort;
      place.entry = shortKeyEntry(static_cast<long>(code), key.digit);
      __builtin_prefetch(&short_key_ids_[place.entry]);
    } else if (length <= 15) {
      PackedKey packed;
      packed.add('U');
      packed.add('0');
      packed.add(static_cast<char>('0' + key.digit));
      packed.add(':');
      packed.add(key.first, key.first_length);
      if (key.second) {
        packed.add('/');
        packed.add(key.second, key.second_length);
      }
      place.bytes[0] = packed.words[0];
      place.bytes[1] = packed.words[1];
      place.kind = KeyPlace::kRemembered;
      place.entry = rememberedSet(place.bytes);
      __builtin_prefetch(&remembered_[place.entry]);
    } else {
      place.kind = KeyPlace::kNone;
    }
  }
  answerPlaces(
      n,
      [this, keys](size_t k) {
        const FixedKey& key = keys[k];
        walk_offsets_.push_back(walk_text_.size());
        walk_text_.append("U0");
        walk_text_.push_back(static_cast<char>('0' + key.digit));
        walk_text_.push_back(':');
        walk_text_.append(key.first, key.first_length);
        if (key.second) {
          walk_text_.push_back('/');
          walk_text_.append(key.second, key.second_length);
        }
        walk_text_.push_back('\0');
        // A position, not a pointer: the text may move as it grows.
        return static_cast<const char*>(nullptr);
      },
      ids);
}

template <typename KeyText>
void DecoderFeatureIndex::answerPlaces(size_t n, KeyText key, int* ids) {
  walk_keys_.clear();
  walk_slots_.clear();
  walk_text_.clear();
  walk_offsets_.clear();
  for (size_t k = 0; k < n; ++k) {
    const KeyPlace& place = key_places_[k];
    if (place.kind == KeyPlace::kShort) {
      const int32_t id = __atomic_load_n(&short_key_ids_[place.entry], __ATOMIC_RELAXED) - 2;
      if (id != -2) {
        ids[k] = id;
        continue;
      }
    } else if (place.kind == KeyPlace::kRemembered) {
      const RememberedSet& set = remembered_[place.entry];
      const uint32_t ways = __atomic_load_n(&set.ways, __ATOMIC_ACQUIRE) & 3;
      uint32_t w = 0;
      while (w < ways && (set.keys[w][0] != place.bytes[0] ||
                          set.keys[w][1] != place.bytes[1]))
        ++w;
      if (w < ways) {
        ids[k] = set.ids[w];
        continue;
      }
    }
    walk_keys_.push_back(key(k));
    walk_slots_.push_back(k);
  }
  // Keys written out for the walk are pointed at once all are written.
  if (!walk_offsets_.empty())
    for (size_t w = 0; w < walk_keys_.size(); ++w)
      walk_keys_[w] = walk_text_.data() + walk_offsets_[w];
  walk_ids_.resize(walk_keys_.size());
  da_.exactMatchSearchMany(walk_keys_.data(), walk_keys_.size(),
                           walk_ids_.data());
  for (size_t w = 0; w < walk_keys_.size(); ++w) {
    const size_t k = walk_slots_[w];
    ids[k] = checkedId(walk_keys_[w], walk_ids_[w]);
    const KeyPlace& place = key_places_[k];
    if (place.kind == KeyPlace::kShort)
      __atomic_store_n(&short_key_ids_[place.entry], ids[k] + 2, __ATOMIC_RELAXED);
    else if (place.kind == KeyPlace::kRemembered)
      rememberKey(place, ids[k]);
  }
  // The costs read these weights next; start fetching them now, every
  // cache line of a unigram's block (L floats, two or three lines).
  if (float_weights_) {
    const size_t L = labels_.size();
    for (size_t k = 0; k < n; ++k) {
      if (ids[k] < 0) continue;
      const float* w = float_weights_ + ids[k];
      for (size_t y = 0; y < L; y += 16) __builtin_prefetch(w + y);
      if (L > 0) __builtin_prefetch(w + L - 1);
    }
  }
}

void DecoderFeatureIndex::rememberKey(const KeyPlace& place, int id) {
  RememberedSet& set = remembered_[place.entry];
  const auto holds = [&set, &place](uint32_t w) {
    return set.keys[w][0] == place.bytes[0] && set.keys[w][1] == place.bytes[1];
  };
  if (!shared_tables_) {
    // The newest answer goes first; the oldest of the set leaves. A key
    // asked twice in one call is walked twice but kept once.
    if (holds(0)) return;
    std::memmove(set.keys[1], set.keys[0], 2 * sizeof(set.keys[0]));
    std::memmove(set.ids + 1, set.ids, 2 * sizeof(set.ids[0]));
    set.keys[0][0] = place.bytes[0];
    set.keys[0][1] = place.bytes[1];
    set.ids[0] = id;
    if (set.ways < 3) ++set.ways;
    return;
  }
  // A shared set takes the key into its first free way under its mark; a
  // full set, or one another thread is adding to, keeps none.
  uint32_t ways = __atomic_load_n(&set.ways, __ATOMIC_ACQUIRE);
  if (ways >= 3 || !__atomic_compare_exchange_n(&set.ways, &ways, ways | kAdding, false,
                                                __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return;
  for (uint32_t w = 0; w < ways; ++w) {
    if (holds(w)) {
      __atomic_store_n(&set.ways, ways, __ATOMIC_RELEASE);
      return;
    }
  }
  set.keys[ways][0] = place.bytes[0];
  set.keys[ways][1] = place.bytes[1];
  set.ids[ways] = id;
  __atomic_store_n(&set.ways, ways + 1, __ATOMIC_RELEASE);
}

namespace {

// The set of a text pair by its codes.
inline size_t pairSet(uint32_t a, uint32_t b) {
  const uint64_t h = (uint64_t{a} << 32 | b) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> (64 - kPairBits));
}

// Starts fetching every cache line of the blocks of the m ids (L floats
// each; none for an id below 0). kL, when not 0, is L known when
// compiling.
template <size_t kL>
void prefetchBlocks(const float* weights, const int* ids, size_t m, size_t runtime_L) {
  const size_t L = kL != 0 ? kL : runtime_L;
  for (size_t k = 0; k < m; ++k) {
    if (ids[k] < 0) continue;
    const float* w = weights + ids[k];
    __builtin_prefetch(w);
    if (L > 16) __builtin_prefetch(w + 16);
    for (size_t y = 32; y < L; y += 16) __builtin_prefetch(w + y);
    __builtin_prefetch(w + L - 1);
  }
}

}  // namespace

inline const uint32_t* DecoderFeatureIndex::findPairIn(size_t set_at, uint32_t a,
                                                        uint32_t b) const {
  // A way's first code is never 0 (no text of one byte is NUL), so an
  // empty way matches no pair.
  const uint32_t* set = pair_sets_ + set_at;
  const size_t ways = kPairSetWords / pair_words_;
  for (size_t w = 0; w < ways; ++w, set += pair_words_)
    if (__atomic_load_n(&set[0], __ATOMIC_ACQUIRE) == a &&
        __atomic_load_n(&set[1], __ATOMIC_RELAXED) == b)
      return set + 2;
  return nullptr;
}

const uint32_t* DecoderFeatureIndex::findPair(uint32_t a, uint32_t b) const {
  return findPairIn(kPairSetWords * pairSet(a, b), a, b);
}

uint32_t* DecoderFeatureIndex::sharedPairWay(uint32_t a, uint32_t b) {
  // A free way is claimed by its first code, filled, and shown by writing
  // the code last; a pair two threads add at once may get two ways.
  uint32_t* set = pair_sets_ + kPairSetWords * pairSet(a, b);
  const size_t ways = kPairSetWords / pair_words_;
  for (size_t w = 0; w < ways; ++w, set += pair_words_) {
    uint32_t first = __atomic_load_n(&set[0], __ATOMIC_ACQUIRE);
    if (first == 0 && __atomic_compare_exchange_n(&set[0], &first, kAddingPair, false,
                                                  __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
      for (size_t d = 2; d < pair_words_; ++d)
        __atomic_store_n(&set[d], static_cast<uint32_t>(-2), __ATOMIC_RELAXED);
      __atomic_store_n(&set[1], b, __ATOMIC_RELAXED);
      __atomic_store_n(&set[0], a, __ATOMIC_RELEASE);
      return set + 2;
    }
    if (first == a && __atomic_load_n(&set[1], __ATOMIC_RELAXED) == b) return set + 2;
  }
  return nullptr;
}

void DecoderFeatureIndex::hintRow(size_t i, const char* text) {
  // The codes of buildFeatures (textCode), and "_B-1", "_B-2" before the
  // first row.
  size_t length = 0;
  while (length < 4 && text[length] != '\0') ++length;
  const uint32_t code = length == 0 ? kNoCode : textCode(text, length);
  if (i == 0) {
    hint_codes_[0] = kBoundaryCodes;
    hint_codes_[1] = kBoundaryCodes + 1;
  }
  if (code != kNoCode) {
    const int32_t* unigrams = short_key_ids_ + 10 * size_t{code};
    __builtin_prefetch(unigrams + unigram_digit_low_);
    __builtin_prefetch(unigrams + unigram_digit_high_);
    for (size_t g = 1; g <= 2; ++g) {
      const uint32_t before = hint_codes_[g - 1];
      if (gap_low_[g] <= gap_high_[g] && before != kNoCode)
        __builtin_prefetch(pair_sets_ + kPairSetWords * pairSet(before, code));
    }
  }
  hint_codes_[1] = hint_codes_[0];
  hint_codes_[0] = code;
}

void DecoderFeatureIndex::fixedSetIds(const FixedShape* shapes, size_t count,
                                      const Context* texts,
                                      const uint32_t* codes, size_t n,
                                      int* ids) {
  // Each answer is read from the tables by the codes of its texts; the
  // keys of a text without a code, and those not asked before, go to
  // fixedKeyIds by their parts and their answers are kept here after.
  if (short_key_ids_ == nullptr) prepareAnswerTables();
  if (pair_shapes_ != shapes) {
    // A shared table cannot be cleared for other shapes: the tagger takes
    // tables of its own again.
    if (pair_shapes_ != nullptr && shared_tables_) prepareAnswerTables();
    // Where each feature reads its answer: a unigram's in the short keys'
    // table under its digit, a pair feature's in the way of its pair, the
    // pairs of a gap (1 or 2 places apart) being found once per place for
    // every feature of that gap.
    for (int& slot : pair_slot_) slot = -1;
    size_t digits = 0;
    for (size_t g = 0; g < 3; ++g) {
      gap_low_[g] = 4;
      gap_high_[g] = 0;
    }
    unigram_digit_low_ = 9;
    unigram_digit_high_ = 0;
    for (size_t k = 0; k < count; ++k) {
      const FixedShape& f = shapes[k];
      if (f.second < 0) {
        unigram_digit_low_ = std::min(unigram_digit_low_, static_cast<size_t>(f.number));
        unigram_digit_high_ = std::max(unigram_digit_high_, static_cast<size_t>(f.number));
        continue;
      }
      const size_t g = static_cast<size_t>(f.second - f.first);
      gap_low_[g] = std::min(gap_low_[g], static_cast<size_t>(f.first));
      gap_high_[g] = std::max(gap_high_[g], static_cast<size_t>(f.first));
      if (pair_slot_[f.number] < 0) pair_slot_[f.number] = static_cast<int>(digits++);
    }
    for (size_t k = 0; k < count; ++k) {
      const FixedShape& f = shapes[k];
      const size_t g = f.second < 0 ? 0 : static_cast<size_t>(f.second - f.first);
      reads_[k] = g == 0 ? ShapeRead{0, static_cast<size_t>(f.first), static_cast<size_t>(f.number)}
                         : ShapeRead{g, static_cast<size_t>(f.first) - gap_low_[g],
                                     static_cast<size_t>(pair_slot_[f.number])};
    }
    pair_words_ = 2 + digits;
    // The answers of other shapes are in other places; a table just made
    // is empty already.
    if (pair_shapes_) std::memset(pair_sets_, 0, kPairBytes);
    pair_shapes_ = shapes;
    row_hints_ = true;
  }
  const int32_t* unigrams = short_key_ids_;
  for (size_t first = 0; first < n; first += kTokensPerRun) {
    const size_t tokens = std::min(kTokensPerRun, n - first);
    int* out = ids + first * count;
    // Every pair's set first, fetched, so that the misses overlap; then
    // the way of each.
    const uint32_t* way_at[2][kTokensPerRun + 4];
    size_t set_at[2][kTokensPerRun + 4];
    for (size_t g = 1; g <= 2; ++g) {
      if (gap_low_[g] > gap_high_[g]) continue;
      const uint32_t* a = codes + first + gap_low_[g];
      const size_t places = tokens + gap_high_[g] - gap_low_[g];
      for (size_t p = 0; p < places; ++p) {
        size_t set = ~size_t{0};
        if (a[p] != kNoCode && a[p + g] != kNoCode) {
          set = kPairSetWords * pairSet(a[p], a[p + g]);
          __builtin_prefetch(pair_sets_ + set);
        }
        set_at[g - 1][p] = set;
      }
    }
    for (size_t g = 1; g <= 2; ++g) {
      if (gap_low_[g] > gap_high_[g]) continue;
      const uint32_t* a = codes + first + gap_low_[g];
      const size_t places = tokens + gap_high_[g] - gap_low_[g];
      for (size_t p = 0; p < places; ++p) {
        way_at[g - 1][p] = set_at[g - 1][p] != ~size_t{0}
                               ? findPairIn(set_at[g - 1][p], a[p], a[p + g])
                               : nullptr;
      }
    }
    // Feature by feature, so that a feature's places stay in registers;
    // the misses are then listed token by token, as the keys come.
    int missed = 0;
    for (size_t k = 0; k < count; ++k) {
      const ShapeRead r = reads_[k];
      int* o = out + k;
      if (r.gap == 0) {
        const uint32_t* a = codes + first + r.place;
        const int32_t* u = unigrams + r.answer;
        for (size_t t = 0; t < tokens; ++t, o += count) {
          const int id =
              a[t] != kNoCode ? __atomic_load_n(&u[10 * size_t{a[t]}], __ATOMIC_RELAXED) - 2 : -2;
          *o = id;
          missed |= id == -2;
        }
      } else {
        const uint32_t* const* ways = way_at[r.gap - 1] + r.place;
        for (size_t t = 0; t < tokens; ++t, o += count) {
          const int id = ways[t] ? static_cast<int32_t>(
                                       __atomic_load_n(&ways[t][r.answer], __ATOMIC_RELAXED))
                                 : -2;
          *o = id;
          missed |= id == -2;
        }
      }
    }
    miss_keys_parts_.clear();
    miss_places_.clear();
    for (size_t j = 0; missed && j < tokens * count; ++j) {
      if (out[j] != -2) continue;
      const size_t t = j / count;
      const FixedShape& f = shapes[j % count];
      const Context& x = texts[first + t + f.first];
      const Context* y = f.second < 0 ? nullptr : &texts[first + t + f.second];
      miss_keys_parts_.push_back(
          FixedKey{x.text, x.length, y ? y->text : nullptr, y ? y->length : 0, f.number});
      miss_places_.push_back(j);
    }
    if (!miss_places_.empty()) {
      miss_answers_.resize(miss_places_.size());
      fixedKeyIds(miss_keys_parts_.data(), miss_keys_parts_.size(), miss_answers_.data());
      for (size_t m = 0; m < miss_places_.size(); ++m) {
        const size_t place = miss_places_[m];
        const int id = miss_answers_[m];
        out[place] = id;
        const size_t t = place / count;
        const FixedShape& f = shapes[place % count];
        const uint32_t a = codes[first + t + f.first];
        if (a == kNoCode) continue;
        if (f.second < 0) {
          __atomic_store_n(&short_key_ids_[10 * size_t{a} + static_cast<size_t>(f.number)],
                           id + 2, __ATOMIC_RELAXED);
          continue;
        }
        const uint32_t b = codes[first + t + f.second];
        if (b == kNoCode) continue;
        uint32_t* way = shared_tables_ ? sharedPairWay(a, b)
                                       : const_cast<uint32_t*>(findPair(a, b));
        if (!way && shared_tables_) continue;  // its set is full
        if (!way) {
          // The newest pair goes first; the oldest of the set leaves.
          uint32_t* set = pair_sets_ + kPairSetWords * pairSet(a, b);
          const size_t ways = kPairSetWords / pair_words_;
          std::memmove(set + pair_words_, set, (ways - 1) * pair_words_ * sizeof(uint32_t));
          set[0] = a;
          set[1] = b;
          way = set + 2;
          for (size_t d = 0; d + 2 < pair_words_; ++d) way[d] = static_cast<uint32_t>(-2);
        }
        __atomic_store_n(&way[pair_slot_[f.number]], static_cast<uint32_t>(id), __ATOMIC_RELAXED);
      }
    }
    // The costs read these weights next; start fetching them now, every
    // cache line of a unigram's block (L floats, two or three lines: the
    // packed models' 16 and 19 need no loop).
    if (float_weights_ && !labels_.empty()) {
      const size_t L = labels_.size();
      if (L == 19)
        prefetchBlocks<19>(float_weights_, out, tokens * count, L);
      else if (L == 16)
        prefetchBlocks<16>(float_weights_, out, tokens * count, L);
      else
        prefetchBlocks<0>(float_weights_, out, tokens * count, L);
    }
  }
}

void DecoderFeatureIndex::freshIds(const char* const* keys,
                                   const uint32_t* skips,
                                   const uint32_t* starts, size_t n,
                                   int* ids) {
  // The template path remembers these answers itself.
  da_.exactMatchSearchManyFrom(keys, skips, starts, n, ids);
  for (size_t k = 0; k < n; ++k) ids[k] = checkedId(keys[k], ids[k]);
}

uint32_t DecoderFeatureIndex::keyStart(const std::string& prefix) {
  return da_.prefixNode(prefix.data(), prefix.size());
}

bool DecoderFeatureIndex::shareAnswersWith(FeatureIndex* first) {
  // One view of one file (views are shared within the process): the
  // same trie, so the same answer to every key.
  DecoderFeatureIndex* other = dynamic_cast<DecoderFeatureIndex*>(first);
  if (other == nullptr || other == this || other->mmap_.size() == 0 ||
      other->mmap_.size() != mmap_.size() ||
      other->mmap_.begin() != mmap_.begin())
    return false;
  if (usesTemplates() || other->usesTemplates()) return shareTemplateAnswers(first);
  // The fixed sets' tables, of one standard's shapes: from now on both
  // fill the first one's, in the shared tables' form.
  if (!answer_pages_ || !other->answer_pages_ || other->standard() != standard())
    return false;
  other->shared_tables_ = true;
  useAnswerPages(other->answer_pages_, true);
  pair_shapes_ = nullptr;
  return true;
}

void DecoderFeatureIndex::clear() {
  string_pool_.rewind();
  feature_cache_.clear();
  for (size_t t = 0; t < node_pools_.size(); ++t) {
    node_pools_[t]->rewind();
    path_pools_[t]->rewind();
  }
}

}  // namespace ORVEL
