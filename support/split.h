// In-place field splitters for token rows and model text lines.
#ifndef ORVEL_SUPPORT_SPLIT_H_
#define ORVEL_SUPPORT_SPLIT_H_

#include <cstddef>
#include <string>

namespace ORVEL {

// Cuts `text` in place at every byte of `separators` (a NUL-terminated
// set), storing the start of each field in `out`, and returns the number
// of fields stored. Empty fields are kept: "a\t\tb" gives "a", "", "b"
// and "" gives one empty field. At most `max` fields are stored; the last
// one still ends at its separator and the rest of the text is dropped.
size_t splitAll(char* text, const char* separators, char** out, size_t max);

// Same as splitAll, but empty fields are neither stored nor counted, so a
// text of separators only gives no field.
size_t splitNonEmpty(char* text, const char* separators, char** out,
                     size_t max);

// Drops the CR of a CR LF line end from a line read up to its LF, so that
// files written on Windows read like any other: the CR is no part of the
// last column.
inline void dropLineEndCR(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_SPLIT_H_
