// The lattice of one training sentence as dense arrays: node costs per
// row, one transition matrix per run of identical bigram lists, and a
// forward-backward pass in the probability domain with one scale per row.
// It yields the same marginals, normaliser and Viterbi labels as the
// Node/Path lattice of the tagger without making a record per node or
// label pair and without a logarithm per pair.
#ifndef ORVEL_TRAINING_DENSE_LATTICE_H_
#define ORVEL_TRAINING_DENSE_LATTICE_H_

#include <cstddef>
#include <vector>

#include "training/gradient_grid.h"

namespace ORVEL {

class DenseLattice {
 public:
  // Largest |cost| the probability domain accepts: exp(±300) times a
  // normalised row stays far inside the double range, so a sentence within
  // it never overflows in the forward pass; beyond it the caller uses the
  // log domain.
  static constexpr double kCostBound = 300.0;

  // Costs of a sentence of n rows (n at least 1) over L labels, summed
  // exactly as the tagger sums them (each label's weights in list order,
  // then times the cost factor). unigrams[i] is row i's list, bigrams[i -
  // 1] that of rows i - 1 and i. False when a cost is not a finite number
  // within kCostBound.
  bool setCosts(const int* const* unigrams, const int* const* bigrams,
                size_t n, size_t L, const double* weights,
                double cost_factor);
  // The same from single-precision weights, summed in single precision as
  // the tagger sums a model's weights, for viterbi(): the labels the
  // tagging tool gives for the model file.
  bool setCosts(const int* const* unigrams, const int* const* bigrams,
                size_t n, size_t L, const float* weights, double cost_factor);

  // Scaled forward and backward sums. False when a scale or a backward sum
  // leaves the positive finite range; nothing usable is left then.
  bool forwardBackward();

  // log of the sum over all label sequences of exp(score).
  double logZ() const { return log_z_; }

  // Adds the sentence's gradient at the weight positions of its features:
  // every node's and every label pair's marginal probability, less one for
  // the answer's node and pair, row by row, each rounded by onGrid() to
  // the sink's grid before it is added.
  void addGradient(const int* const* unigrams, const int* const* bigrams,
                   const unsigned short* answer,
                   const GradientSink& sink) const;

  // Starts fetching the counts of the sentence's first rows, which
  // addGradient() meets before its own fetches ahead have begun.
  static void prefetchCounts(const int* const* unigrams, size_t n,
                             const GradientSink& sink, size_t L);

  // Best label sequence by the tagger's Viterbi arithmetic and tie rules;
  // writes the labels and returns the best score.
  double viterbi(unsigned short* result);

  // Whether the steps run four doubles at a time (AVX2, where the
  // processor has it; the default) or two. Results are the same bit for
  // bit either way; tests run both. Returns the previous setting; a
  // request for the wide steps on a processor without them is ignored.
  static bool setWideSteps(bool wide);

  double nodeCost(size_t i, size_t y) const { return cost_[i * L_ + y]; }
  // Cost of label a at row i - 1 followed by label b at row i.
  double transitionCost(size_t i, size_t a, size_t b) const {
    return trans_[trans_at_[i] + a * L_ + b];
  }

 private:
  // Each step is written once for a label count known at compile time
  // (kL, so the loops over labels unroll) and once for any count (kL 0).
  template <size_t kL>
  void rowCosts(const int* const* unigrams, const double* weights,
                double cost_factor);
  // One matrix per run of identical bigram lists, each pair's weights
  // summed in the precision of W.
  template <class W>
  bool transitionCosts(const int* const* bigrams, const W* weights,
                       double cost_factor);
  template <size_t kL>
  bool forwardBackwardFor();
  template <size_t kL>
  void addGradientFor(const int* const* unigrams, const int* const* bigrams,
                      const unsigned short* answer,
                      const GradientSink& sink) const;
  template <size_t kL>
  double viterbiFor(unsigned short* result);
  // The steps for this lattice's label count, compiled for any x86-64
  // processor (Plain) and for one with AVX2 (Wide).
  void rowCostsPlain(const int* const* unigrams, const double* weights,
                     double cost_factor);
  void rowCostsWide(const int* const* unigrams, const double* weights,
                    double cost_factor);
  bool forwardBackwardPlain();
  bool forwardBackwardWide();
  void addGradientPlain(const int* const* unigrams, const int* const* bigrams,
                        const unsigned short* answer,
                        const GradientSink& sink) const;
  void addGradientWide(const int* const* unigrams, const int* const* bigrams,
                       const unsigned short* answer,
                       const GradientSink& sink) const;
  double viterbiPlain(unsigned short* result);
  double viterbiWide(unsigned short* result);

  size_t n_ = 0;
  size_t L_ = 0;
  std::vector<double> cost_;       // n × L
  std::vector<double> trans_;      // L × L per distinct bigram list
  std::vector<size_t> trans_at_;   // matrix offset of pair i, i ≥ 1
  std::vector<double> exp_cost_;   // exp(cost_)
  std::vector<double> exp_trans_;  // exp(trans_)
  std::vector<double> exp_trans_t_;  // the same, each matrix transposed
  // The one matrix whose exponentials those are, when there was one.
  std::vector<double> cached_trans_;
  std::vector<double> alpha_;      // forward sums, each row summing to 1
  std::vector<double> beta_;       // backward sums on the same scales
  std::vector<double> weighted_;   // exp(cost) × beta / scale, per node
  std::vector<double> scale_;      // per row
  std::vector<double> best_;       // Viterbi scores of two rows, a row's
                                   // running maxima and their labels
  std::vector<float> row_sums_;    // single-precision row sums
  std::vector<unsigned short> back_;  // Viterbi back pointers, n × L
  double log_z_ = 0.0;
};

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_DENSE_LATTICE_H_
