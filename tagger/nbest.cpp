// N-best search: A* from the last row back to row 0.
//
// An entry of the agenda is a suffix of a label sequence, from its node to
// the last row. Its priority fx is minus the best score of any full
// sequence ending with that suffix; the Viterbi bestCost of the node is the
// exact score of the best prefix, so the estimate never errs and complete
// sequences leave the agenda in exact score order. Suffixes are shared
// through `following`, so an expansion costs one pooled entry per left
// path and no copying.
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

// Entries come from blocks of this many; the pool is rewound per sentence.
const size_t kNbestBlockSize = 128;

}  // namespace

// The ordinary binary-heap steps; entries of equal fx come out in the
// order these exact steps give, so the steps must not be "improved".
void TaggerImpl::Agenda::push(QueueElement* e) {
  heap_.push_back(e);
  size_t hole = heap_.size() - 1;
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(heap_[parent]->fx > e->fx)) break;
    heap_[hole] = heap_[parent];
    hole = parent;
  }
  heap_[hole] = e;
}

TaggerImpl::QueueElement* TaggerImpl::Agenda::pop() {
  if (heap_.empty()) return nullptr;
  QueueElement* top = heap_[0];
  QueueElement* last = heap_.back();
  heap_.pop_back();
  const size_t n = heap_.size();
  if (n == 0) return top;
  // Walk the hole down to a leaf, always taking the smaller child (the
  // right one on a tie), then sift the former last entry up from there.
  size_t hole = 0;
  while (2 * hole + 2 < n) {
    const size_t left = 2 * hole + 1;
    const size_t right = left + 1;
    const size_t child = heap_[left]->fx < heap_[right]->fx ? left : right;
    heap_[hole] = heap_[child];
    hole = child;
  }
  if (2 * hole + 1 < n) {
    heap_[hole] = heap_[2 * hole + 1];
    hole = 2 * hole + 1;
  }
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(heap_[parent]->fx > last->fx)) break;
    heap_[hole] = heap_[parent];
    hole = parent;
  }
  heap_[hole] = last;
  return top;
}

void TaggerImpl::initNbest() {
  if (!agenda_.get()) agenda_.reset(new Agenda);
  if (!nbest_freelist_.get())
    nbest_freelist_.reset(new FreeList<QueueElement>(kNbestBlockSize));
  nbest_freelist_->rewind();
  agenda_->clear();
  const size_t n = size();
  for (size_t j = 0; j < ysize_; ++j) {
    QueueElement* e = nbest_freelist_->take();
    e->node = node(n - 1, j);
    e->fx = -e->node->bestCost;
    e->gx = -e->node->cost;
    e->following = nullptr;
    agenda_->push(e);
  }
  nbest_ready_ = true;
}

bool TaggerImpl::next() {
  // Nothing to enumerate unless this very lattice was prepared.
  if (!nbest_ready_ || !agenda_.get()) return false;
  while (!agenda_->empty()) {
    QueueElement* top = agenda_->pop();
    Node* rnode = top->node;
    if (rnode->x == 0) {
      for (QueueElement* e = top; e; e = e->following)
        result_[e->node->x] = e->node->y;
      cost_ = top->gx;
      return true;
    }
    for (Path* p : rnode->leftPaths) {
      QueueElement* e = nbest_freelist_->take();
      e->node = p->leftNode;
      e->gx = top->gx - (p->leftNode->cost + p->cost);
      e->fx = top->gx - (p->leftNode->bestCost + p->cost);
      e->following = top;
      agenda_->push(e);
    }
  }
  return false;
}

}  // namespace ORVEL
