// Lattice construction, forward-backward sums, Viterbi and the accessors
// of a decoded sentence.
#include <cmath>
#include <utility>

#include "features/feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {

// Builds the features, then decodes by one of two routes: the full lattice with its sums when
// n-best output or a verbosity level asks for it, otherwise decodePlain.
bool TaggerImpl::parse() {
  nbest_ready_ = false;
  // Reset ahead of the early returns, so that a failed or empty parse does not keep the previous
  // sentence's row count.
  lattice_rows_ = 0;
  if (!feature_index_) return false;
  if (!feature_index_->buildFeatures(this)) {
    what_.fail("tagger", 395, "feature_index_->buildFeatures(this)",
               feature_index_->what());
    return false;
  }
  if (empty()) return true;
  if (nbest_ || vlevel_ >= 1) {
    buildLattice();
    forwardBackward();
    viterbi();
  } else {
    decodePlain();
  }
  if (nbest_) initNbest();
  return true;
}

// Builds nodes with their costs but no Path records; transition costs go into matrices that
// viterbiOverTransitions reads.
void TaggerImpl::buildNodeLattice(size_t rows) {
  DecodeScratch& s = scratch();
  const size_t n = rows;
  lattice_rows_ = n;
  feature_index_->buildNodes(this, n);
  // Makes ensurePaths build the records if an accessor asks for them later.
  paths_ready_ = false;
  lattice_pending_ = false;
  nodes_pending_ = false;
  for (size_t i = 0; i < n; ++i) feature_index_->computeRowCosts(&node_[i * ysize_], ysize_);
  const size_t pairs = ysize_ * ysize_;
  const FeatureCache& cache = feature_index_->feature_cache();
  s.transitions_.clear();
  s.transition_at_.assign(n, 0);
  const int* last = nullptr;
  for (size_t i = 1; i < n; ++i) {
    // The list for the step into row i lies n + i - 1 after feature_id_: with 3 rows, rows 1 and 2
    // use offsets 3 and 4.
    const int* list = cache[feature_id_ + n + i - 1];
    // Successive rows with the same features share a matrix. With 2 labels, if rows 1 and 2 agree
    // and row 3 differs, transition_at_ holds 0, 0, 4 for them.
    if (!last || !sameFeatureList(list, last)) {
      // Stored by right label, so Viterbi reads each column contiguously.
      s.column_scratch_.resize(pairs);
      feature_index_->transitionCosts(list, s.column_scratch_.data());
      s.transitions_.resize(s.transitions_.size() + pairs);
      // Taken after the resize, which may move the storage.
      double* t = s.transitions_.data() + s.transitions_.size() - pairs;
      for (size_t a = 0; a < ysize_; ++a)
        for (size_t b = 0; b < ysize_; ++b)
          t[b * ysize_ + a] = s.column_scratch_[a * ysize_ + b];
      last = list;
    }
    s.transition_at_[i] = s.transitions_.size() - pairs;
  }
}

// Gives the results of viterbi() without Path records. Needs buildNodeLattice first, for the nodes
// and the matrices.
void TaggerImpl::viterbiOverTransitions() {
  DecodeScratch& s = scratch();
  const size_t n = lattice_rows_;
  if (n == 0 || ysize_ == 0) return;
  const size_t L = ysize_;
  // The previous row's best scores and each matrix column are read from
  // contiguous arrays; the sums and comparisons are those of viterbi().
  s.best_scratch_.resize(2 * L);
  // Two rows of L scores in one buffer; they change roles after each row instead of being copied.
  double* previous = s.best_scratch_.data();
  double* current = previous + L;
  for (size_t j = 0; j < L; ++j) {
    Node* nd = node(0, j);
    nd->prev = nullptr;
    nd->bestCost = nd->cost;
    previous[j] = nd->cost;
  }
  for (size_t i = 1; i < n; ++i) {
    const double* t = s.transitions_.data() + s.transition_at_[i];
    Node* const* left = node_.data() + (i - 1) * L;
    for (size_t j = 0; j < L; ++j) {
      const double* column = t + j * L;
      Node* nd = node(i, j);
      const double cost = nd->cost;
      // Branch-free scan: the first label with the strictly largest sum.
      double best = -1e37;
      size_t best_label = L;
      for (size_t a = 0; a < L; ++a) {
        // Keeps the order of additions used in viterbi(): another grouping could round differently
        // and choose another label.
        const double s = (previous[a] + column[a]) + cost;
        const bool better = s > best;
        best = better ? s : best;
        best_label = better ? a : best_label;
      }
      // best_label stays L when no sum exceeds the starting bound; the node then starts afresh
      // with its own cost, as in viterbi().
      nd->prev = best_label < L ? left[best_label] : nullptr;
      nd->bestCost = best_label < L ? best : cost;
      current[j] = nd->bestCost;
    }
    std::swap(previous, current);
  }
  finishViterbi();
}

// Builds the Path records when first asked for. The nodes must exist before paths can join them,
// hence ensureLattice first. Const accessors thus change the tagger, so threads must not share one
// without their own locking.
void TaggerImpl::ensurePaths() const {
  ensureLattice();
  if (paths_ready_ || lattice_rows_ == 0 || !feature_index_) return;
  TaggerImpl* self = const_cast<TaggerImpl*>(this);
  feature_index_->buildPaths(self, lattice_rows_);
  // Row 0 has no paths from the left, so the costs start at row 1.
  for (size_t i = 1; i < lattice_rows_; ++i)
    for (size_t j = 0; j < ysize_; ++j)
      for (Path* p : node(i, j)->leftPaths) feature_index_->computeCost(p);
  paths_ready_ = true;
}

void TaggerImpl::ensureLattice() const {
  if (nodes_pending_) {
    // What plain decoding left before it made no records: the nodes with
    // their costs and Viterbi values (result_ and cost_ come out the same).
    nodes_pending_ = false;
    if (lattice_rows_ == 0 || !feature_index_) return;
    TaggerImpl* self = const_cast<TaggerImpl*>(this);
    // For the rows of the last parse: rows added since have no features.
    self->buildNodeLattice(lattice_rows_);
    // This branch fills costs and Viterbi values only; it does not run forwardBackward.
    self->viterbiOverTransitions();
    return;
  }
  if (!lattice_pending_) return;
  lattice_pending_ = false;
  if (empty() || !feature_index_) return;
  // What the log-domain gradient leaves: the lattice with its sums and
  // the Viterbi values, from the same weights.
  TaggerImpl* self = const_cast<TaggerImpl*>(this);
  // Same order as in parse(): costs first, since both the sums and Viterbi read them.
  self->buildLattice();
  self->forwardBackward();
  self->viterbi();
}

void TaggerImpl::buildLattice() {
  if (empty()) return;
  feature_index_->buildLatticeNodes(this);
  // The nodes come with their paths here, so ensurePaths has nothing left to do.
  paths_ready_ = true;
  lattice_pending_ = false;
  nodes_pending_ = false;
  const size_t n = size();
  lattice_rows_ = n;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < ysize_; ++j) {
      Node* nd = node(i, j);
      feature_index_->computeCost(nd);
      for (Path* p : nd->leftPaths) feature_index_->computeCost(p);
    }
  }
}

// Alphas run left to right and betas right to left, because each row builds on the neighbour just
// finished.
void TaggerImpl::forwardBackward() {
  if (empty()) return;
  const size_t n = size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < ysize_; ++j) node(i, j)->computeAlpha();
  // Tests before decrementing, so the unsigned index visits n - 1 down to 0 and stops without
  // wrapping.
  for (size_t i = n; i-- > 0;)
    for (size_t j = 0; j < ysize_; ++j) node(i, j)->computeBeta();
  Z_ = 0.0;
  for (size_t j = 0; j < ysize_; ++j)
    Z_ = logSumExp(Z_, node(0, j)->beta, j == 0);
}

void TaggerImpl::viterbi() {
  const size_t n = size();
  if (n == 0 || ysize_ == 0) return;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < ysize_; ++j) {
      Node* nd = node(i, j);
      double best = -1e37;
      Node* best_node = nullptr;
      // Nodes of row 0 have no left paths, so they end up with no predecessor and their own cost.
      for (const Path* p : nd->leftPaths) {
        const double s = (p->leftNode->bestCost + p->cost) + nd->cost;
        // Strict, so the first of several equal paths wins.
        if (s > best) {
          best = s;
          best_node = p->leftNode;
        }
      }
      nd->prev = best_node;
      nd->bestCost = best_node ? best : nd->cost;
    }
  }
  finishViterbi();
}

// Picks the best node of the last row and follows the prev links back to fill result_. Needs at
// least one row; both callers return early on an empty sentence.
void TaggerImpl::finishViterbi() {
  const size_t n = lattice_rows_;
  double best = -1e37;
  Node* best_node = nullptr;
  for (size_t j = 0; j < ysize_; ++j) {
    Node* nd = node(n - 1, j);
    if (nd->bestCost > best) {
      best = nd->bestCost;
      best_node = nd;
    }
  }
  // Every final score below the starting bound: keep the lowest label.
  if (!best_node) best_node = node(n - 1, 0);
  for (Node* nd = best_node; nd; nd = nd->prev) result_[nd->x] = nd->y;
  // Scores grow with quality, while cost_ is the negated best score.
  cost_ = -node(n - 1, result_[n - 1])->bestCost;
}

double TaggerImpl::prob() const {
  ensureLattice();
  // -cost_ is the score of the best sequence: with score 3.0 and Z_ 3.5 the probability is
  // exp(-0.5), about 0.61.
  return std::exp(-cost_ - Z_);
}

double TaggerImpl::prob(size_t i) const {
  return i < result_.size() ? prob(i, result_[i]) : 0.0;
}

double TaggerImpl::prob(size_t i, size_t j) const {
  ensureLattice();
  if (i >= lattice_rows_ || j >= ysize_) return 0.0;
  const Node* nd = node(i, j);
  // Alpha and beta both contain the node's own cost, so it is taken off once.
  return std::exp(nd->alpha + nd->beta - nd->cost - Z_);
}

namespace {

const Node* nodeAt(const TaggerImpl& t, size_t i, size_t j) {
  // Must precede the range test, since building the lattice can set the row count. Rows are
  // checked against the lattice, not the sentence: rows added after the parse have no nodes.
  t.ensureLattice();
  if (i >= t.lattice_size() || j >= t.ysize()) return nullptr;
  return t.node(i, j);
}

const Path* rightPath(const TaggerImpl& t, size_t i, size_t j, size_t k) {
  // nodeAt alone would not build the paths, and rightPaths could still be empty.
  t.ensurePaths();
  const Node* nd = nodeAt(t, i, j);
  return nd && k < nd->rightPaths.size() ? nd->rightPaths[k] : nullptr;
}

const Path* leftPath(const TaggerImpl& t, size_t i, size_t j, size_t k) {
  t.ensurePaths();
  const Node* nd = nodeAt(t, i, j);
  return nd && k < nd->leftPaths.size() ? nd->leftPaths[k] : nullptr;
}

}  // namespace

// Like the accessors below, turns a missing node or path into zero or a null pointer instead of
// failing.
double TaggerImpl::alpha(size_t i, size_t j) const {
  const Node* nd = nodeAt(*this, i, j);
  return nd ? nd->alpha : 0.0;
}

double TaggerImpl::beta(size_t i, size_t j) const {
  const Node* nd = nodeAt(*this, i, j);
  return nd ? nd->beta : 0.0;
}

double TaggerImpl::emission_cost(size_t i, size_t j) const {
  const Node* nd = nodeAt(*this, i, j);
  return nd ? nd->cost : 0.0;
}

double TaggerImpl::best_cost(size_t i, size_t j) const {
  const Node* nd = nodeAt(*this, i, j);
  return nd ? nd->bestCost : 0.0;
}

double TaggerImpl::next_transition_cost(size_t i, size_t j, size_t k) const {
  const Path* p = rightPath(*this, i, j, k);
  return p ? p->cost : 0.0;
}

double TaggerImpl::prev_transition_cost(size_t i, size_t j, size_t k) const {
  const Path* p = leftPath(*this, i, j, k);
  return p ? p->cost : 0.0;
}

// Returns the list the node refers to, not a copy, so it must not be freed by the caller.
const int* TaggerImpl::emission_vector(size_t i, size_t j) const {
  const Node* nd = nodeAt(*this, i, j);
  return nd ? nd->features : nullptr;
}

const int* TaggerImpl::next_transition_vector(size_t i, size_t j,
                                              size_t k) const {
  const Path* p = rightPath(*this, i, j, k);
  return p ? p->features : nullptr;
}

const int* TaggerImpl::prev_transition_vector(size_t i, size_t j,
                                              size_t k) const {
  const Path* p = leftPath(*this, i, j, k);
  return p ? p->features : nullptr;
}

}  // namespace ORVEL
