// Lattice construction, forward-backward sums, Viterbi and the accessors
// of a decoded sentence.
#include <cmath>

#include "features/feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {

bool TaggerImpl::parse() {
  nbest_ready_ = false;
  if (!feature_index_) return false;
  if (!feature_index_->buildFeatures(this)) {
    what_.fail("tagger", 395, "feature_index_->buildFeatures(this)",
               feature_index_->what());
    return false;
  }
  if (rows_.empty()) return true;
  buildLattice();
  if (nbest_ || vlevel_ >= 1) forwardBackward();
  viterbi();
  if (nbest_) initNbest();
  return true;
}

void TaggerImpl::buildLattice() {
  if (rows_.empty()) return;
  feature_index_->buildLatticeNodes(this);
  const size_t n = rows_.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < ysize_; ++j) {
      Node* nd = node(i, j);
      feature_index_->computeCost(nd);
      for (Path* p : nd->leftPaths) feature_index_->computeCost(p);
    }
  }
}

void TaggerImpl::forwardBackward() {
  if (rows_.empty()) return;
  const size_t n = rows_.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < ysize_; ++j) node(i, j)->computeAlpha();
  for (size_t i = n; i-- > 0;)
    for (size_t j = 0; j < ysize_; ++j) node(i, j)->computeBeta();
  Z_ = 0.0;
  for (size_t j = 0; j < ysize_; ++j)
    Z_ = logSumExp(Z_, node(0, j)->beta, j == 0);
}

void TaggerImpl::viterbi() {
  const size_t n = rows_.size();
  if (n == 0 || ysize_ == 0) return;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < ysize_; ++j) {
      Node* nd = node(i, j);
      double best = -1e37;
      Node* best_node = nullptr;
      for (const Path* p : nd->leftPaths) {
        const double s = (p->leftNode->bestCost + p->cost) + nd->cost;
        if (s > best) {
          best = s;
          best_node = p->leftNode;
        }
      }
      nd->prev = best_node;
      nd->bestCost = best_node ? best : nd->cost;
    }
  }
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
  cost_ = -node(n - 1, result_[n - 1])->bestCost;
}

double TaggerImpl::prob() const { return std::exp(-cost_ - Z_); }

double TaggerImpl::prob(size_t i) const {
  return i < result_.size() ? prob(i, result_[i]) : 0.0;
}

double TaggerImpl::prob(size_t i, size_t j) const {
  if (i >= rows_.size() || j >= ysize_ || !node(i, j)) return 0.0;
  const Node* nd = node(i, j);
  return std::exp(nd->alpha + nd->beta - nd->cost - Z_);
}

namespace {

const Node* nodeAt(const TaggerImpl& t, size_t i, size_t j) {
  if (i >= t.size() || j >= t.ysize()) return nullptr;
  return t.node(i, j);
}

const Path* rightPath(const TaggerImpl& t, size_t i, size_t j, size_t k) {
  const Node* nd = nodeAt(t, i, j);
  return nd && k < nd->rightPaths.size() ? nd->rightPaths[k] : nullptr;
}

const Path* leftPath(const TaggerImpl& t, size_t i, size_t j, size_t k) {
  const Node* nd = nodeAt(t, i, j);
  return nd && k < nd->leftPaths.size() ? nd->leftPaths[k] : nullptr;
}

}  // namespace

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
