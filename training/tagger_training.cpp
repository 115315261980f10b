// Training-mode routines of the tagger (placeholder until the trainer
// lands).
#include "tagger/tagger_impl.h"

namespace ORVEL {

bool TaggerImpl::openForTraining(EncoderFeatureIndex*) { return false; }

bool TaggerImpl::compact() { return false; }

double TaggerImpl::gradient(double*) { return 0.0; }

unsigned int TaggerImpl::countErrors() const { return 0; }

double TaggerImpl::perceptronDelta(double*) { return 0.0; }

}  // namespace ORVEL
