// Option table of the tagger and the tagging tool.
#ifndef ORVEL_TAGGER_OPTIONS_H_
#define ORVEL_TAGGER_OPTIONS_H_

#include "support/param.h"

namespace ORVEL {

// model, nbest, verbose, cost-factor, output, version, help. "version"
// shares the letter v with "verbose", so -v always means "verbose".
extern const OptionSpec long_options[];

// The tagging tool's table: long_options with the trainer's "thread"
// option (-p) before "version".
const OptionSpec* tool_options();

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_OPTIONS_H_
