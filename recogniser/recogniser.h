// The named-entity recogniser behind the mivolo program.
//
// mivolo Standard_ID inputFile [outputFile] reads unsegmented Chinese text
// line by line, labels every sentence with the CRF model of the chosen
// standard and writes the text back with entities marked as
// " [" ... "]/PER ", "]/ORG " or "]/LOC ". Standard index 0 is "velka" (Big5
// text), 1 is "msra" (GBK text). With "--utf8" as the first argument the
// text is UTF-8 instead (text_recogniser.h).
#ifndef ORVEL_RECOGNISER_RECOGNISER_H_
#define ORVEL_RECOGNISER_RECOGNISER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace ORVEL {

class Tagger;

constexpr int kStandardVelka = 0;
constexpr int kStandardMsra = 1;

// Where the run gets its tagger: the library factory in the program, a
// stand-in under test. The run owns and deletes the tagger it is given.
struct TaggerSource {
  // A new opened tagger for the option string, or null on failure.
  std::function<Tagger*(const char* options)> create;
  // Why the last create failed.
  std::function<const char*()> lastError;
  // A new tagger of the model file at `path`, or null on failure; when
  // set it is used instead of `create` with "-m " + path, so that a path
  // may hold blanks.
  std::function<Tagger*(const std::string& path)> createFor;
};

// "velka" or "msra" for a standard index; null for any other index.
const char* standardId(int standard);

// Index of the standard whose ID equals `id` ignoring ASCII case, or -1.
int findStandard(const char* id);

// Default output name: the input name up to its last "." (anywhere in the
// name, directories included; the whole name when it has none), then
// "-" + standard ID + ".ner.txt". No length limit.
std::string outputNameFor(const std::string& input, int standard);

// Writes `character` to `os`, bare or with the entity markup that `label`
// stands for under `standard`. A label outside the standard's table writes
// nothing. No separator and no line end are written.
void writeMarkup(std::ostream& os, const std::string& character, size_t label,
                 int standard);
void writeMarkup(std::ostream& os, const char* character, size_t size,
                 size_t label, int standard);
// The same text appended to `out`.
void appendMarkup(std::string* out, const char* character, size_t size,
                  size_t label, int standard);

// What `label` writes around its character under `standard`: `*opens` is
// true when " [" comes before it, `*type` the entity type it closes
// ("LOC", "ORG" or "PER") or null. False for a label outside the table.
bool labelMarkup(size_t label, int standard, bool* opens, const char** type);

// Writes "\nTime = <ms> ms\nSpeed = <char/s> char/s\nDone" and a line end,
// then flushes. The speed is characters per second in the default
// floating-point format; a zero time gives the stream's infinity (or
// not-a-number when no character was read).
void writeTimeReport(std::ostream& os, unsigned long elapsed_ms,
                     uint32_t characters);

// The whole program: arguments, files, tagger, line loop and report.
// Console text goes to `out`, progress lines and errors to `err`. Returns 1
// after a complete run and -1 on every failure.
int runRecogniser(int argc, char** argv, const TaggerSource& source,
                  std::ostream& out, std::ostream& err);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_RECOGNISER_H_
