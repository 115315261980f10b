/*
 * Keeps the options in a constant array ended by a null long name and derives a second table from
 * it on the first call, so an entry added to the array appears in both.
 */
#include "tagger/options.h"

#include <cstring>
#include <vector>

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

const OptionSpec* tool_options() {
  static const std::vector<OptionSpec> table = [] {
    const OptionSpec thread = {"thread", 'p', "1", "INT",
                               "number of threads(default 1)"};
    std::vector<OptionSpec> rows;
    for (const OptionSpec* o = long_options;; ++o) {
      if (!o->long_name || std::strcmp(o->long_name, "version") == 0) break;
      rows.push_back(*o);
    }
    rows.push_back(thread);
    // The thread row is already counted, so size() - 1 is where the first loop stopped: 5 copied
    // rows plus thread give 6, and index 5 is "version".
    for (const OptionSpec* o = long_options + rows.size() - 1;; ++o) {
      // Pushed before the test, so the null entry is copied too and ends this table.
      rows.push_back(*o);
      if (!o->long_name) break;
    }
    return rows;
  }();
  return table.data();
}

}  // namespace ORVEL
