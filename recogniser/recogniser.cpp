#include "recogniser/recogniser.h"

#include <cstdio>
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
#include "recogniser/text_recogniser.h"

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
  if (markup->opens) os.write(" [", 2);
  os.write(character, static_cast<std::streamsize>(size));
  if (markup->closes != nullptr) {
    os.write(markup->closes,
             static_cast<std::streamsize>(std::strlen(markup->closes)));
  }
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

int runRecogniser(int argc, char** argv, const TaggerSource& source,
                  std::ostream& out, std::ostream& err) {
  // "--utf8" before the standard ID selects UTF-8 text; the arguments after
  // it are those of the plain form, with its usage and messages.
  TextEncoding encoding = TextEncoding::kStandard;
  if (argc > 1 && std::strcmp(argv[1], "--utf8") == 0) {
    encoding = TextEncoding::kUtf8;
    --argc;
    ++argv;
  }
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
  std::unique_ptr<Tagger> tagger(
      source.create ? source.create(kStandards[standard].options) : nullptr);
  if (!tagger) {
    const char* why = source.lastError ? source.lastError() : nullptr;
    err << (why != nullptr ? why : "") << std::endl;
    return -1;
  }
  out << "\n" << kStandards[standard].id << " NE standard adopted.\n"
      << "Loading done.\n";

  const std::clock_t start = std::clock();

  LineReader reader(input.get());
  TextRecogniser recogniser(tagger.get(), standard, encoding);
  std::string line;  // reused, so that the loop allocates only while it grows
  uint32_t line_count = 0;

  while (reader.next(&line)) {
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
      out << "error?\n" << std::flush;
      input.reset();
      output.close();
      return -1;
    }
    output.put('\n');
    // A full disk shows here once the buffer is flushed; tagging the rest
    // would only waste time.
    if (!output) break;
  }
  const bool read_failed = reader.failed();

  writeProgress(err, line_count, recogniser.sentences(),
                recogniser.characters());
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
  if (recogniser.invalidBytes() != 0) {
    // Kept as they came, so the output is whole; the user should still know.
    const bool one = recogniser.invalidBytes() == 1;
    err << "\nWarning: " << recogniser.invalidBytes()
        << (one ? " byte that is not UTF-8 was kept as it came and tagged as "
                  "an unknown character"
                : " bytes that are not UTF-8 were kept as they came and "
                  "tagged as unknown characters")
        << " (first on line " << recogniser.firstInvalidLine() << ").\n"
        << std::flush;
  }
  writeTimeReport(out, elapsed > 0 ? static_cast<unsigned long>(elapsed) : 0,
                  recogniser.characters());
  return 1;
}

}  // namespace ORVEL
