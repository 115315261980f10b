// Scaled forward-backward for CRF training (the scaling of Rabiner 1989,
// applied to the linear-chain CRF of Lafferty, McCallum and Pereira 2001).
//
// The tagger's lattice sums paths with a pairwise log-sum per label pair:
// about L² logarithms and exponentials per row. Here the costs are taken
// to the probability domain once (L exponentials per row, L² per distinct
// transition matrix) and the forward and backward sums become small
// matrix-vector products. Every forward row is divided by its sum s_i, so
// it stays a distribution; the backward rows are divided by the same s_i,
// which makes alpha × beta the node marginal directly and gives
// log Z = Σ log s_i. Bigram lists of neighbouring row pairs are usually
// identical (a single "B" feature), so one matrix serves a whole run of
// them.
//
// The sentence's feature lists are known in advance, so the rows of
// weights and expected counts that a later row will touch are fetched
// ahead; they are scattered over arrays far larger than the caches.
//
// Bounded costs keep every forward value in range. The backward sums are
// not bounded by that alone, so they are checked; the caller falls back to
// the log domain for any sentence that fails a check, before anything is
// added to the expectations.
#include "training/dense_lattice.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

// The steps are inlined into a plain and an AVX2 build of each. The AVX2
// set has no fused multiply-add, so no product and sum is fused and both
// builds round every operation alike.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEL_STEP __attribute__((always_inline)) inline
#define ORVEL_WIDE __attribute__((target("avx2")))
#else
#define ORVEL_STEP inline
#define ORVEL_WIDE
#endif

namespace ORVEL {
namespace {

// Room for `size` values. The arrays only grow: a resize up to a longer
// sentence than the last would zero what is written over anyway.
template <class T>
void makeRoom(std::vector<T>* v, size_t size) {
  if (v->size() < size) v->resize(size);
}

bool sameList(const int* a, const int* b) {
  if (a == b) return true;
  for (; *a != -1 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

bool withinBound(const double* v, size_t count) {
  bool ok = true;
  for (size_t k = 0; k < count; ++k)
    ok &= std::fabs(v[k]) <= DenseLattice::kCostBound;
  return ok;
}

// A scale that a division or a logarithm can take.
bool usableScale(double s) { return s >= DBL_MIN && s <= DBL_MAX; }

const long double kLn2 = 0.693147180559945309417232121458176568L;

// Rows ahead whose feature rows are fetched.
const size_t kAhead = 4;

// A row of kL doubles held in registers: kL / 4 vectors of four, the rest
// one by one. Every lane takes the operations of the scalar loop it
// replaces, in the same order, so the sums are the same bit for bit; the
// compiler left the 19-label loops scalar.
#if defined(__GNUC__) && !defined(__clang__)
// The helpers are always inlined, so no call passes a vector in a way the
// plain build's ABI would differ on.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double V4 __attribute__((vector_size(32)));
typedef long long V4Mask __attribute__((vector_size(32)));

ORVEL_STEP V4 load4(const double* p) {
  V4 v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

ORVEL_STEP void store4(double* p, V4 v) { __builtin_memcpy(p, &v, sizeof(v)); }

ORVEL_STEP V4 splat4(double x) { return V4{x, x, x, x}; }

template <size_t kL>
struct Lanes {
  static_assert(kL >= 4, "a row of at least one vector");
  // Whole vectors, and for a count that is no multiple of four one more
  // over the last four values: the values it shares with the one before
  // get the same operations on the same inputs, so either store leaves
  // the same numbers.
  static constexpr size_t kWhole = kL / 4;
  static constexpr size_t kN = kWhole + (kL % 4 != 0 ? 1 : 0);
  static constexpr size_t at(size_t j) { return j < kWhole ? 4 * j : kL - 4; }
  V4 v[kN];

  ORVEL_STEP void fill(double x) {
    for (size_t j = 0; j < kN; ++j) v[j] = splat4(x);
  }
  ORVEL_STEP void load(const double* p) {
    for (size_t j = 0; j < kN; ++j) v[j] = load4(p + at(j));
  }
  ORVEL_STEP void store(double* p) const {
    for (size_t j = 0; j < kN; ++j) store4(p + at(j), v[j]);
  }
  // this += x · row
  ORVEL_STEP void addScaled(double x, const double* row) {
    const V4 xv = splat4(x);
    for (size_t j = 0; j < kN; ++j) v[j] += xv * load4(row + at(j));
  }
  // this += row · x
  ORVEL_STEP void addTimes(const double* row, double x) {
    const V4 xv = splat4(x);
    for (size_t j = 0; j < kN; ++j) v[j] += load4(row + at(j)) * xv;
  }
  // this += row
  ORVEL_STEP void add(const double* row) {
    for (size_t j = 0; j < kN; ++j) v[j] += load4(row + at(j));
  }
};

// out[y] += row[y] for the kL values, out in memory: each value once, so
// the values past the whole vectors one by one.
template <size_t kL>
ORVEL_STEP void addTo(double* out, const Lanes<kL>& row) {
  typedef Lanes<kL> Row;
  for (size_t j = 0; j < Row::kWhole; ++j)
    store4(out + 4 * j, load4(out + 4 * j) + row.v[j]);
  for (size_t y = 4 * Row::kWhole; y < kL; ++y)
    out[y] += row.v[Row::kN - 1][y - (kL - 4)];
}

// Every cache line of each feature's row of L doubles (three for the
// recogniser's 19 labels).
void prefetchRows(const int* list, const double* base, size_t L) {
  for (const int* f = list; *f != -1; ++f) {
    for (size_t k = 0; k + 1 < L; k += 8) __builtin_prefetch(base + *f + k);
    __builtin_prefetch(base + *f + L - 1);
  }
}

void prefetchRowsForWrite(const int* list, const GradientSink& sink,
                          size_t L) {
  for (const int* f = list; *f != -1; ++f) {
    const char* row = static_cast<const char*>(sink.address(*f));
    for (size_t k = 0; k + 1 < L; k += 8)
      __builtin_prefetch(row + k * sizeof(double), 1);
    __builtin_prefetch(row + (L - 1) * sizeof(double), 1);
  }
}


// exp(x) for |x| within the cost bound, two at a time: x = (32k + j) ln 2
// / 32 + r with 0 ≤ j < 32 and |r| ≤ ln 2 / 64 (ln 2 / 32 split in two so
// that its product with the integer is exact); exp(x) = 2^k · 2^(j/32) ·
// exp(r), with 2^(j/32) from a table, exp(r) by its Taylor polynomial to
// degree 6 (truncation below 1e-17 relative) and 2^k put straight into
// the exponent bits. Within two units in the last place, at a fraction of
// the library's cost.
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairBits __attribute__((vector_size(16)));

struct ExpTable {
  double power[32];  // 2^(j/32)
  ExpTable() {
    for (int j = 0; j < 32; ++j) power[j] = std::exp2(j / 32.0);
  }
};
const ExpTable kExpTable;

Pair expPair(Pair x) {
  const double kShift = 6755399441055744.0;  // 1.5 × 2^52: rounds to integers
  const Pair shift = {kShift, kShift};
  const double kInvStep = 46.166241308446828384;  // 32 / ln 2
  const double kStepHi = 6.93147180369123816490e-01 / 32;
  const double kStepLo = 1.90821492927058770002e-10 / 32;
  const Pair t = x * Pair{kInvStep, kInvStep} + shift;
  const Pair m = t - shift;
  const Pair r = (x - m * Pair{kStepHi, kStepHi}) - m * Pair{kStepLo, kStepLo};
  Pair p = {1.0 / 720.0, 1.0 / 720.0};
  p = p * r + Pair{1.0 / 120.0, 1.0 / 120.0};
  p = p * r + Pair{1.0 / 24.0, 1.0 / 24.0};
  p = p * r + Pair{1.0 / 6.0, 1.0 / 6.0};
  p = p * r + Pair{0.5, 0.5};
  p = p * r + Pair{1.0, 1.0};
  p = p * r + Pair{1.0, 1.0};
  // The low bits of t hold 32k + j.
  PairBits bits, shift_bits;
  __builtin_memcpy(&bits, &t, sizeof(bits));
  __builtin_memcpy(&shift_bits, &shift, sizeof(shift_bits));
  const PairBits n = bits - shift_bits;
  const PairBits j = n & PairBits{31, 31};
  const PairBits scale_bits = ((n >> 5) + PairBits{1023, 1023}) << 52;
  Pair scale;
  __builtin_memcpy(&scale, &scale_bits, sizeof(scale));
  const Pair table = {kExpTable.power[j[0]], kExpTable.power[j[1]]};
  return (p * table) * scale;
}

void expBounded(const double* in, double* out, size_t count) {
  size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    Pair x;
    __builtin_memcpy(&x, in + k, sizeof(x));
    const Pair y = expPair(x);
    __builtin_memcpy(out + k, &y, sizeof(y));
  }
  if (k < count) {
    const Pair x = {in[k], 0.0};
    out[k] = expPair(x)[0];
  }
}

// Label counts whose loops are compiled for their size: the BIO scheme
// over three entity types, the cascade models' labels (the segmented
// corpus has no M2, S-LOC or S-ORG), and the recogniser's labels (B, M1,
// M2, M, E and S of three types, and O; velka's training data has no
// M2). Other counts take the general loops.
const size_t kBioLabels = 7;
const size_t kCascadeLabels = 14;
const size_t kVelkaLabels = 16;
const size_t kRecogniserLabels = 19;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool wide_steps = __builtin_cpu_supports("avx2");
bool hasWideSteps() { return __builtin_cpu_supports("avx2"); }
#else
bool wide_steps = false;
bool hasWideSteps() { return false; }
#endif

}  // namespace

void DenseLattice::prefetchCounts(const int* const* unigrams, size_t n,
                                  const GradientSink& sink, size_t L) {
  for (size_t i = 0; i < kAhead && i < n; ++i)
    prefetchRowsForWrite(unigrams[i], sink, L);
}

template <size_t kL>
ORVEL_STEP void DenseLattice::rowCosts(const int* const* unigrams, const double* weights,
                            double cost_factor) {
  const size_t n = n_;
  const size_t L = kL ? kL : L_;
  // The first rows' misses overlap rather than come one after another.
  for (size_t i = 1; i < kAhead && i < n; ++i)
    prefetchRows(unigrams[i], weights, L);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) prefetchRows(unigrams[i + kAhead], weights, L);
    double* c = &cost_[i * L];
    if constexpr (kL != 0) {
      Lanes<kL> sum;
      sum.fill(0.0);
      for (const int* f = unigrams[i]; *f != -1; ++f) sum.add(weights + *f);
      for (size_t j = 0; j < Lanes<kL>::kN; ++j)
        sum.v[j] = splat4(cost_factor) * sum.v[j];
      sum.store(c);
      continue;
    }
    for (const int* f = unigrams[i]; *f != -1; ++f) {
      const double* w = weights + *f;
      for (size_t y = 0; y < L; ++y) c[y] += w[y];
    }
    for (size_t y = 0; y < L; ++y) c[y] = cost_factor * c[y];
  }
}

bool DenseLattice::setCosts(const int* const* unigrams,
                            const int* const* bigrams, size_t n, size_t L,
                            const double* weights, double cost_factor) {
  n_ = n;
  L_ = L;
  cost_.assign(n * L, 0.0);
  if (wide_steps)
    rowCostsWide(unigrams, weights, cost_factor);
  else
    rowCostsPlain(unigrams, weights, cost_factor);
  const bool ok = withinBound(cost_.data(), cost_.size());
  return transitionCosts(bigrams, weights, cost_factor) && ok;
}

bool DenseLattice::setCosts(const int* const* unigrams,
                            const int* const* bigrams, size_t n, size_t L,
                            const float* weights, double cost_factor) {
  n_ = n;
  L_ = L;
  cost_.resize(n * L);
  for (size_t i = 0; i < n; ++i) {
    row_sums_.assign(L, 0.0f);
    float* sum = row_sums_.data();
    for (const int* f = unigrams[i]; *f != -1; ++f) {
      const float* w = weights + *f;
      for (size_t y = 0; y < L; ++y) sum[y] += w[y];
    }
    double* c = &cost_[i * L];
    for (size_t y = 0; y < L; ++y) c[y] = cost_factor * static_cast<double>(sum[y]);
  }
  const bool ok = withinBound(cost_.data(), cost_.size());
  return transitionCosts(bigrams, weights, cost_factor) && ok;
}

template <class W>
bool DenseLattice::transitionCosts(const int* const* bigrams,
                                   const W* weights, double cost_factor) {
  const size_t n = n_;
  const size_t pairs = L_ * L_;
  bool ok = true;
  trans_.clear();
  trans_at_.assign(n, 0);
  const int* last = nullptr;
  for (size_t i = 1; i < n; ++i) {
    const int* list = bigrams[i - 1];
    if (!last || !sameList(list, last)) {
      trans_.resize(trans_.size() + pairs);
      double* t = &trans_[trans_.size() - pairs];
      if (std::is_same<W, double>::value) {
        // Feature by feature, each pair's sum still in list order.
        for (size_t k = 0; k < pairs; ++k) t[k] = 0.0;
        for (const int* f = list; *f != -1; ++f) {
          const W* w = weights + *f;
          for (size_t k = 0; k < pairs; ++k) t[k] += static_cast<double>(w[k]);
        }
        for (size_t k = 0; k < pairs; ++k) t[k] = cost_factor * t[k];
      } else {
        for (size_t k = 0; k < pairs; ++k) {
          W c = 0;
          for (const int* f = list; *f != -1; ++f) c += weights[*f + k];
          t[k] = cost_factor * static_cast<double>(c);
        }
      }
      ok &= withinBound(t, pairs);
      last = list;
    }
    trans_at_[i] = trans_.size() - pairs;
  }
  return ok;
}

bool DenseLattice::forwardBackward() {
  return wide_steps ? forwardBackwardWide() : forwardBackwardPlain();
}

template <size_t kL>
ORVEL_STEP bool DenseLattice::forwardBackwardFor() {
  const size_t n = n_;
  const size_t L = kL ? kL : L_;
  makeRoom(&exp_cost_, n * L);
  expBounded(cost_.data(), exp_cost_.data(), n * L);
  // A sentence with one matrix, the same as the last one's (the weights
  // of one iteration, a single "B" feature), keeps its exponentials.
  const size_t pairs = L * L;
  const bool same = trans_.size() == pairs && cached_trans_.size() == pairs &&
                    std::memcmp(trans_.data(), cached_trans_.data(),
                                pairs * sizeof(double)) == 0;
  if (!same) {
    makeRoom(&exp_trans_, trans_.size());
    expBounded(trans_.data(), exp_trans_.data(), trans_.size());
    // Column by column, for the backward sums.
    makeRoom(&exp_trans_t_, trans_.size());
    for (size_t at = 0; at < trans_.size(); at += pairs)
      for (size_t l = 0; l < L; ++l)
        for (size_t y = 0; y < L; ++y)
          exp_trans_t_[at + y * L + l] = exp_trans_[at + l * L + y];
    if (trans_.size() == pairs)
      cached_trans_.assign(trans_.begin(), trans_.end());
    else
      cached_trans_.clear();
  }

  makeRoom(&alpha_, n * L);
  makeRoom(&scale_, n);
  bool ok = true;
  // Rounding a product of doubles at every row leaves a bias that adds up
  // over a corpus; the wider product does not.
  long double mantissa = 1.0L;
  long exponent = 0;
  for (size_t i = 0; i < n; ++i) {
    double* a = &alpha_[i * L];
    const double* e = &exp_cost_[i * L];
    if (i == 0) {
      for (size_t y = 0; y < L; ++y) a[y] = e[y];
    } else {
      const double* prev = &alpha_[(i - 1) * L];
      const double* m = &exp_trans_[trans_at_[i]];
      if constexpr (kL != 0) {
        Lanes<kL> sum;
        sum.fill(0.0);
        for (size_t l = 0; l < L; ++l) sum.addScaled(prev[l], m + l * L);
        Lanes<kL> scaled;
        scaled.load(e);
        for (size_t j = 0; j < Lanes<kL>::kN; ++j)
          scaled.v[j] = sum.v[j] * scaled.v[j];
        scaled.store(a);
      } else {
        for (size_t y = 0; y < L; ++y) a[y] = 0.0;
        for (size_t l = 0; l < L; ++l) {
          const double p = prev[l];
          const double* row = m + l * L;
          for (size_t y = 0; y < L; ++y) a[y] += p * row[y];
        }
        for (size_t y = 0; y < L; ++y) a[y] *= e[y];
      }
    }
    double s = 0.0;
    for (size_t y = 0; y < L; ++y) s += a[y];
    ok &= usableScale(s);
    if (!ok) return false;
    scale_[i] = s;
    const double inv = 1.0 / s;
    for (size_t y = 0; y < L; ++y) a[y] *= inv;
    // log Z = Σ log s_i, kept as a product split into mantissa and
    // exponent so that one logarithm serves the sentence.
    int k;
    mantissa *= std::frexp(s, &k);
    exponent += k;
    if (mantissa < 1e-200L) {
      mantissa = std::frexp(mantissa, &k);
      exponent += k;
    }
  }
  log_z_ = static_cast<double>(std::log(mantissa) +
                               static_cast<long double>(exponent) * kLn2);

  makeRoom(&beta_, n * L);
  makeRoom(&weighted_, n * L);
  double* last = &beta_[(n - 1) * L];
  for (size_t y = 0; y < L; ++y) last[y] = 1.0;
  for (size_t i = n - 1; i > 0; --i) {
    const double* b = &beta_[i * L];
    const double* e = &exp_cost_[i * L];
    double* r = &weighted_[i * L];
    const double inv = 1.0 / scale_[i];
    for (size_t y = 0; y < L; ++y) r[y] = (e[y] * b[y]) * inv;
    double* out = &beta_[(i - 1) * L];
    if constexpr (kL != 0) {
      // Each left label's sum over the right ones in their order, the left
      // labels side by side: the matrix taken column by column.
      const double* mt = &exp_trans_t_[trans_at_[i]];
      Lanes<kL> sum;
      sum.fill(0.0);
      for (size_t y = 0; y < L; ++y) sum.addTimes(mt + y * L, r[y]);
      sum.store(out);
      for (size_t l = 0; l < L; ++l)
        ok &= out[l] <= DBL_MAX;  // false for an infinity or a NaN
    } else {
      const double* m = &exp_trans_[trans_at_[i]];
      for (size_t l = 0; l < L; ++l) {
        const double* row = m + l * L;
        double sum = 0.0;
        for (size_t y = 0; y < L; ++y) sum += row[y] * r[y];
        out[l] = sum;
        ok &= sum <= DBL_MAX;  // false for an infinity or a NaN
      }
    }
  }
  return ok;
}

void DenseLattice::addGradient(const int* const* unigrams,
                               const int* const* bigrams,
                               const unsigned short* answer,
                               const GradientSink& sink) const {
  if (wide_steps)
    addGradientWide(unigrams, bigrams, answer, sink);
  else
    addGradientPlain(unigrams, bigrams, answer, sink);
}

template <size_t kL>
ORVEL_STEP void DenseLattice::addGradientFor(const int* const* unigrams,
                                  const int* const* bigrams,
                                  const unsigned short* answer,
                                  const GradientSink& sink) const {
  const size_t n = n_;
  const double shift = sink.shift;
  double* const expected = sink.head;
  const size_t L = kL ? kL : L_;
  const size_t pairs = L * L;
  // The pairs' marginals are made here only for a row pair of several
  // bigram features.
  double marginal[512];
  std::vector<double> heap;
  double* q = marginal;
  if (pairs > sizeof(marginal) / sizeof(marginal[0])) {
    heap.resize(pairs);
    q = heap.data();
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n)
      prefetchRowsForWrite(unigrams[i + kAhead], sink, L);
    const double* a = &alpha_[i * L];
    const double* b = &beta_[i * L];
    for (size_t y = 0; y < L; ++y) q[y] = a[y] * b[y];
    q[answer[i]] -= 1.0;
    for (size_t y = 0; y < L; ++y) q[y] = onGrid(q[y], shift);
    if constexpr (kL != 0) {
      Lanes<kL> node;
      node.load(q);
      for (const int* f = unigrams[i]; *f != -1; ++f) {
        if (sink.own(*f))
          addTo<kL>(expected + *f, node);
        else
          sink.add(*f, 0, q, L);
      }
    } else {
      for (const int* f = unigrams[i]; *f != -1; ++f) {
        if (!sink.own(*f)) {
          sink.add(*f, 0, q, L);
          continue;
        }
        double* out = expected + *f;
        for (size_t y = 0; y < L; ++y) out[y] += q[y];
      }
    }
    if (i == 0) continue;
    const double* prev = &alpha_[(i - 1) * L];
    const double* r = &weighted_[i * L];
    const double* m = &exp_trans_[trans_at_[i]];
    const int* list = bigrams[i - 1];
    if (*list == -1) continue;
    const size_t gold = answer[i - 1] * L + answer[i];
    if (list[1] == -1 && sink.own(*list)) {
      // One feature (the usual "B"): the marginals go straight into its
      // counts, the answer's pair as q - 1 like the rest.
      double* out = expected + *list;
      const double kept = out[gold];
      if constexpr (kL != 0) {
        Lanes<kL> right;
        right.load(r);
        const V4 shiftv = splat4(shift);
        for (size_t l = 0; l < L; ++l) {
          const double p = prev[l];
          const V4 pv = splat4(p);
          const double* row = m + l * L;
          Lanes<kL> q;
          for (size_t j = 0; j < Lanes<kL>::kN; ++j)
            q.v[j] = (((pv * load4(row + Lanes<kL>::at(j))) * right.v[j]) +
                      shiftv) -
                     shiftv;
          addTo<kL>(out + l * L, q);
        }
      } else {
        for (size_t l = 0; l < L; ++l) {
          const double p = prev[l];
          const double* row = m + l * L;
          double* o = out + l * L;
          for (size_t y = 0; y < L; ++y)
            o[y] += onGrid((p * row[y]) * r[y], shift);
        }
      }
      out[gold] =
          kept + onGrid((prev[answer[i - 1]] * m[gold]) * r[answer[i]] - 1.0,
                        shift);
      continue;
    }
    for (size_t l = 0; l < L; ++l)
      for (size_t y = 0; y < L; ++y)
        q[l * L + y] = (prev[l] * m[l * L + y]) * r[y];
    q[gold] -= 1.0;
    for (size_t k = 0; k < pairs; ++k) q[k] = onGrid(q[k], shift);
    for (const int* f = list; *f != -1; ++f) {
      if (!sink.own(*f)) {
        sink.add(*f, 0, q, pairs);
        continue;
      }
      double* out = expected + *f;
      for (size_t k = 0; k < pairs; ++k) out[k] += q[k];
    }
  }
}

double DenseLattice::viterbi(unsigned short* result) {
  return wide_steps ? viterbiWide(result) : viterbiPlain(result);
}

template <size_t kL>
ORVEL_STEP double DenseLattice::viterbiFor(unsigned short* result) {
  const size_t n = n_;
  const size_t L = kL ? kL : L_;
  const unsigned short none = static_cast<unsigned short>(L);
  makeRoom(&best_, 4 * L);
  makeRoom(&back_, n * L);
  double* previous = best_.data();
  double* current = previous + L;
  // A row's running maxima and their left labels (small integers, exact
  // as doubles, so that both arrays take the same vector steps).
  double* row_best = current + L;
  double* row_label = row_best + L;
  for (size_t y = 0; y < L; ++y) {
    previous[y] = cost_[y];
    back_[y] = none;
  }
  for (size_t i = 1; i < n; ++i) {
    const double* t = &trans_[trans_at_[i]];
    const double* c = &cost_[i * L];
    unsigned short* back = &back_[i * L];
    // For each label the first left label with the strictly largest sum,
    // without a branch; the left labels run outside so that the right
    // ones are taken together.
    if constexpr (kL != 0) {
      typedef Lanes<kL> Row;
      Row sums, labels, costs;
      sums.fill(-1e37);
      labels.fill(static_cast<double>(L));
      costs.load(c);
      for (size_t l = 0; l < L; ++l) {
        const double p = previous[l];
        const V4 pv = splat4(p);
        const double* row = t + l * L;
        const double left = static_cast<double>(l);
        const V4 leftv = splat4(left);
        for (size_t j = 0; j < Row::kN; ++j) {
          const V4 s = (pv + load4(row + Row::at(j))) + costs.v[j];
          const V4Mask better = s > sums.v[j];
          sums.v[j] = better ? s : sums.v[j];
          labels.v[j] = better ? leftv : labels.v[j];
        }
      }
      sums.store(row_best);
      labels.store(row_label);
    } else {
    for (size_t y = 0; y < L; ++y) {
      row_best[y] = -1e37;
      row_label[y] = static_cast<double>(L);
    }
    for (size_t l = 0; l < L; ++l) {
      const double p = previous[l];
      const double* row = t + l * L;
      const double left = static_cast<double>(l);
      for (size_t y = 0; y < L; ++y) {
        const double s = (p + row[y]) + c[y];
        const bool better = s > row_best[y];
        row_best[y] = better ? s : row_best[y];
        row_label[y] = better ? left : row_label[y];
      }
    }
    }
    for (size_t y = 0; y < L; ++y) {
      const size_t chosen = static_cast<size_t>(row_label[y]);
      back[y] = static_cast<unsigned short>(chosen);
      current[y] = chosen < L ? row_best[y] : c[y];
    }
    double* swap = previous;
    previous = current;
    current = swap;
  }
  double best = -1e37;
  size_t label = L;
  for (size_t y = 0; y < L; ++y) {
    if (previous[y] > best) {
      best = previous[y];
      label = y;
    }
  }
  if (label == L) label = 0;
  const double score = previous[label];
  // A missing back pointer ends the trace, as a missing previous node
  // does in the tagger.
  for (size_t i = n; i-- > 0;) {
    result[i] = static_cast<unsigned short>(label);
    label = back_[i * L + label];
    if (label == none) break;
  }
  return score;
}

bool DenseLattice::setWideSteps(bool wide) {
  const bool old = wide_steps;
  wide_steps = wide && hasWideSteps();
  return old;
}

// Each step for the label counts compiled for their size, then any other
// (a step of no result returns its void call).
#define ORVEL_BY_LABELS(step, args)                              \
  return L_ == kBioLabels           ? step<kBioLabels> args        \
         : L_ == kCascadeLabels    ? step<kCascadeLabels> args    \
         : L_ == kVelkaLabels      ? step<kVelkaLabels> args      \
         : L_ == kRecogniserLabels ? step<kRecogniserLabels> args \
                                   : step<0> args

#define ORVEL_STEPS(Attributes, Suffix)                                     \
  Attributes void DenseLattice::rowCosts##Suffix(                           \
      const int* const* unigrams, const double* weights,                    \
      double cost_factor) {                                                 \
    ORVEL_BY_LABELS(rowCosts, (unigrams, weights, cost_factor));            \
  }                                                                         \
  Attributes bool DenseLattice::forwardBackward##Suffix() {                 \
    ORVEL_BY_LABELS(forwardBackwardFor, ());                                \
  }                                                                         \
  Attributes void DenseLattice::addGradient##Suffix(                        \
      const int* const* unigrams, const int* const* bigrams,                \
      const unsigned short* answer, const GradientSink& sink) const {       \
    ORVEL_BY_LABELS(addGradientFor, (unigrams, bigrams, answer, sink));     \
  }                                                                         \
  Attributes double DenseLattice::viterbi##Suffix(unsigned short* result) { \
    ORVEL_BY_LABELS(viterbiFor, (result));                                  \
  }

ORVEL_STEPS(, Plain)
ORVEL_STEPS(ORVEL_WIDE, Wide)

}  // namespace ORVEL
