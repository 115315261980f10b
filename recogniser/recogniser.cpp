#include "recogniser/recogniser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

#include "orvel/tagger.h"
#include "recogniser/line_reader.h"
#include "recogniser/splitter.h"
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
};

const Markup kBare = {false, nullptr};
const Markup kOpen = {true, nullptr};
const Markup kCloseLoc = {false, "]/LOC "};
const Markup kCloseOrg = {false, "]/ORG "};
const Markup kClosePer = {false, "]/PER "};
const Markup kLoc = {true, "]/LOC "};
const Markup kOrg = {true, "]/ORG "};
const Markup kPer = {true, "]/PER "};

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

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void writeProgress(std::ostream& err, uint32_t lines, uint32_t sentences,
                   uint32_t characters) {
  err << "#Line=" << lines << ", #Sentence=" << sentences
      << ",#Char=" << characters << '\r' << std::flush;
}

// The token row of one character: its text and twelve constant columns
// that no feature reads. The character is taken up to a NUL byte, as the
// tagger reads rows as C strings.
class RowText {
 public:
  const char* format(const std::string& character) {
    static const char kColumns[] = " 1 1 1 1 1 1 1 1 1 1 1 1";
    const void* nul = std::memchr(character.data(), '\0', character.size());
    size_t size = nul != nullptr
                      ? static_cast<size_t>(static_cast<const char*>(nul) -
                                            character.data())
                      : character.size();
    text_.assign(character.data(), size);
    text_.append(kColumns, sizeof(kColumns) - 1);
    return text_.c_str();
  }

 private:
  std::string text_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// One tagger with the lists it reuses: tags the sentences of a line and
// writes their characters with markup.
class LineTagger {
 public:
  LineTagger(Tagger* tagger, int standard)
      : tagger_(tagger), standard_(standard) {}

  // Counts each sentence and its characters before tagging it. False when
  // a parse fails; the sentences before it are written.
  bool tagLine(const std::string& line, std::ostream& os,
               uint32_t* sentence_count, uint32_t* char_count) {
    if (line.empty()) return true;
    splitFields(line, &fields_);
    for (const std::string& field : fields_) {
      splitSentences(field, &sentences_, standard_);
      for (const std::vector<std::string>& sentence : sentences_) {
        ++*sentence_count;
        *char_count += static_cast<uint32_t>(sentence.size());
        tagger_->clear();
        for (const std::string& character : sentence) {
          tagger_->add(row_.format(character));
        }
        if (!tagger_->parse()) return false;
        for (size_t k = 0; k < sentence.size(); ++k) {
          writeMarkup(os, sentence[k], tagger_->y(k), standard_);
        }
      }
    }
    return true;
  }

 private:
  Tagger* tagger_;
  int standard_;
  std::vector<std::string> fields_;
  std::vector<std::vector<std::string> > sentences_;
  RowText row_;
};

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

// Lines tagged per thread and round of the parallel run.
const size_t kLinesPerThread = 64;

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
  const Markup* table = nullptr;
  size_t size = 0;
  if (standard == kStandardVelka) {
    table = kVelkaMarkup;
    size = sizeof(kVelkaMarkup) / sizeof(kVelkaMarkup[0]);
  } else if (standard == kStandardMsra) {
    table = kMsraMarkup;
    size = sizeof(kMsraMarkup) / sizeof(kMsraMarkup[0]);
  }
  if (label >= size) return;
  const Markup& markup = table[label];
  if (markup.opens) os.write(" [", 2);
  os.write(character.data(), static_cast<std::streamsize>(character.size()));
  if (markup.closes != nullptr) {
    os.write(markup.closes,
             static_cast<std::streamsize>(std::strlen(markup.closes)));
  }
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

int runRecogniser(int argc, char** argv, const TaggerSource& source,
                  std::ostream& out, std::ostream& err) {
  int threads = 1;
  std::string thread_text;
  const int used = threadOption(argc, argv, &threads, &thread_text);
  if (used < 0) {
    err << "Error: illegal thread count " << thread_text << ".\n" << std::flush;
    return -1;
  }
  // The rest reads as a command line without the option.
  std::vector<char*> args(argv, argv + argc);
  if (used > 0) args.erase(args.begin() + 1, args.begin() + 1 + used);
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
  const std::string input_name = argv[2];
  const std::string output_name =
      argc > 3 ? std::string(argv[3]) : outputNameFor(input_name, standard);

  // Binary streams: the text passes through byte for byte on every platform.
  InputFile input(std::fopen(input_name.c_str(), "rb"));
  if (!input) {
    out << "Error: Unable to open " << input_name << " for reading.\n"
        << std::flush;
    return -1;
  }
  std::vector<char> output_buffer(1 << 16);
  std::ofstream output;
  output.rdbuf()->pubsetbuf(output_buffer.data(),
                            static_cast<std::streamsize>(output_buffer.size()));
  output.open(output_name,
              std::ios::out | std::ios::binary | std::ios::trunc);
  if (!output.is_open()) {
    out << "Unable to open " << output_name << " for writing.\n"
        << std::flush;
    return -1;
  }

  out << "Loading models..." << std::flush;
  // One tagger per thread, all made here, one after the other.
  std::vector<std::unique_ptr<Tagger> > taggers;
  for (int k = 0; k < threads; ++k) {
    taggers.emplace_back(
        source.create ? source.create(kStandards[standard].options) : nullptr);
    if (!taggers.back()) {
      const char* why = source.lastError ? source.lastError() : nullptr;
      err << (why != nullptr ? why : "") << std::endl;
      return -1;
    }
  }
  out << "\n" << kStandards[standard].id << " NE standard adopted.\n"
      << "Loading done.\n";

  const std::clock_t start = std::clock();

  // Reused for every line so that the loop allocates only while they grow.
  LineReader reader(input.get());
  std::string line;
  uint32_t line_count = 0;
  uint32_t sentence_count = 0;
  uint32_t char_count = 0;
  bool parse_failed = false;

  if (threads == 1) {
    LineTagger tagger(taggers[0].get(), standard);
    while (reader.next(&line)) {
      ++line_count;
      if (line_count % 1000 == 0) {
        writeProgress(err, line_count, sentence_count, char_count);
      }
      if (!tagger.tagLine(line, output, &sentence_count, &char_count)) {
        parse_failed = true;
        break;
      }
      output.put('\n');
      // A full disk shows here once the buffer is flushed; tagging the rest
      // would only waste time.
      if (!output) break;
    }
  } else {
    // Lines are tagged on the threads and written here in input order, as
    // the loop above writes them; counters and progress lines follow the
    // lines as they are written.
    struct Slot {
      std::string line;
      std::string marked;
      uint32_t sentences;
      uint32_t characters;
      bool parsed;
    };
    struct Worker {
      LineTagger tagger;
      std::ostringstream text;
    };
    std::vector<std::unique_ptr<Worker> > workers;
    for (const std::unique_ptr<Tagger>& t : taggers)
      workers.emplace_back(new Worker{LineTagger(t.get(), standard), {}});
    OrderedRounds rounds(taggers.size(), kLinesPerThread * taggers.size());
    std::vector<Slot> slots(rounds.slots());
    rounds.run(
        [&](size_t k) { return reader.next(&slots[k].line); },
        [&](size_t w, size_t k) {
          Slot& slot = slots[k];
          Worker& worker = *workers[w];
          worker.text.str(std::string());
          slot.sentences = slot.characters = 0;
          slot.parsed = worker.tagger.tagLine(slot.line, worker.text,
                                              &slot.sentences, &slot.characters);
          slot.marked = worker.text.str();
        },
        [&](size_t k) {
          const Slot& slot = slots[k];
          ++line_count;
          if (line_count % 1000 == 0) {
            writeProgress(err, line_count, sentence_count, char_count);
          }
          sentence_count += slot.sentences;
          char_count += slot.characters;
          output.write(slot.marked.data(),
                       static_cast<std::streamsize>(slot.marked.size()));
          if (!slot.parsed) {
            parse_failed = true;
            return false;
          }
          output.put('\n');
          return static_cast<bool>(output);
        });
  }
  if (parse_failed) {
    out << "error?\n" << std::flush;
    input.reset();
    output.close();
    return -1;
  }
  const bool read_failed = reader.failed();

  writeProgress(err, line_count, sentence_count, char_count);
  input.reset();
  output.close();  // flushes: the last write failure shows here
  const bool write_failed = !output;
  const std::clock_t end = std::clock();

  // A failed run must not look complete: no time report after either.
  if (read_failed) {
    err << "\nError: Unable to read " << input_name << ".\n" << std::flush;
  }
  if (write_failed) {
    err << "\nError: Unable to write " << output_name << ".\n" << std::flush;
  }
  if (read_failed || write_failed) return -1;

  const double elapsed =
      static_cast<double>(end - start) * 1000.0 / CLOCKS_PER_SEC;
  writeTimeReport(out, elapsed > 0 ? static_cast<unsigned long>(elapsed) : 0,
                  char_count);
  return 1;
}

}  // namespace ORVEL
