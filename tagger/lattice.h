// Lattice records: one Node per row and label, one Path per label pair of
// neighbouring rows. They come from per-thread block pools and point at
// feature id lists (ended by -1) kept in the feature cache.
#ifndef ORVEL_TAGGER_LATTICE_H_
#define ORVEL_TAGGER_LATTICE_H_

#include <cmath>
#include <cstddef>
#include <vector>

namespace ORVEL {

struct Path;

// log(exp(a) + exp(b)), or b when `first` is set (the start of a sum).
// The exponential is skipped when the two terms are far apart.
inline double logSumExp(double a, double b, bool first) {
  if (first) return b;
  const double lo = b > a ? a : b;
  const double hi = a > b ? a : b;
  if (hi > lo + 50.0) return hi;
  return hi + std::log(std::exp(lo - hi) + 1.0);
}

struct Node {
  unsigned int x;
  unsigned short y;
  double alpha;
  double beta;
  double cost;
  double bestCost;
  Node* prev;
  const int* features;
  std::vector<Path*> leftPaths;
  std::vector<Path*> rightPaths;

  // bestCost is left alone: Viterbi writes it before anything reads it.
  void reset() {
    x = 0;
    y = 0;
    alpha = beta = cost = 0.0;
    prev = nullptr;
    features = nullptr;
    leftPaths.clear();
    rightPaths.clear();
  }

  void computeAlpha();
  void computeBeta();
};

struct Path {
  Node* rightNode;
  Node* leftNode;
  const int* features;
  double cost;

  void clear() {
    rightNode = leftNode = nullptr;
    features = nullptr;
    cost = 0.0;
  }

  void connect(Node* left, Node* right) {
    leftNode = left;
    rightNode = right;
    left->rightPaths.push_back(this);
    right->leftPaths.push_back(this);
  }
};

inline void Node::computeAlpha() {
  alpha = 0.0;
  bool first = true;
  for (const Path* p : leftPaths) {
    alpha = logSumExp(alpha, p->cost + p->leftNode->alpha, first);
    first = false;
  }
  alpha += cost;
}

inline void Node::computeBeta() {
  beta = 0.0;
  bool first = true;
  for (const Path* p : rightPaths) {
    beta = logSumExp(beta, p->cost + p->rightNode->beta, first);
    first = false;
  }
  beta += cost;
}

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_LATTICE_H_
