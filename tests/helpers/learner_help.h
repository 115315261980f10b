// The learner's help text as its users see it, for the option-table and
// the program tests alike.
#ifndef ORVEL_TESTS_HELPERS_LEARNER_HELP_H_
#define ORVEL_TESTS_HELPERS_LEARNER_HELP_H_

#include <string>

namespace ORVEL {
namespace testing {

// The help of the learner's table for the program word `command`.
inline std::string learnerHelpText(const std::string& command) {
  // Adjacent literals are joined before any + is applied, so an entry broken over several source
  // lines still prints as one line, and `command` is the only part that varies: "learn" gives
  // "Usage: learn [options] files" after an empty line. Every description starts 29 characters in,
  // two past the longest option, " -a, --algorithm=(CRF|MIRA)" with its 27. A new entry has to be
  // padded to that width, and a longer option would move the whole column. Spelling and inner
  // spacing are part of the returned text, as is the empty line made by the last "\n".
  return "ORVEL: linear-chain CRF tool kit\n"
         "Copyright (C) the ORVEL developers\n"
         "\nUsage: " + command + " [options] files\n"
         " -f, --freq=INT              use features that occuer no less than "
         "INT(default 1)\n"
         " -m, --maxiter=INT           set INT for max iterations in LBFGS "
         "routine(default 10k)\n"
         " -c, --cost=FLOAT            set FLOAT for cost parameter(default "
         "1.0)\n"
         " -e, --eta=FLOAT             set FLOAT for termination "
         "criterion(default 0.0001)\n"
         " -C, --convert               convert text model to binary model\n"
         " -t, --textmodel             build also text model file for "
         "debugging\n"
         " -a, --algorithm=(CRF|MIRA)  select training algorithm\n"
         " -p, --thread=INT            number of threads(default 1)\n"
         " -H, --shrinking-size=INT    set INT for number of iterations "
         "variable needs to  be optimal before considered for shrinking. "
         "(default 20)\n"
         " -v, --version               show the version and exit\n"
         " -h, --help                  show this help and exit\n"
         " -d, --devel=FILE            tag held-out FILE after each "
         "iteration and print its scores\n"
         " -k, --keep-best             write the model of the best held-out "
         "iteration (needs -d)\n"
         " -w, --patience=INT          stop when the held-out score has not "
         "improved for INT iterations, counted from its first improvement\n"
         " -K, --checkpoint=FILE       write the training state to FILE "
         "every K iterations (CRF)\n"
         " -E, --checkpoint-every=K    iterations between two checkpoints "
         "(default 1)\n"
         " -R, --resume=FILE           go on from the checkpoint FILE of the "
         "same training run\n"
         " -P, --prune                 write only the features with a "
         "non-zero weight (also with -C)\n"
         "\n";
}

}  // namespace testing
}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_LEARNER_HELP_H_
