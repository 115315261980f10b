// Option table of the learner.
#ifndef ORVEL_TRAINING_LEARNER_OPTIONS_H_
#define ORVEL_TRAINING_LEARNER_OPTIONS_H_

#include "support/param.h"

namespace ORVEL {

// freq, maxiter, cost, eta, convert, textmodel, algorithm, thread,
// shrinking-size, version, help, then the held-out options devel,
// keep-best and patience, then checkpoint, checkpoint-every and resume,
// after the established ones so that their help lines stay as they were
// (no name is wider than shrinking-size's, which sets the column). "convert" is -C, "cost" is -c. The
// descriptions are the tool's established wording, typos included.
extern const OptionSpec learner_options[];

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_LEARNER_OPTIONS_H_
