#include "recogniser/recogniser.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "orvel/tagger.h"
#include "recogniser/line_reader.h"
#include "recogniser/model_bundle.h"
#include "recogniser/splitter.h"
#include "recogniser/text_recogniser.h"
#include "support/file_check.h"
#include "support/ordered_rounds.h"

namespace ORVEL {
namespace {

const char kUsage[] =
    "Named Entity Recognizer for Unsegmented Chinese with Velka and MSRA "
    "standards, Version 1.0, 2008.05.31.\n"
    "Usage:mivolo Standard_ID inputFile [outputFile]\n"
    "STD ID = [Velka|MSRA]\n";

const char kIllegalStandard[] =
    "Error: illegal standard ID is specified, and MSRA NE standard is "
    "automatically determined.\n";

struct StandardEntry {
  const char* id;
  const char* options;
};

const StandardEntry kStandards[] = {
    {"velka", "-m model-velka3ne"},
    {"msra", "-m model-msra3ne"},
};
const int kStandardCount = sizeof(kStandards) / sizeof(kStandards[0]);

// What one label index writes around its character.
struct Markup {
  bool opens;          // " [" before the character
  const char* closes;  // "]/LOC " and the like after it, or null
  const char* type;    // "LOC" and the like for a closing one, or null
};

const Markup kBare = {false, nullptr, nullptr};
const Markup kOpen = {true, nullptr, nullptr};
const Markup kCloseLoc = {false, "]/LOC ", "LOC"};
const Markup kCloseOrg = {false, "]/ORG ", "ORG"};
const Markup kClosePer = {false, "]/PER ", "PER"};
const Markup kLoc = {true, "]/LOC ", "LOC"};
const Markup kOrg = {true, "]/ORG ", "ORG"};
const Markup kPer = {true, "]/PER ", "PER"};

// Indexed by label; the velka model has 16 labels, the msra model 19.
const Markup kVelkaMarkup[] = {
    kBare,                           // 0
    kOpen,     kOpen,     kOpen,     // 1-3
    kBare,     kBare,     kBare,     // 4-6
    kCloseLoc, kCloseOrg, kClosePer, // 7-9
    kBare,     kBare,     kBare,     // 10-12
    kLoc,      kOrg,      kPer,      // 13-15
};
const Markup kMsraMarkup[] = {
    kBare,                           // 0
    kOpen,     kOpen,     kOpen,     // 1-3
    kBare,     kBare,     kBare,     // 4-6
    kCloseLoc, kCloseOrg, kClosePer, // 7-9
    kBare,     kBare,     kBare,     // 10-12
    kBare,     kBare,     kBare,     // 13-15
    kLoc,      kOrg,      kPer,      // 16-18
};

// The markup of `label` under `standard`, or null outside the table.
const Markup* markupOf(size_t label, int standard) {
  if (standard == kStandardVelka) {
    return label < sizeof(kVelkaMarkup) / sizeof(kVelkaMarkup[0])
               ? &kVelkaMarkup[label] : nullptr;
  }
  if (standard == kStandardMsra) {
    return label < sizeof(kMsraMarkup) / sizeof(kMsraMarkup[0])
               ? &kMsraMarkup[label] : nullptr;
  }
  return nullptr;
}

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void writeProgress(std::ostream& err, uint32_t lines, uint32_t sentences,
                   uint32_t characters) {
  err << "#Line=" << lines << ", #Sentence=" << sentences
      << ",#Char=" << characters << '\r' << std::flush;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// The thread option, taken before the standard ID only: "-p N", "-pN" or
// "--thread=N". Gives the number of arguments it used (0 when the first
// argument is no such option) or -1 for a count that is not a positive
// number.
int threadOption(int argc, char** argv, int* threads, std::string* text) {
  if (argc < 2) return 0;
  const char* arg = argv[1];
  int used = 1;
  const char* value = nullptr;
  if (std::strncmp(arg, "--thread=", 9) == 0) {
    value = arg + 9;
  } else if (std::strncmp(arg, "-p", 2) == 0) {
    value = arg + 2;
    if (*value == '\0') {
      if (argc < 3) {
        *text = "";
        return -1;
      }
      value = argv[2];
      used = 2;
    }
  } else {
    return 0;
  }
  *text = value;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || errno != 0 || n < 1 || n > 65535)
    return -1;
  *threads = static_cast<int>(n);
  return used;
}

// Lines in flight per thread of the parallel run, half the ring.
const size_t kLinesPerThread = 64;

// A stream buffer that appends to a string it is pointed at: a worker
// writes a line's markup straight into the line's slot, whose string keeps
// its room from one use of the slot to the next, rather than into a
// stream whose text is then copied out (an allocation per line, freed
// later on another thread).
class AppendBuffer : public std::streambuf {
 public:
  void target(std::string* text) { text_ = text; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text_->push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_->append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string* text_ = nullptr;
};

}  // namespace

const char* standardId(int standard) {
  return (standard >= 0 && standard < kStandardCount) ? kStandards[standard].id
                                                     : nullptr;
}

int findStandard(const char* id) {
  for (int i = 0; i < kStandardCount; ++i) {
    const char* a = id;
    const char* b = kStandards[i].id;
    while (*a != '\0' && asciiLower(*a) == *b) {
      ++a;
      ++b;
    }
    if (*a == '\0' && *b == '\0') return i;
  }
  return -1;
}

std::string outputNameFor(const std::string& input, int standard) {
  const char* id = standardId(standard);
  std::string::size_type dot = input.rfind('.');
  std::string name =
      (dot == std::string::npos) ? input : input.substr(0, dot);
  name += '-';
  name += id != nullptr ? id : "";
  name += ".ner.txt";
  return name;
}

void writeMarkup(std::ostream& os, const std::string& character, size_t label,
                 int standard) {
  writeMarkup(os, character.data(), character.size(), label, standard);
}

void writeMarkup(std::ostream& os, const char* character, size_t size,
                 size_t label, int standard) {
  const Markup* markup = markupOf(label, standard);
  if (markup == nullptr) return;
  // A character's markup is up to three short writes, and the sentry of
  // each cost more than its copy: to a good stream that is tied to none
  // and throws nothing they go straight to its buffer, failing as write
  // fails. Any other write is write itself.
  const bool direct = os.tie() == nullptr && os.exceptions() == std::ios::goodbit;
  const auto put = [&](const char* text, size_t n) {
    const std::streamsize count = static_cast<std::streamsize>(n);
    if (!direct || !os.good()) {
      os.write(text, count);
      return;
    }
    try {
      if (os.rdbuf()->sputn(text, count) != count) os.setstate(std::ios::badbit);
    } catch (...) {
      os.setstate(std::ios::badbit);
    }
  };
  if (markup->opens) put(" [", 2);
  put(character, size);
  if (markup->closes != nullptr) put(markup->closes, std::strlen(markup->closes));
}

void appendMarkup(std::string* out, const char* character, size_t size,
                  size_t label, int standard) {
  const Markup* markup = markupOf(label, standard);
  if (markup == nullptr) return;
  if (markup->opens) out->append(" [", 2);
  // A character is one or two bytes nearly always: no call for those.
  if (size <= 2) {
    if (size != 0) out->push_back(character[0]);
    if (size == 2) out->push_back(character[1]);
  } else {
    out->append(character, size);
  }
  if (markup->closes != nullptr) out->append(markup->closes);
}

bool labelMarkup(size_t label, int standard, bool* opens, const char** type) {
  const Markup* markup = markupOf(label, standard);
  if (markup == nullptr) return false;
  *opens = markup->opens;
  *type = markup->type;
  return true;
}

void writeTimeReport(std::ostream& os, unsigned long elapsed_ms,
                     uint32_t characters) {
  // A zero time is a real outcome (runs under a millisecond): the division
  // is left to IEEE arithmetic on purpose.
  double speed = static_cast<double>(characters) * 1000.0 /
                 static_cast<double>(elapsed_ms);
  // Formatted apart so that the caller's stream flags and locale cannot
  // change the figures.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "\nTime = " << elapsed_ms << " ms\nSpeed = " << speed
       << " char/s\nDone";
  os << text.str() << std::endl;
}

namespace {

// What a run's line loop counted, and whether the tagger failed on a
// sentence.
struct RunCounts {
  uint32_t lines = 0;
  uint32_t sentences = 0;
  uint32_t characters = 0;
  uint32_t invalid_bytes = 0;
  uint32_t first_invalid_line = 0;  // 0 while there is none
  bool parse_failed = false;
};

// Tags the lines of `reader` with worker 0 of the bundle and writes them
// to `output`, with a progress line every 1,000 lines on `err`.
void tagOnOneThread(const ModelBundle& bundle, TextEncoding encoding,
                    LineReader* reader, std::ostream& output,
                    std::ostream& err, RunCounts* counts) {
  std::unique_ptr<TextRecogniser> own = bundle.recogniser(0, encoding);
  TextRecogniser& recogniser = *own;
  std::string line;  // reused, so that the loop allocates only while it grows
  uint32_t& line_count = counts->lines;
  while (reader->next(&line)) {
    ++line_count;
    if (line_count % 1000 == 0) {
      writeProgress(err, line_count, recogniser.sentences(),
                    recogniser.characters());
    }
    // The byte-order mark says how the text is encoded; it is not text.
    const size_t skip = (line_count == 1 && encoding == TextEncoding::kUtf8)
                            ? utf8BomLength(line.data(), line.size())
                            : 0;
    if (!recogniser.markupLine(line.data() + skip, line.size() - skip,
                               output)) {
      counts->parse_failed = true;
      break;
    }
    output.put('\n');
    // A full disk shows here once the buffer is flushed; tagging the rest
    // would only waste time.
    if (!output) break;
  }
  counts->sentences = recogniser.sentences();
  counts->characters = recogniser.characters();
  counts->invalid_bytes = recogniser.invalidBytes();
  counts->first_invalid_line = recogniser.firstInvalidLine();
}

// The same on every worker of the bundle: lines are tagged on the threads
// and written here in input order, byte for byte what one thread writes;
// counters and progress lines follow the lines as they are written.
void tagOnThreads(const ModelBundle& bundle, TextEncoding encoding,
                  LineReader* reader, std::ostream& output, std::ostream& err,
                  RunCounts* counts) {
  // A line each: the threads fill neighbouring slots at once.
  struct alignas(64) Slot {
    std::string line;
    std::string marked;
    uint32_t sentences;
    uint32_t characters;
    uint32_t invalid;
    bool parsed;
    bool out_of_memory;  // thrown on a worker, which must not throw
  };
  struct Worker {
    explicit Worker(std::unique_ptr<TextRecogniser> own)
        : recogniser(std::move(own)), text(&buffer) {}
    std::unique_ptr<TextRecogniser> recogniser;
    AppendBuffer buffer;
    std::ostream text;
  };
  std::vector<std::unique_ptr<Worker> > workers;
  for (size_t w = 0; w < bundle.workers(); ++w)
    workers.emplace_back(new Worker(bundle.recogniser(w, encoding)));
  OrderedRounds rounds(bundle.workers(), kLinesPerThread * bundle.workers());
  std::vector<Slot> slots(rounds.slots());
  uint32_t lines_read = 0;
  rounds.run(
      [&](size_t k) {
        std::string& text = slots[k].line;
        if (!reader->next(&text)) return false;
        // The byte-order mark says how the text is encoded; it is not text.
        if (++lines_read == 1 && encoding == TextEncoding::kUtf8)
          text.erase(0, utf8BomLength(text.data(), text.size()));
        return true;
      },
      [&](size_t w, size_t k) {
        Slot& slot = slots[k];
        TextRecogniser& recogniser = *workers[w]->recogniser;
        slot.marked.clear();
        workers[w]->buffer.target(&slot.marked);
        std::ostream& text = workers[w]->text;
        const uint32_t sentences = recogniser.sentences();
        const uint32_t characters = recogniser.characters();
        const uint32_t invalid = recogniser.invalidBytes();
        slot.out_of_memory = false;
        try {
          slot.parsed = recogniser.markupLine(slot.line.data(),
                                              slot.line.size(), text);
        } catch (const std::bad_alloc&) {
          slot.out_of_memory = true;
          slot.parsed = false;
        }
        slot.sentences = recogniser.sentences() - sentences;
        slot.characters = recogniser.characters() - characters;
        slot.invalid = recogniser.invalidBytes() - invalid;
      },
      [&](size_t k) {
        const Slot& slot = slots[k];
        // Thrown here, on the writing thread, after the lines before it.
        if (slot.out_of_memory) throw std::bad_alloc();
        ++counts->lines;
        if (counts->lines % 1000 == 0) {
          writeProgress(err, counts->lines, counts->sentences,
                        counts->characters);
        }
        counts->sentences += slot.sentences;
        counts->characters += slot.characters;
        if (slot.invalid != 0 && counts->first_invalid_line == 0)
          counts->first_invalid_line = counts->lines;
        counts->invalid_bytes += slot.invalid;
        output.write(slot.marked.data(),
                     static_cast<std::streamsize>(slot.marked.size()));
        if (!slot.parsed) {
          counts->parse_failed = true;
          return false;
        }
        output.put('\n');
        return static_cast<bool>(output);
      });
}

int run(int argc, char** argv, const TaggerSource& source, std::ostream& out,
        std::ostream& err) {
  // "--utf8", "--models DIR" and the thread option, in any order, before
  // the standard ID; the arguments after them are those of the plain form,
  // with its usage and messages.
  TextEncoding encoding = TextEncoding::kStandard;
  int threads = 1;
  std::string model_dir;
  std::vector<char*> args(argv, argv + argc);
  for (;;) {
    if (args.size() > 1 && std::strcmp(args[1], "--utf8") == 0) {
      encoding = TextEncoding::kUtf8;
      args.erase(args.begin() + 1);
      continue;
    }
    if (args.size() > 2 && std::strcmp(args[1], "--models") == 0) {
      model_dir = args[2];
      args.erase(args.begin() + 1, args.begin() + 3);
      continue;
    }
    std::string thread_text;
    const int used = threadOption(static_cast<int>(args.size()), args.data(),
                                  &threads, &thread_text);
    if (used < 0) {
      err << "Error: illegal thread count " << thread_text << ".\n"
          << std::flush;
      return -1;
    }
    if (used == 0) break;
    args.erase(args.begin() + 1, args.begin() + 1 + used);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  if (argc < 3) {
    out << kUsage << std::flush;
    return -1;
  }

  int standard = findStandard(argv[1]);
  if (standard < 0) {
    err << kIllegalStandard << std::flush;
    standard = kStandardMsra;
  }
  // Without --models and ORVEL_MODEL_DIR, the bare name in the current
  // directory.
  const std::string model = modelPathIn(modelDirectory(model_dir), standard);
  const std::string input_name = argv[2];
  const std::string output_name =
      argc > 3 ? std::string(argv[3]) : outputNameFor(input_name, standard);

  // Binary streams: the text passes through byte for byte on every platform.
  InputFile input(std::fopen(input_name.c_str(), "rb"));
  // A directory opens, but no text can be read from it.
  struct stat input_stat;
  if (input && ::fstat(::fileno(input.get()), &input_stat) == 0 &&
      S_ISDIR(input_stat.st_mode))
    input.reset();
  if (!input) {
    out << "Error: Unable to open " << input_name << " for reading.\n"
        << std::flush;
    return -1;
  }
  // Truncating the output must not destroy the input, the model or a file
  // beside it, nor may the progress lines go into a file being read.
  {
    const std::vector<FileUse> reads = {
        namedFile(input_name), namedFile(model), namedFile(model + ".dict"),
        namedFile(model + ".clusters"), namedFile(model + ".cascade")};
    const std::vector<FileUse> writes = {namedFile(output_name),
                                         standardStream(1, "standard output"),
                                         standardStream(2, "standard error")};
    size_t r, w;
    if (findClobber(reads, writes, &r, &w)) {
      if (w == 0) {
        out << "Unable to open " << output_name << " for writing: it is "
            << reads[r].name << ".\n" << std::flush;
      } else {
        // Told on the other stream: a line on this one would go into the
        // input.
        (w == 1 ? err : out) << "Error: " << writes[w].name << " is the same file as "
                             << reads[r].name << ".\n" << std::flush;
      }
      return -1;
    }
  }
  // Declared before the stream that writes through it: a stream destroyed
  // while an exception unwinds (memory running out) flushes into it.
  std::vector<char> output_buffer(1 << 16);
  // Opened here without truncation, only to be refused early; truncated
  // once the model has loaded, so that a run that cannot start leaves an
  // existing output as it was.
  struct stat output_stat;
  const bool output_existed = ::stat(output_name.c_str(), &output_stat) == 0;
  std::ofstream output;
  output.open(output_name, std::ios::out | std::ios::binary | std::ios::app);
  if (!output.is_open()) {
    out << "Unable to open " << output_name << " for writing.\n"
        << std::flush;
    return -1;
  }
  output.close();

  out << "Loading models..." << std::flush;
  // One tagger per thread with everything its model reads beside it.
  ModelBundle bundle;
  BundleError load_error;
  if (!bundle.load(model, standard,
                   static_cast<size_t>(threads), source, &load_error)) {
    if (load_error.tagger)
      err << load_error.text << std::endl;
    else
      err << "Error: " << load_error.text << std::endl;
    if (!output_existed) std::remove(output_name.c_str());
    return -1;
  }
  output.rdbuf()->pubsetbuf(output_buffer.data(),
                            static_cast<std::streamsize>(output_buffer.size()));
  output.open(output_name,
              std::ios::out | std::ios::binary | std::ios::trunc);
  if (!output.is_open()) {
    out << "\nUnable to open " << output_name << " for writing.\n"
        << std::flush;
    return -1;
  }
  out << "\n" << kStandards[standard].id << " NE standard adopted.\n"
      << "Loading done.\n";

  // One thread's time is the process clock's. Several threads add their
  // processor times, so theirs is the wall clock's: the time the tagging
  // took, as with one thread.
  const std::clock_t start = std::clock();
  const std::chrono::steady_clock::time_point wall_start =
      std::chrono::steady_clock::now();

  LineReader reader(input.get());
  RunCounts counts;
  if (threads == 1)
    tagOnOneThread(bundle, encoding, &reader, output, err, &counts);
  else
    tagOnThreads(bundle, encoding, &reader, output, err, &counts);
  if (counts.parse_failed) {
    out << "error?\n" << std::flush;
    input.reset();
    output.close();
    return -1;
  }
  const bool read_failed = reader.failed();

  writeProgress(err, counts.lines, counts.sentences, counts.characters);
  input.reset();
  output.close();  // flushes: the last write failure shows here
  const bool write_failed = !output;
  const std::clock_t end = std::clock();
  const std::chrono::steady_clock::time_point wall_end =
      std::chrono::steady_clock::now();

  // A failed run must not look complete: no time report after either.
  if (read_failed) {
    err << "\nError: Unable to read " << input_name << ".\n" << std::flush;
  }
  if (write_failed) {
    err << "\nError: Unable to write " << output_name << ".\n" << std::flush;
  }
  if (read_failed || write_failed) return -1;

  const double elapsed =
      threads == 1
          ? static_cast<double>(end - start) * 1000.0 / CLOCKS_PER_SEC
          : std::chrono::duration<double, std::milli>(wall_end - wall_start).count();
  if (counts.invalid_bytes != 0) {
    // Kept as they came, so the output is whole; the user should still know.
    const bool one = counts.invalid_bytes == 1;
    err << "\nWarning: " << counts.invalid_bytes
        << (one ? " byte that is not UTF-8 was kept as it came and tagged as "
                  "an unknown character"
                : " bytes that are not UTF-8 were kept as they came and "
                  "tagged as unknown characters")
        << " (first on line " << counts.first_invalid_line << ").\n"
        << std::flush;
  }
  writeTimeReport(out, elapsed > 0 ? static_cast<unsigned long>(elapsed) : 0,
                  counts.characters);
  return 1;
}

}  // namespace

int runRecogniser(int argc, char** argv, const TaggerSource& source,
                  std::ostream& out, std::ostream& err) {
  // A sentence too long for the memory ends the run with a message, not
  // an abort.
  try {
    return run(argc, argv, source, out, err);
  } catch (const std::bad_alloc&) {
    err << "\nError: out of memory.\n" << std::flush;
  }
  return -1;
}

}  // namespace ORVEL
