#include "tagger/options.h"

namespace ORVEL {

const OptionSpec long_options[] = {
    {"model", 'm', nullptr, "FILE", "set FILE for model file"},
    {"nbest", 'n', "0", "INT", "output n-best results"},
    {"verbose", 'v', "0", "INT", "set INT for verbose level"},
    {"cost-factor", 'c', "1.0", "FLOAT", "set cost factor"},
    {"output", 'o', nullptr, "FILE", "use FILE as output file"},
    {"version", 'v', nullptr, nullptr, "show the version and exit"},
    {"help", 'h', nullptr, nullptr, "show this help and exit"},
    {"evaluate", 'e', nullptr, nullptr,
     "print accuracy and chunk F1 against the last column"},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

}  // namespace ORVEL
