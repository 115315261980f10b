/*
 * Sorts a tool's leftover arguments into help, error or positional, then checks the positionals
 * collected.
 */
#include "ner_args.h"

#include <iostream>

namespace ORVEL {

int otherArgument(const char* tool, const std::string& arg, const char* usage,
                  std::vector<std::string>* positional) {
  if (arg == "-h" || arg == "--help") {
    std::cout << usage;
    return 0;
  }
  // A lone "-" or an empty argument fails this test and counts as positional.
  if (arg.size() > 1 && arg[0] == '-') {
    std::cerr << tool << ": unknown option " << arg << '\n' << usage;
    return 2;
  }
  positional->push_back(arg);
  return -1;
}

bool standardAndTwoFiles(const std::vector<std::string>& positional,
                         const char* usage, NerStandard* standard) {
  // The size is tested first, so positional[0] exists when read.
  if (positional.size() == 3 && parseNerStandard(positional[0], standard)) return true;
  std::cerr << usage;
  return false;
}

}  // namespace ORVEL
