// N-best search (placeholder until the search lands).
#include "tagger/tagger_impl.h"

namespace ORVEL {

void TaggerImpl::Agenda::push(QueueElement* e) { heap_.push_back(e); }

TaggerImpl::QueueElement* TaggerImpl::Agenda::pop() {
  QueueElement* e = heap_.back();
  heap_.pop_back();
  return e;
}

void TaggerImpl::initNbest() { nbest_ready_ = false; }

bool TaggerImpl::next() { return false; }

}  // namespace ORVEL
