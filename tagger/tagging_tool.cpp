// The column-format tagging tool: one tagger, every sentence of every input
// file (or standard input) labelled and written as result text to one
// output file (or standard output).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "orvel/orvel.h"
#include "support/file_check.h"
#include "support/ordered_rounds.h"
#include "support/param.h"
#include "support/thread.h"
#include "support/worker_team.h"
#include "tagger/chunk_score.h"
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

// Evaluation mode: the last column of every row is the answer; the score
// of all sentences is written instead of the result text. A sentence that
// cannot be read or labelled stops it, since it would go missing from the
// figures.
bool evaluateStream(TaggerImpl* tagger, std::istream& is,
                    const std::string& name, ChunkScore* score,
                    ChunkTypes* types) {
  std::vector<ChunkTag> gold, chosen;
  size_t line = 0;
  while (is.good()) {
    if (!tagger->readSentence(is) || !tagger->parse()) {
      std::cerr << shownName(name, "standard input") << ":"
                << line + tagger->size() + 1 << ": " << tagger->what()
                << std::endl;
      return false;
    }
    const size_t n = tagger->size();
    gold.resize(n);
    chosen.resize(n);
    size_t right = 0;
    for (size_t i = 0; i < n; ++i) {
      if (tagger->columns(i) <= tagger->xsize()) {
        std::cerr << shownName(name, "standard input") << ":" << line + i + 1
                  << ": no answer column after the model's "
                  << tagger->xsize() << " columns" << std::endl;
        return false;
      }
      const char* answer = tagger->x(i, tagger->columns(i) - 1);
      // A packed model carries no label names.
      const char* label = tagger->y2(i) ? tagger->y2(i) : "";
      parseChunkLabel(answer, types, &gold[i]);
      parseChunkLabel(label, types, &chosen[i]);
      right += std::strcmp(answer, label) == 0;
    }
    if (n > 0) score->add(gold.data(), chosen.data(), n, right);
    line += n + 1;
  }
  return true;
}

// Sentences in flight per tagging thread, half the ring.
const size_t kSentencesPerThread = 128;
// Bytes of results gathered before they are written.
const size_t kOutputBatch = size_t{1} << 20;

// How tagging one input on several threads ended.
struct InOrderResult {
  bool write_failed = false;
  bool tag_failed = false;
  size_t line = 0;   // with tag_failed: its line, counted from the input's start
  std::string what;  // with tag_failed: the tagger's reason
};

// Tags one input on several taggers and writes the results in input
// order. The reading thread cuts the input into sentences by the rules of
// readSentence, each with the line that ends it; a tagger reads its
// sentence again with parseText. As on one thread, a sentence that
// cannot be tagged ends the run after the results before it are written.
// `truncated` and `failed` are set when reading stopped at a line too long
// or at a read error.
//
// With `fd` (the input's descriptor, which `is` has not read from) the
// input is read from it straight: a read error then loses no byte read
// before it, as the stream's block reads do. With `streaming` as well (a
// pipe or a terminal) it is read as it arrives, and the results so far
// are written out and flushed whenever the next sentence has not arrived
// whole: a co-process that waits for each result before it writes the
// next sentence is answered, where batches would wait for the end of the
// input.
void tagInOrder(WorkerTeam& team, std::istream& is, int fd, bool streaming, std::ostream& os,
                const std::vector<std::unique_ptr<TaggerImpl> >& taggers,
                bool* truncated, bool* failed, InOrderResult* result) {
  // A line each: the threads fill neighbouring slots at once.
  struct alignas(64) Slot {
    std::string input;
    std::string output;
    size_t lines = 0;
    bool failed = false;
    bool out_of_memory = false;  // thrown on a worker, which must not throw
    size_t failed_line = 0;
    std::string what;
  };
  OrderedRounds rounds(taggers.size(), kSentencesPerThread * taggers.size());
  std::vector<Slot> slots(rounds.slots());
  TaggerImpl::LineBlocks lines = fd >= 0 ? TaggerImpl::LineBlocks(is, fd)
                                         : TaggerImpl::LineBlocks(is);
  size_t lines_before = 0;
  // The results go out in batches: a write of each sentence's few hundred
  // bytes cost the reading and writing thread, which all others wait for,
  // a call to the system every few sentences.
  std::string pending;
  const auto flush = [&] {
    os.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    pending.clear();
    return !os.fail();
  };
  const std::function<bool(size_t)> fill = [&](size_t k) {
    Slot& slot = slots[k];
    slot.input.clear();
    slot.lines = 0;
    // After the end of the input it gives no lines.
    lines.nextSentence(&slot.input, &slot.lines, truncated, failed);
    // Room for the usual result (each row and its label) made here: a
    // result that grows on the tagging thread frees its old room into
    // the memory of whichever thread made it, under that one's lock.
    slot.output.reserve(2 * slot.input.size() + 64);
    return slot.lines > 0;
  };
  const std::function<void(size_t, size_t)> work = [&](size_t worker, size_t k) {
    Slot& slot = slots[k];
    TaggerImpl& tagger = *taggers[worker];
    const size_t first_line = tagger.linesRead();
    slot.output.clear();
    slot.out_of_memory = false;
    try {
      slot.failed = !tagger.parseText(slot.input.data(), slot.input.size(), &slot.output);
    } catch (const std::bad_alloc&) {
      slot.out_of_memory = true;
      return;
    }
    if (slot.failed) {
      slot.failed_line = tagger.linesRead() - first_line;
      slot.what = tagger.what();
    }
  };
  const std::function<bool(size_t)> drain = [&](size_t k) {
    const Slot& slot = slots[k];
    // Thrown here, on the reading and writing thread, once the results
    // before it are out.
    if (slot.out_of_memory) {
      flush();
      throw std::bad_alloc();
    }
    pending.append(slot.output);
    if (pending.size() >= kOutputBatch && !flush()) {
      result->write_failed = true;
      return false;
    }
    if (slot.failed) {
      result->tag_failed = true;
      result->line = lines_before + slot.failed_line;
      result->what = slot.what;
      return false;
    }
    lines_before += slot.lines;
    return true;
  };
  if (!streaming) {
    rounds.run(team, fill, work, drain);
  } else {
    OrderedRounds::Pause pause;
    pause.ready = [&] { return lines.sentenceReady(); };
    pause.idle = [&] {
      if (flush()) os.flush();
      if (!os.fail()) return true;
      result->write_failed = true;
      return false;
    };
    rounds.run(team, fill, work, drain, pause);
  }
  if (!pending.empty() && !flush()) result->write_failed = true;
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
  const bool evaluate = param.get<bool>("evaluate");
  const bool parallel = threads > 1 && !evaluate;
  // One tagger per thread. Opening a model reads all of it, so the threads
  // open theirs side by side; the first failure in thread order is told.
  // A parallel run opens and then tags on one team of threads: starting a
  // second team cost a run of 10 MB 1 to 2 % of its time.
  std::vector<std::unique_ptr<TaggerImpl> > taggers(threads);
  std::vector<char> opened(threads, 0);
  const auto openTagger = [&](size_t k) {
    taggers[k].reset(new TaggerImpl);
    opened[k] = taggers[k]->open(param);
  };
  std::unique_ptr<ThreadedTeam> team;
  if (parallel) {
    team.reset(new ThreadedTeam(static_cast<size_t>(threads)));
    runEach(team->team(), openTagger);
  } else {
    runEach(static_cast<size_t>(threads), openTagger);
  }
  for (int k = 0; k < threads; ++k) {
    if (!opened[k]) {
      std::cerr << taggers[k]->what() << std::endl;
      return -1;
    }
  }
  TaggerImpl& tagger = *taggers[0];

  std::string output = param.get<std::string>("output");
  if (output.empty()) output = "-";
  std::vector<std::string> inputs = param.rest();
  if (inputs.empty()) inputs.push_back("-");
  // Truncating the output must not destroy an input or the mapped model,
  // nor may a run read what it writes (standard input or output opened by
  // the shell on an input, `>> input` and the like).
  {
    std::vector<FileUse> reads;
    for (const std::string& name : inputs)
      reads.push_back(name == "-" ? standardStream(0, "standard input") : namedFile(name));
    reads.push_back(namedFile(param.get<std::string>("model")));
    std::vector<FileUse> writes = {output == "-" ? standardStream(1, "output")
                                                 : namedFile(output),
                                   standardStream(2, "standard error")};
    size_t r, w;
    if (findClobber(reads, writes, &r, &w)) {
      // Told on standard output when standard error is the input.
      (w == 1 ? std::cout : std::cerr) << (w == 0 ? std::string("output") : writes[w].name)
                                       << " is the same file as input: " << reads[r].name
                                       << std::endl;
      return -1;
    }
  }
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

  // The taggers of a parallel run remember their answers together.
  if (parallel)
    for (int k = 1; k < threads; ++k) taggers[k]->shareAnswersWith(taggers[0].get());
  ChunkScore score;
  ChunkTypes types;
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
    if (evaluate) {
      if (!evaluateStream(&tagger, *is, name, &score, &types)) {
        finishOutput(os, &file);
        return -1;
      }
    }
    bool truncated = false;
    bool failed = false;
    if (parallel) {
      InOrderResult r;
      // An input that is no plain file arrives as it is written.
      struct Descriptor {
        ~Descriptor() {
          if (fd > 0) ::close(fd);
        }
        int fd;
      } input{name == "-" ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
      struct stat st;
      const bool streaming =
          input.fd >= 0 && ::fstat(input.fd, &st) == 0 && !S_ISREG(st.st_mode);
      tagInOrder(team->team(), *is, input.fd, streaming, *os, taggers, &truncated, &failed,
                 &r);
      if (r.write_failed || os->fail()) {
        finishOutput(os, &file);
        reportWriteError(output);
        return -1;
      }
      if (r.tag_failed) {
        if (!finishOutput(os, &file)) reportWriteError(output);
        std::cerr << "cannot tag line " << r.line << " of "
                  << shownName(name, "standard input") << ": " << r.what
                  << std::endl;
        return -1;
      }
    }
    // A sentence that cannot be labelled (too few columns) ends the run:
    // leaving it out would put the output out of step with the input.
    const size_t first_line = tagger.linesRead();
    while (!evaluate && !parallel && is->good()) {
      const bool tagged = tagger.parseStream(*is, *os);
      if (os->fail()) {
        finishOutput(os, &file);
        reportWriteError(output);
        return -1;
      }
      if (!tagged) {
        if (!finishOutput(os, &file)) reportWriteError(output);
        std::cerr << "cannot tag line " << tagger.linesRead() - first_line
                  << " of " << shownName(name, "standard input") << ": "
                  << tagger.what() << std::endl;
        return -1;
      }
    }
    // A read error ends the stream like its end; what was left is lost.
    if (tagger.inputFailed() || failed) {
      if (!finishOutput(os, &file)) reportWriteError(output);
      std::cerr << "cannot read input: " << shownName(name, "standard input")
                << std::endl;
      return -1;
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

  if (evaluate) printChunkScore(*os, score, types);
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
    const std::string fault = ORVEL::argumentVectorFault(argc, argv);
    if (!fault.empty()) {
      std::cerr << fault << std::endl;
      return -1;
    }
    return ORVEL::runTaggingTool(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
  }
  return -1;
}
