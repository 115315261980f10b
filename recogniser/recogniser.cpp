#include "recogniser/recogniser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

#include "features/evidence.h"
#include "orvel/tagger.h"
#include "recogniser/line_reader.h"
#include "recogniser/splitter.h"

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
  const char* model;
};

const StandardEntry kStandards[] = {
    {"velka", "-m model-velka3ne", "model-velka3ne"},
    {"msra", "-m model-msra3ne", "model-msra3ne"},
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

// The token row of one character: its text and twelve columns, constant
// ones that no feature reads unless the model reads evidence columns
// (features/evidence.h), which then take the first places. The character
// is taken up to a NUL byte, as the tagger reads rows as C strings.
class RowText {
 public:
  const char* format(const std::string& character) {
    static const char kColumns[] = " 1 1 1 1 1 1 1 1 1 1 1 1";
    assignCharacter(character);
    text_.append(kColumns, sizeof(kColumns) - 1);
    return text_.c_str();
  }

  // The row of character k of the sentence last built by `evidence`, with
  // its first `columns` evidence columns.
  const char* format(const std::string& character,
                     const EvidenceBuilder& evidence, size_t k,
                     size_t columns) {
    assignCharacter(character);
    for (size_t c = 1; c <= 12; ++c) {
      text_.push_back(' ');
      // A column cut to nothing at a NUL byte would shift the rest.
      const size_t before = text_.size();
      if (c <= columns) appendUpToNul(evidence.column(k, c));
      if (text_.size() == before) text_.push_back('1');
    }
    return text_.c_str();
  }

 private:
  void assignCharacter(const std::string& character) {
    text_.clear();
    appendUpToNul(character);
  }
  void appendUpToNul(const std::string& text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    size_t size = nul != nullptr
                      ? static_cast<size_t>(static_cast<const char*>(nul) -
                                            text.data())
                      : text.size();
    text_.append(text.data(), size);
  }

  std::string text_;
};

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
  // A model that reads more than the character gets the evidence columns;
  // the dictionary of the match columns lies beside the model file.
  const size_t evidence_columns =
      std::min(tagger->xsize() > 0 ? tagger->xsize() - 1 : 0,
               kEvidenceColumns);
  EntityDictionary dictionary;
  if (evidence_columns >= kFirstMatchColumn) {
    std::string why;
    if (!dictionary.load(std::string(kStandards[standard].model) + ".dict",
                         &why)) {
      err << "Error: " << why << std::endl;
      return -1;
    }
  }
  EvidenceBuilder evidence(standard, &dictionary);

  out << "\n" << kStandards[standard].id << " NE standard adopted.\n"
      << "Loading done.\n";

  const std::clock_t start = std::clock();

  // Reused for every line so that the loop allocates only while they grow.
  LineReader reader(input.get());
  std::string line;
  std::vector<std::string> fields;
  std::vector<std::vector<std::string> > sentences;
  RowText row;
  uint32_t line_count = 0;
  uint32_t sentence_count = 0;
  uint32_t char_count = 0;

  while (reader.next(&line)) {
    ++line_count;
    if (line_count % 1000 == 0) {
      writeProgress(err, line_count, sentence_count, char_count);
    }
    if (!line.empty()) {
      splitFields(line, &fields);
      for (const std::string& field : fields) {
        splitSentences(field, &sentences, standard);
        for (const std::vector<std::string>& sentence : sentences) {
          ++sentence_count;
          char_count += static_cast<uint32_t>(sentence.size());
          tagger->clear();
          if (evidence_columns == 0) {
            for (const std::string& character : sentence) {
              tagger->add(row.format(character));
            }
          } else {
            evidence.build(sentence);
            for (size_t k = 0; k < sentence.size(); ++k) {
              tagger->add(
                  row.format(sentence[k], evidence, k, evidence_columns));
            }
          }
          if (!tagger->parse()) {
            out << "error?\n" << std::flush;
            input.reset();
            output.close();
            return -1;
          }
          for (size_t k = 0; k < sentence.size(); ++k) {
            writeMarkup(output, sentence[k], tagger->y(k), standard);
          }
        }
      }
    }
    output.put('\n');
    // A full disk shows here once the buffer is flushed; tagging the rest
    // would only waste time.
    if (!output) break;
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
