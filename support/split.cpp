/*
 * Cuts text into fields by writing a NUL over each separator; the stored pointers lead into the
 * caller's buffer, which must outlive them.
 */
#include "support/split.h"

#include <cstring>

namespace ORVEL {

namespace {

size_t split(char* text, const char* separators, char** out, size_t max,
             bool keep_empty) {
  size_t count = 0;
  char* position = text;
  while (count < max) {
    char* end = position + std::strcspn(position, separators);
    // Noted before the NUL is written, after which every field would look like the last.
    const bool last = (*end == '\0');
    *end = '\0';
    if (keep_empty || end != position) out[count++] = position;
    if (last) break;
    position = end + 1;
  }
  return count;
}

}  // namespace

size_t splitAll(char* text, const char* separators, char** out, size_t max) {
  return split(text, separators, out, max, true);
}

size_t splitNonEmpty(char* text, const char* separators, char** out,
                     size_t max) {
  return split(text, separators, out, max, false);
}

}  // namespace ORVEL
