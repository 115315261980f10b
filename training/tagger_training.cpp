// What a training sentence does for the trainers: its features are built
// once into the shared cache; every iteration rebuilds its lattice from
// them and yields the gradient of its negative log-likelihood (CRF), its
// error count, or its feature-count difference between answer and
// Viterbi result (MIRA).
#include <cmath>

#include "features/encoder_feature_index.h"
#include "tagger/tagger_impl.h"
#include "training/dense_lattice.h"
#include "training/gradient_grid.h"

namespace ORVEL {

bool TaggerImpl::openForTraining(EncoderFeatureIndex* feature_index) {
  mode_ = 1;
  feature_index_ = feature_index;
  ysize_ = feature_index->ysize();
  return true;
}

bool TaggerImpl::openForHeldOut(EncoderFeatureIndex* feature_index) {
  unknown_answers_ = true;
  return openForTraining(feature_index);
}

bool TaggerImpl::compact() {
  CHECK_OR_RETURN(what_, feature_index_->buildFeatures(this), false, "tagger",
                  162, feature_index_->what());
  // Every training sentence stays in memory for the whole run, but only
  // its feature lists and answers are used from here on: its text and
  // column list go (on the full corpus they outweighed the lists), and
  // the row vectors give back the spare capacity they grew while reading.
  compacted_rows_ = rows_.size();  // x() is null from now on
  std::vector<Row>().swap(rows_);
  std::vector<const char*>().swap(columns_);
  row_text_.reset();
  scratch_.reset();
  node_.shrink_to_fit();
  answer_.shrink_to_fit();
  result_.shrink_to_fit();
  return true;
}

namespace {

// Adds `delta` at the weight positions of a node's features for its label.
void addNodeCounts(const Node* node, double* counts, double delta) {
  for (const int* f = node->features; *f != -1; ++f)
    counts[*f + node->y] += delta;
}

void addPathCounts(const Path* path, double* counts, size_t ysize,
                   double delta) {
  const size_t offset = path->leftNode->y * ysize + path->rightNode->y;
  for (const int* f = path->features; *f != -1; ++f)
    counts[*f + offset] += delta;
}

// The same for a gradient sink (delta on its grid).
void addNodeCounts(const Node* node, const GradientSink& sink, double delta) {
  for (const int* f = node->features; *f != -1; ++f)
    sink.add(*f, node->y, &delta, 1);
}

void addPathCounts(const Path* path, const GradientSink& sink, size_t ysize,
                   double delta) {
  const size_t offset = path->leftNode->y * ysize + path->rightNode->y;
  for (const int* f = path->features; *f != -1; ++f)
    sink.add(*f, offset, &delta, 1);
}

// A node's marginal, and those of its left paths, added to the counts of
// their features, on the sink's grid.
void addExpectation(const Node* node, double Z, size_t ysize,
                    const GradientSink& sink) {
  const double c = onGrid(
      std::exp(((node->beta + node->alpha) - node->cost) - Z), sink.shift);
  addNodeCounts(node, sink, c);
  for (const Path* p : node->leftPaths) {
    const double pc = onGrid(
        std::exp(((p->cost + p->leftNode->alpha) + p->rightNode->beta) - Z),
        sink.shift);
    addPathCounts(p, sink, ysize, pc);
  }
}

// Every weight in one array, the values as they come.
GradientSink ownSink(double* expected) {
  GradientSink sink;
  sink.head = expected;
  return sink;
}

}  // namespace

// The gradient of one sentence. The probability-domain lattice gives the
// same sums as the log-domain one to rounding; a sentence it cannot hold
// (a cost beyond its bound, a scale out of range) goes through the Node/Path
// lattice instead.
double TaggerImpl::gradient(double* expected) {
  return gradient(ownSink(expected));
}

double TaggerImpl::gradient(const GradientSink& expected) {
  const size_t n = size();
  last_gradient_scaled_ = false;
  if (n == 0) return 0.0;
  const double* weights = feature_index_->weights_;
  if (!weights || feature_index_->float_weights_ || ysize_ == 0)
    return gradientOverLattice(expected);

  // One per worker thread: a sentence reuses the arrays of the last one.
  thread_local DenseLattice lattice;
  const FeatureCache& cache = feature_index_->feature_cache();
  const int* const* unigrams = cache.data() + feature_id_;
  const int* const* bigrams = unigrams + n;
  DenseLattice::prefetchCounts(unigrams, n, expected, ysize_);
  if (!lattice.setCosts(unigrams, bigrams, n, ysize_, weights,
                        feature_index_->cost_factor_) ||
      !lattice.forwardBackward())
    return gradientOverLattice(expected);

  lattice.addGradient(unigrams, bigrams, answer_.data(), expected);
  // The answer's score, in the order the lattice gradient sums it.
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    s += lattice.nodeCost(i, answer_[i]);
    if (i > 0) s += lattice.transitionCost(i, answer_[i - 1], answer_[i]);
  }
  cost_ = -lattice.viterbi(result_.data());
  Z_ = lattice.logZ();
  lattice_pending_ = true;
  last_gradient_scaled_ = true;
  return Z_ - s;
}

double TaggerImpl::gradientOverLattice(double* expected) {
  return gradientOverLattice(ownSink(expected));
}

double TaggerImpl::gradientOverLattice(const GradientSink& expected) {
  const size_t n = size();
  if (n == 0) return 0.0;
  buildLattice();
  forwardBackward();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < ysize_; ++j)
      addExpectation(node(i, j), Z_, ysize_, expected);

  double s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Node* answer = node(i, answer_[i]);
    addNodeCounts(answer, expected, -1.0);
    s += answer->cost;
    // Left path k comes from label k of the previous row, so the answer's
    // path is found by index.
    if (i > 0) {
      const Path* path = answer->leftPaths[answer_[i - 1]];
      addPathCounts(path, expected, ysize_, -1.0);
      s += path->cost;
    }
  }
  viterbi();
  return Z_ - s;
}

unsigned int TaggerImpl::countErrors() const {
  unsigned int errors = 0;
  for (size_t i = 0; i < answer_.size(); ++i)
    if (answer_[i] != result_[i]) ++errors;
  return errors;
}

double TaggerImpl::perceptronDelta(double* delta) {
  const size_t n = size();
  if (n == 0) return 0.0;
  buildLattice();
  viterbi();
  if (countErrors() == 0) return 0.0;

  double s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Node* answer = node(i, answer_[i]);
    s += answer->cost;
    addNodeCounts(answer, delta, 1.0);
    if (i > 0) {
      const Path* path = answer->leftPaths[answer_[i - 1]];
      addPathCounts(path, delta, ysize_, 1.0);
      s += path->cost;
    }
    const Node* result = node(i, result_[i]);
    s -= result->cost;
    addNodeCounts(result, delta, -1.0);
    if (i > 0) {
      const Path* path = result->leftPaths[result_[i - 1]];
      addPathCounts(path, delta, ysize_, -1.0);
      s -= path->cost;
    }
  }
  return -s;
}

}  // namespace ORVEL
