// The progress and held-out lines of a learner's output, which runs split
// over threads, ranks or processes must print as one process prints them.
#ifndef ORVEL_TESTS_HELPERS_PROGRESS_LINES_H_
#define ORVEL_TESTS_HELPERS_PROGRESS_LINES_H_

#include <sstream>
#include <string>

namespace ORVEL {
namespace testing {

inline std::string progressLines(const std::string& log) {
  std::istringstream is(log);
  std::string kept;
  for (std::string line; std::getline(is, line);)
    if (line.rfind("iter=", 0) == 0 || line.rfind("held-out", 0) == 0)
      kept += line + "\n";
  return kept;
}

}  // namespace testing
}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_PROGRESS_LINES_H_
