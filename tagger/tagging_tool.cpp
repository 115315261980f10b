// The column-format tagging tool: one tagger, every sentence of every input
// file (or standard input) labelled and written as result text to one
// output file (or standard output).
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvel/orvel.h"
#include "support/ordered_rounds.h"
#include "support/param.h"
#include "tagger/options.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

std::string shownName(const std::string& name, const char* standard) {
  return name == "-" ? std::string(standard) : name;
}

// Pushes every result written so far to its destination and tells whether
// all of it got there; a full disk often shows only here.
bool finishOutput(std::ostream* os, std::ofstream* file) {
  if (os == file) {
    file->close();
    return !file->fail();
  }
  os->flush();
  if (os->fail()) {
    // Standard output stays the host's: leave it usable.
    os->clear();
    return false;
  }
  return true;
}

void reportWriteError(const std::string& output) {
  std::cerr << "cannot write output: "
            << shownName(output, "standard output") << std::endl;
}

// Sentences in flight per tagging thread and round.
const size_t kSentencesPerThread = 128;

// Tags one input on several taggers and writes the results in input
// order. The reading thread cuts the input into sentences by the rules of
// readSentence, each with the line that ends it; a tagger reads its
// sentence again with parseStream, so a row it refuses splits the
// sentence exactly where reading one stream would. False when the output
// failed; `truncated` is set when reading stopped at a line too long.
bool tagInOrder(std::istream& is, std::ostream& os,
                const std::vector<std::unique_ptr<TaggerImpl> >& taggers,
                bool* truncated) {
  struct Slot {
    std::string input;
    std::string output;
  };
  OrderedRounds rounds(taggers.size(), kSentencesPerThread * taggers.size());
  std::vector<Slot> slots(rounds.slots());
  bool ended = false;
  std::string line;
  return rounds.run(
      [&](size_t k) {
        std::string& text = slots[k].input;
        text.clear();
        while (!ended) {
          const TaggerImpl::LineKind kind =
              TaggerImpl::readSentenceLine(is, &line, truncated);
          if (kind == TaggerImpl::kStopLine) {
            ended = true;
            break;
          }
          text += line;
          text += '\n';
          if (kind == TaggerImpl::kEndLine) return true;
        }
        return !text.empty();
      },
      [&](size_t worker, size_t k) {
        std::istringstream in(slots[k].input);
        std::ostringstream out;
        while (in.good()) taggers[worker]->parseStream(in, out);
        slots[k].output = out.str();
      },
      [&](size_t k) {
        const std::string& text = slots[k].output;
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
        return !os.fail();
      });
}

int runTaggingTool(int argc, char** argv) {
  Param param;
  // A bad element only stops the parse; the options before it stand.
  param.open(argc, argv, tool_options());
  if (param.get<bool>("version")) {
    std::cout << param.version_text() << std::flush;
    return -1;
  }
  if (param.get<bool>("help")) {
    std::cout << param.help_text() << std::flush;
    return -1;
  }

  const int threads = param.get<int>("thread");
  if (threads < 1) {
    std::cerr << "invalid thread count: " << threads << std::endl;
    return -1;
  }
  // One tagger per thread, opened here, one after the other.
  std::vector<std::unique_ptr<TaggerImpl> > taggers;
  for (int k = 0; k < threads; ++k) {
    taggers.emplace_back(new TaggerImpl);
    if (!taggers.back()->open(param)) {
      std::cerr << taggers.back()->what() << std::endl;
      return -1;
    }
  }
  TaggerImpl& tagger = *taggers[0];

  std::string output = param.get<std::string>("output");
  if (output.empty()) output = "-";
  std::ofstream file;
  std::ostream* os = &std::cout;
  if (output != "-") {
    file.open(output.c_str(), std::ios::out | std::ios::trunc);
    if (!file) {
      std::cerr << "no such file or directory: " << output << std::endl;
      return -1;
    }
    os = &file;
  }

  std::vector<std::string> inputs = param.rest();
  if (inputs.empty()) inputs.push_back("-");
  for (const std::string& name : inputs) {
    std::ifstream in;
    std::istream* is = &std::cin;
    if (name != "-") {
      in.open(name.c_str());
      if (!in) {
        // The results of the inputs before it are kept.
        if (!finishOutput(os, &file)) reportWriteError(output);
        std::cerr << "no such file or directory: " << name << std::endl;
        return -1;
      }
      is = &in;
    }
    // A sentence that cannot be read or labelled is skipped; reading
    // goes on with the next line.
    bool truncated = false;
    if (threads > 1) {
      if (!tagInOrder(*is, *os, taggers, &truncated)) {
        finishOutput(os, &file);
        reportWriteError(output);
        return -1;
      }
    }
    while (threads == 1 && is->good()) {
      tagger.parseStream(*is, *os);
      if (os->fail()) {
        finishOutput(os, &file);
        reportWriteError(output);
        return -1;
      }
    }
    // Reading stops at an overlong line as if the input ended there; the
    // rest of the input was never tagged, so this is no success.
    if (tagger.inputTruncated() || truncated) {
      if (!finishOutput(os, &file)) reportWriteError(output);
      std::cerr << "line too long (8192 bytes or more), input not read "
                   "to its end: "
                << shownName(name, "standard input") << std::endl;
      return -1;
    }
  }

  if (!finishOutput(os, &file)) {
    reportWriteError(output);
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace ORVEL

extern "C" int orvel_test(int argc, char** argv) {
  // No exception may cross into a C caller.
  try {
    return ORVEL::runTaggingTool(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
  }
  return -1;
}
