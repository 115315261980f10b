// What the named-entity tools' command lines share: the end of their
// option loops and their positional arguments, STANDARD then two files.
#ifndef ORVEL_TOOLS_NER_ARGS_H_
#define ORVEL_TOOLS_NER_ARGS_H_

#include <string>
#include <vector>

#include "ner_labels.h"

namespace ORVEL {

// An argument the tool's own options did not take: -h or --help writes
// the usage to standard output and gives 0, any other option names itself
// ("TOOL: unknown option ARG") with the usage on standard error and gives
// 2, and anything else joins the positional arguments (-1: read on).
int otherArgument(const char* tool, const std::string& arg, const char* usage,
                  std::vector<std::string>* positional);

// The positional arguments STANDARD IN OUT: false, with the usage on
// standard error, for any others.
bool standardAndTwoFiles(const std::vector<std::string>& positional,
                         const char* usage, NerStandard* standard);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_ARGS_H_
