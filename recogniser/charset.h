// The standards' own encodings for text that comes as Unicode: GBK for
// msra, Big5 for velka.
//
// The models were trained on text that ner-corpus encoded with the
// system's iconv, so the tables here are generated from that same iconv at
// build time (tools/gen_charset_tables.cpp): a code point gets exactly the
// bytes that training gave it.
#ifndef ORVEL_RECOGNISER_CHARSET_H_
#define ORVEL_RECOGNISER_CHARSET_H_

#include <cstddef>
#include <cstdint>

namespace ORVEL {

// Writes the bytes of `code_point` in the encoding of `standard` to `out`
// and returns their count: 1 for U+0000 to U+007F (the byte itself) and
// for the few one-byte codes above it (GBK's 0x80 for the euro sign), 2 for
// a character with a two-byte code (a lead byte from 0x81 to 0xFE and one
// more), 0 when the encoding has none (and for any other standard index).
size_t encodeForStandard(uint32_t code_point, int standard, char out[2]);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_CHARSET_H_
