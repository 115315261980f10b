#include "recogniser/charset.h"

namespace ORVEL {
namespace {

// One page of 256 code points: its run of codes starts at `offset` in the
// code list and covers the page's code points first .. first + length - 1.
struct CharsetPage {
  uint32_t offset;
  uint16_t first;
  uint16_t length;
};

#include "recogniser/charset_tables.inc"

inline uint16_t lookUp(const CharsetPage* pages, const uint16_t* codes,
                       uint32_t code_point) {
  const CharsetPage& page = pages[code_point >> 8];
  const uint32_t i = (code_point & 0xFF) - page.first;
  return i < page.length ? codes[page.offset + i] : 0;
}

}  // namespace

size_t encodeForStandard(uint32_t code_point, int standard, char out[2]) {
  if (standard != 0 && standard != 1) return 0;
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point > 0xFFFF) return 0;  // neither encoding reaches past the BMP
  const uint16_t code = standard == 1
                            ? lookUp(kGbkPages, kGbkCodes, code_point)
                            : lookUp(kBig5Pages, kBig5Codes, code_point);
  if (code == 0) return 0;
  if (code < 0x100) {  // a one-byte code
    out[0] = static_cast<char>(code);
    return 1;
  }
  out[0] = static_cast<char>(code >> 8);
  out[1] = static_cast<char>(code & 0xFF);
  return 2;
}

}  // namespace ORVEL
