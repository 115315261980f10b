// Plain decoding (no n-best, verbose level 0): Viterbi over the rows'
// cost vectors and one label-pair matrix per run of equal bigram lists,
// with no lattice records at all. A row needs its L costs (scratch),
// its L back-pointers and nothing else, so a long sentence costs a few
// dozen bytes per character beyond its rows and feature lists.
//
// The step is the max-plus product of Viterbi (Viterbi 1967) turned
// inside out: the outer loop runs over the left label a and the inner one
// over the right labels j, four at a time where the processor has
// AVX2 (chosen at run time; plain loops otherwise). Each j still sees its sums
// (best[a] + t[a][j]) + cost[j] in the order a = 0, 1, ... and keeps the
// first strictly larger one, so the choices and scores are those of the
// record lattice bit for bit; only the order in which the j are visited
// changes, and they do not depend on each other.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tagger/plain_decoder.h"

#include "features/feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

// Rows are padded to whole groups of four labels.
const size_t kLanes = 4;

// Sentences of up to this many rows keep every row's scores (8 bytes a
// label) for the walk back; a longer one takes the step with
// back-pointers (2 bytes a label), so that its memory stays as it was.
const size_t kScoreRows = 1024;

// The record lattice's starting bound: a sum must beat it to be chosen.
const double kNoScore = -1e37;

// current[j] and back[j] for one row: previous holds the left row's best
// scores, matrix the pair costs a * stride + j, cost the row's own costs
// (stride entries, the padding included). back[j] is L when no sum beat
// the bound, as a node without a predecessor.
void viterbiStepGeneric(const double* previous, const double* matrix,
                        const double* cost, size_t L, size_t stride,
                        double* current, uint16_t* back) {
  for (size_t j = 0; j < L; ++j) {
    double best = kNoScore;
    size_t label = L;
    for (size_t a = 0; a < L; ++a) {
      const double s = (previous[a] + matrix[a * stride + j]) + cost[j];
      const bool better = s > best;
      best = better ? s : best;
      label = better ? a : label;
    }
    current[j] = label < L ? best : cost[j];
    back[j] = static_cast<uint16_t>(label);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEL_VITERBI_AVX2 1

// K groups of four right labels at once, so that K independent chains of
// compare and blend overlap. Labels are carried as doubles, exact up to
// 2^53, which keeps every lane operation a double one. The groups are
// named variables, not an array: over an array the compiler stored every
// running maximum to the stack on each round.
//
// The running maximum is taken with max, which is the blend it replaces:
// max(s, best) gives s exactly when s > best (ordered), else best, so a
// NaN sum and a tie both keep best, as in the scalar step.
template <int K>
__attribute__((target("avx2"), always_inline)) inline void viterbiGroups(
    const double* previous, const double* matrix, const double* cost,
    size_t L, size_t stride, size_t j0, double* current, uint16_t* back) {
  const __m256d bound = _mm256_set1_pd(kNoScore);
  const __m256d none = _mm256_set1_pd(static_cast<double>(L));
  __m256d b0 = bound, b1 = bound, b2 = bound, b3 = bound, b4 = bound;
  __m256d l0 = none, l1 = none, l2 = none, l3 = none, l4 = none;
  // Counted up in the lanes: a conversion per round would cost more.
  __m256d la = _mm256_set1_pd(-1.0);
  const __m256d one = _mm256_set1_pd(1.0);
  const double* c = cost + j0;
  const double* row = matrix + j0;
  for (size_t a = 0; a < L; ++a, row += stride) {
    la = _mm256_add_pd(la, one);
    const __m256d p = _mm256_broadcast_sd(previous + a);
    // The blend takes the compare's mask as it is: written as a select,
    // the compiler turned the mask into a sign test first.
#define ORVEL_VITERBI_GROUP(k)                                          \
    if (K > k) {                                                        \
      const __m256d s = _mm256_add_pd(                                  \
          _mm256_add_pd(p, _mm256_loadu_pd(row + 4 * k)),               \
          _mm256_loadu_pd(c + 4 * k));                                  \
      const __m256d better = _mm256_cmp_pd(s, b##k, _CMP_GT_OQ);       \
      b##k = _mm256_max_pd(s, b##k);                                    \
      l##k = _mm256_blendv_pd(l##k, la, better);                        \
    }
    ORVEL_VITERBI_GROUP(0)
    ORVEL_VITERBI_GROUP(1)
    ORVEL_VITERBI_GROUP(2)
    ORVEL_VITERBI_GROUP(3)
    ORVEL_VITERBI_GROUP(4)
#undef ORVEL_VITERBI_GROUP
  }
  const __m256d best[5] = {b0, b1, b2, b3, b4};
  const __m256d label[5] = {l0, l1, l2, l3, l4};
  for (int k = 0; k < K; ++k) {
    const __m256d found = _mm256_cmp_pd(label[k], none, _CMP_NEQ_OQ);
    _mm256_storeu_pd(current + j0 + 4 * k,
                     _mm256_blendv_pd(_mm256_loadu_pd(c + 4 * k), best[k], found));
    // Four labels of up to 65535 in one store; lanes past L land in the
    // next row's back-pointers, which its own step writes later, or in
    // the padding after the last row.
    const __m128i words = _mm256_cvttpd_epi32(label[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(back + j0 + 4 * k),
                     _mm_packus_epi32(words, words));
  }
}

__attribute__((target("avx2"))) void viterbiStepAvx2(
    const double* previous, const double* matrix, const double* cost,
    size_t L, size_t stride, double* current, uint16_t* back) {
  size_t j0 = 0;
  for (; j0 + 20 <= stride; j0 += 20)
    viterbiGroups<5>(previous, matrix, cost, L, stride, j0, current, back);
  switch ((stride - j0) / 4) {
    case 4: viterbiGroups<4>(previous, matrix, cost, L, stride, j0, current, back); break;
    case 3: viterbiGroups<3>(previous, matrix, cost, L, stride, j0, current, back); break;
    case 2: viterbiGroups<2>(previous, matrix, cost, L, stride, j0, current, back); break;
    case 1: viterbiGroups<1>(previous, matrix, cost, L, stride, j0, current, back); break;
    default: break;
  }
}

// The scores alone, with no back-pointers: each group's running maximum
// is the one viterbiGroups keeps, and a sum beat the bound exactly when
// that maximum is above it. The choice is found again on the way back
// (leftLabelOf), for the one label of each row that the path takes.
//
// The row's own cost is added once, to the largest previous[a] + t[a][j]:
// adding c rounds monotonically, so the largest of the (x + c) is the
// largest x plus c, to the bit; a NaN x is passed over in both, and an
// infinite c that makes the sum NaN leaves it below the bound in both.
//
// kL, when not 0, is L known when compiling, the stride then 4 K: the
// loop over the left labels unrolls whole, with fixed offsets.
template <int K, size_t kL = 0>
__attribute__((target("avx2"), always_inline)) inline void scoreGroups(
    const double* previous, const double* matrix, const double* cost,
    size_t runtime_L, size_t runtime_stride, size_t j0, double* current) {
  const size_t L = kL != 0 ? kL : runtime_L;
  const size_t stride = kL != 0 ? 4 * K : runtime_stride;
  const __m256d bound = _mm256_set1_pd(kNoScore);
  const __m256d low = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  __m256d b0 = low, b1 = low, b2 = low, b3 = low, b4 = low;
  const double* c = cost + j0;
  const double* row = matrix + j0;
  // Two left labels a round, in order: the loop's own steps were a fifth
  // of the work.
#define ORVEL_VITERBI_GROUP(k, p, m)                                    \
    if (K > k) {                                                        \
      const __m256d x = _mm256_add_pd(p, _mm256_loadu_pd(m + 4 * k));   \
      b##k = _mm256_max_pd(x, b##k);                                    \
    }
#define ORVEL_VITERBI_ROW(p, m)                                         \
    ORVEL_VITERBI_GROUP(0, p, m)                                        \
    ORVEL_VITERBI_GROUP(1, p, m)                                        \
    ORVEL_VITERBI_GROUP(2, p, m)                                        \
    ORVEL_VITERBI_GROUP(3, p, m)                                        \
    ORVEL_VITERBI_GROUP(4, p, m)
  size_t a = 0;
#pragma GCC unroll 16
  for (; a + 2 <= L; a += 2, row += 2 * stride) {
    const __m256d p0 = _mm256_broadcast_sd(previous + a);
    const __m256d p1 = _mm256_broadcast_sd(previous + a + 1);
    const double* next = row + stride;
    ORVEL_VITERBI_ROW(p0, row)
    ORVEL_VITERBI_ROW(p1, next)
  }
  if (a < L) {
    const __m256d p0 = _mm256_broadcast_sd(previous + a);
    ORVEL_VITERBI_ROW(p0, row)
  }
#undef ORVEL_VITERBI_ROW
#undef ORVEL_VITERBI_GROUP
  const __m256d best[5] = {b0, b1, b2, b3, b4};
  for (int k = 0; k < K; ++k) {
    const __m256d own = _mm256_loadu_pd(c + 4 * k);
    const __m256d s = _mm256_add_pd(best[k], own);
    const __m256d found = _mm256_cmp_pd(s, bound, _CMP_GT_OQ);
    _mm256_storeu_pd(current + j0 + 4 * k, _mm256_blendv_pd(own, s, found));
  }
}

__attribute__((target("avx2"))) void scoreStepAvx2(
    const double* previous, const double* matrix, const double* cost,
    size_t L, size_t stride, double* current) {
  size_t j0 = 0;
  for (; j0 + 20 <= stride; j0 += 20)
    scoreGroups<5>(previous, matrix, cost, L, stride, j0, current);
  switch ((stride - j0) / 4) {
    case 4: scoreGroups<4>(previous, matrix, cost, L, stride, j0, current); break;
    case 3: scoreGroups<3>(previous, matrix, cost, L, stride, j0, current); break;
    case 2: scoreGroups<2>(previous, matrix, cost, L, stride, j0, current); break;
    case 1: scoreGroups<1>(previous, matrix, cost, L, stride, j0, current); break;
    default: break;
  }
}

// scoreStepAvx2 of rows 1 to n - 1 of a sentence, row i's scores at
// scores + i * stride from those of row i - 1 and the costs at costs +
// i * stride, for L known when compiling (one run of groups, the stride
// 4 K): the steps unrolled.
template <int K, size_t kL>
__attribute__((target("avx2"))) void scoreRowsFixed(double* scores, const double* matrix,
                                                    const double* costs, size_t n) {
  const size_t stride = 4 * K;
  for (size_t i = 1; i < n; ++i)
    scoreGroups<K, kL>(scores + (i - 1) * stride, matrix, costs + i * stride, kL, stride, 0,
                       scores + i * stride);
}

void scoreRowsAvx2(double* scores, const double* matrix, const double* costs, size_t L,
                   size_t stride, size_t n) {
  // Every label count of one run of groups (up to 20) unrolled: a cascade
  // model's 14 labels as much as the recognisers' 16 and 19.
  switch (L) {
#define ORVEL_FIXED_ROWS(l) \
    case l: return scoreRowsFixed<(l + 3) / 4, l>(scores, matrix, costs, n);
    ORVEL_FIXED_ROWS(1) ORVEL_FIXED_ROWS(2) ORVEL_FIXED_ROWS(3) ORVEL_FIXED_ROWS(4)
    ORVEL_FIXED_ROWS(5) ORVEL_FIXED_ROWS(6) ORVEL_FIXED_ROWS(7) ORVEL_FIXED_ROWS(8)
    ORVEL_FIXED_ROWS(9) ORVEL_FIXED_ROWS(10) ORVEL_FIXED_ROWS(11) ORVEL_FIXED_ROWS(12)
    ORVEL_FIXED_ROWS(13) ORVEL_FIXED_ROWS(14) ORVEL_FIXED_ROWS(15) ORVEL_FIXED_ROWS(16)
    ORVEL_FIXED_ROWS(17) ORVEL_FIXED_ROWS(18) ORVEL_FIXED_ROWS(19) ORVEL_FIXED_ROWS(20)
#undef ORVEL_FIXED_ROWS
    default: break;
  }
  for (size_t i = 1; i < n; ++i)
    scoreStepAvx2(scores + (i - 1) * stride, matrix, costs + i * stride, L, stride,
                  scores + i * stride);
}

// The left label that the step chose for one right label: the sums
// (previous[a] + column[a]) + cost, column being the matrix's column of
// that label (-inf past L), are made again in the same order. The running
// maximum of the step is their largest (a NaN never beats), and the first
// strictly larger is the first sum equal to it; L when none beat the
// bound.
//
// kStride, when not 0, is the stride known when compiling: both loops
// unroll.
template <size_t kStride>
__attribute__((target("avx2"), always_inline)) inline size_t leftLabelOf(
    const double* previous, const double* column, double cost, size_t L,
    size_t runtime_stride) {
  const size_t stride = kStride != 0 ? kStride : runtime_stride;
  const __m256d c = _mm256_set1_pd(cost);
  __m256d best = _mm256_set1_pd(kNoScore);
  for (size_t a = 0; a < stride; a += kLanes) {
    const __m256d s = _mm256_add_pd(
        _mm256_add_pd(_mm256_loadu_pd(previous + a), _mm256_loadu_pd(column + a)), c);
    best = _mm256_max_pd(s, best);
  }
  // No lane of best is NaN, so the order of the last maxima is free.
  __m256d swapped = _mm256_permute2f128_pd(best, best, 1);
  best = _mm256_max_pd(best, swapped);
  best = _mm256_max_pd(best, _mm256_permute_pd(best, 5));
  const double top = _mm256_cvtsd_f64(best);
  if (!(top > kNoScore)) return L;
  for (size_t a = 0; a < stride; a += kLanes) {
    const __m256d s = _mm256_add_pd(
        _mm256_add_pd(_mm256_loadu_pd(previous + a), _mm256_loadu_pd(column + a)), c);
    const int equal = _mm256_movemask_pd(_mm256_cmp_pd(s, best, _CMP_EQ_OQ));
    if (equal != 0) return a + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(equal)));
  }
  return L;
}

// The walk back from the last row's label: each row's label from the
// next one's, until the first row or a row whose label had none before
// it. The packed models' strides (20 and 16) take it unrolled.
template <size_t kStride>
__attribute__((target("avx2"))) void walkBackAvx2(const double* scores, const double* columns,
                                                  const double* costs, size_t L,
                                                  size_t runtime_stride, size_t n,
                                                  size_t label, unsigned short* result) {
  const size_t stride = kStride != 0 ? kStride : runtime_stride;
  for (size_t i = n; i-- > 0;) {
    result[i] = static_cast<unsigned short>(label);
    if (i == 0) break;
    label = leftLabelOf<kStride>(scores + (i - 1) * stride, columns + label * stride,
                                 costs[i * stride + label], L, stride);
    if (label == L) break;
  }
}

void walkBack(const double* scores, const double* columns, const double* costs, size_t L,
              size_t stride, size_t n, size_t label, unsigned short* result) {
  if (stride == 20)
    walkBackAvx2<20>(scores, columns, costs, L, stride, n, label, result);
  else if (stride == 16)
    walkBackAvx2<16>(scores, columns, costs, L, stride, n, label, result);
  else
    walkBackAvx2<0>(scores, columns, costs, L, stride, n, label, result);
}
#endif

typedef void (*ViterbiStep)(const double*, const double*, const double*,
                            size_t, size_t, double*, uint16_t*);

bool hasAvx2() {
#ifdef ORVEL_VITERBI_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

ViterbiStep stepOfKind(ViterbiKind kind) {
#ifdef ORVEL_VITERBI_AVX2
  if (kind == kViterbiAvx2) return viterbiStepAvx2;
#else
  (void)kind;
#endif
  return viterbiStepGeneric;
}

ViterbiStep viterbiStep = stepOfKind(hasAvx2() ? kViterbiAvx2 : kViterbiGeneric);

#ifdef ORVEL_VITERBI_AVX2
// Set while the AVX2 step is chosen: sentences whose pairs share one list
// then take the steps without back-pointers.
bool scoresOnly = hasAvx2();
#endif

bool sameList(const int* a, const int* b) {
  if (a == b) return true;
  for (; *a != -1 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The end of the best path: the first label of the highest score, label
// 0 when no score passes the bound.
size_t bestLastLabel(const double* scores, size_t L) {
  double best = kNoScore;
  size_t label = L;
  for (size_t j = 0; j < L; ++j) {
    if (scores[j] > best) {
      best = scores[j];
      label = j;
    }
  }
  return label == L ? 0 : label;
}

}  // namespace

bool useViterbiKind(ViterbiKind kind) {
  if (kind == kViterbiAvx2 && !hasAvx2()) return false;
  viterbiStep = stepOfKind(kind);
#ifdef ORVEL_VITERBI_AVX2
  scoresOnly = kind == kViterbiAvx2;
#endif
  return true;
}

bool TaggerImpl::sameFeatureList(const int* a, const int* b) {
  return sameList(a, b);
}

void TaggerImpl::decodePlain() {
  DecodeScratch& s = scratch();
  const size_t n = size();
  const size_t L = ysize_;
  paths_ready_ = false;
  lattice_pending_ = false;
  nodes_pending_ = true;
  lattice_rows_ = n;
  if (n == 0 || L == 0) return;
  const size_t stride = (L + kLanes - 1) / kLanes * kLanes;
  const FeatureCache& cache = feature_index_->feature_cache();
  // The matrix of the last list is kept from one sentence to the next
  // (the fixed sets have one bigram list for every pair) as long as the
  // weights are the mapped ones, which never change, and the cost factor
  // is the same.
  const float* weights = feature_index_->float_weights_;
  if (!weights || weights != s.matrix_weights_ ||
      feature_index_->cost_factor_ != s.matrix_cost_factor_ ||
      s.plain_matrix_.size() != stride * stride)
    s.matrix_list_.clear();
  s.plain_matrix_.resize(stride * stride);
  s.plain_columns_.resize(stride * stride);
  double* matrix = s.plain_matrix_.data();
  const auto useList = [&](const int* list) {
    if (!s.matrix_list_.empty() && sameList(list, s.matrix_list_.data())) return;
    s.column_scratch_.assign(stride * stride, 0.0);
    feature_index_->transitionCosts(list, s.column_scratch_.data());
    std::fill(s.plain_matrix_.begin(), s.plain_matrix_.end(), 0.0);
    for (size_t a = 0; a < L; ++a)
      std::memcpy(matrix + a * stride, s.column_scratch_.data() + a * L,
                  L * sizeof(double));
    // Column by column for the walk back, -inf past the last label so
    // that no sum there is ever chosen.
    std::fill(s.plain_columns_.begin(), s.plain_columns_.end(),
              -std::numeric_limits<double>::infinity());
    for (size_t j = 0; j < L; ++j)
      for (size_t a = 0; a < L; ++a)
        s.plain_columns_[j * stride + a] = s.column_scratch_[a * L + j];
    s.matrix_list_.clear();
    for (const int* f = list; *f != -1; ++f) s.matrix_list_.push_back(*f);
    s.matrix_list_.push_back(-1);
    s.matrix_weights_ = weights;
    s.matrix_cost_factor_ = feature_index_->cost_factor_;
  };

  // One list for every pair, as the fixed sets have: the scores of every
  // row are kept and the choices made again on the way back, for the
  // path's labels only (for sentences of up to kScoreRows rows).
  const int* const* pairs = cache.data() + feature_id_ + n - 1;
#ifdef ORVEL_VITERBI_AVX2
  bool one_list = scoresOnly && n <= kScoreRows;
  for (size_t i = 2; i < n && one_list; ++i)
    one_list = pairs[i] == pairs[1] || sameList(pairs[i], pairs[1]);
  if (one_list) {
    // Every row's costs first, then the scores. Grown only: a resize
    // would clear the part beyond the last size.
    if (s.plain_scores_.size() < 2 * n * stride) s.plain_scores_.resize(2 * n * stride);
    double* scores = s.plain_scores_.data();
    const double* costs = scores + n * stride;
    feature_index_->rowsCosts(cache.data() + feature_id_, n, scores + n * stride, stride);
    std::copy(costs, costs + stride, scores);
    if (n > 1) useList(pairs[1]);
    scoreRowsAvx2(scores, matrix, costs, L, stride, n);
    const double* last = scores + (n - 1) * stride;
    size_t label = bestLastLabel(last, L);
    cost_ = -last[label];
    walkBack(scores, s.plain_columns_.data(), costs, L, stride, n, label, result_.data());
    return;
  }
#endif

  s.plain_scores_.assign(3 * stride, 0.0);
  double* previous = s.plain_scores_.data();
  double* current = previous + stride;
  double* cost = current + stride;
  // Padded for the vector step's four-label stores.
  s.plain_back_.resize(n * L + kLanes);
  feature_index_->rowCosts(cache[feature_id_], cost);
  for (size_t j = 0; j < L; ++j) previous[j] = cost[j];
  for (size_t i = 1; i < n; ++i) {
    useList(pairs[i]);
    feature_index_->rowCosts(cache[feature_id_ + i], cost);
    viterbiStep(previous, matrix, cost, L, stride, current,
                s.plain_back_.data() + i * L);
    std::swap(previous, current);
  }

  // The end of the best path and the walk back, as finishViterbi does it
  // over the records.
  size_t label = bestLastLabel(previous, L);
  cost_ = -previous[label];
  for (size_t i = n; i-- > 0;) {
    result_[i] = static_cast<unsigned short>(label);
    if (i == 0) break;
    label = s.plain_back_[i * L + label];
    if (label == L) break;
  }
}

}  // namespace ORVEL
