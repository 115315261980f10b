/*
 * Defines the learner's command-line options as one constant table, each row giving a long name, a
 * one-letter form, default text, an argument placeholder and a help line.
 */
#include "training/learner_options.h"

namespace ORVEL {

// Rows with a null fourth field, such as convert or keep-best, are plain switches. A null default
// beside a placeholder, as for devel, checkpoint and resume, marks an option that takes a FILE but
// starts with none. Letters are told apart by case: 'c' is cost while 'C' is convert. The all-null
// row ends the table, which the header declares without a size, so new rows belong above it.
const OptionSpec learner_options[] = {
    {"freq", 'f', "1", "INT",
     "use features that occuer no less than INT(default 1)"},
    {"maxiter", 'm', "100000", "INT",
     "set INT for max iterations in LBFGS routine(default 10k)"},
    {"cost", 'c', "1.0", "FLOAT",
     "set FLOAT for cost parameter(default 1.0)"},
    {"eta", 'e', "0.0001", "FLOAT",
     "set FLOAT for termination criterion(default 0.0001)"},
    {"convert", 'C', nullptr, nullptr, "convert text model to binary model"},
    {"textmodel", 't', nullptr, nullptr,
     "build also text model file for debugging"},
    {"algorithm", 'a', "CRF", "(CRF|MIRA)", "select training algorithm"},
    {"thread", 'p', "1", "INT", "number of threads(default 1)"},
    {"shrinking-size", 'H', "20", "INT",
     "set INT for number of iterations variable needs to  be optimal before "
     "considered for shrinking. (default 20)"},
    {"version", 'v', nullptr, nullptr, "show the version and exit"},
    {"help", 'h', nullptr, nullptr, "show this help and exit"},
    {"devel", 'd', nullptr, "FILE",
     "tag held-out FILE after each iteration and print its scores"},
    {"keep-best", 'k', nullptr, nullptr,
     "write the model of the best held-out iteration (needs -d)"},
    {"patience", 'w', "0", "INT",
     "stop when the held-out score has not improved for INT iterations, "
     "counted from its first improvement"},
    {"checkpoint", 'K', nullptr, "FILE",
     "write the training state to FILE every K iterations (CRF)"},
    {"checkpoint-every", 'E', "1", "K",
     "iterations between two checkpoints (default 1)"},
    {"resume", 'R', nullptr, "FILE",
     "go on from the checkpoint FILE of the same training run"},
    {"prune", 'P', nullptr, nullptr,
     "write only the features with a non-zero weight (also with -C)"},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

}  // namespace ORVEL
