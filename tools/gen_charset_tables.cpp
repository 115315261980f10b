// gen-charset-tables: writes charset_tables.inc, the tables that take a
// Unicode code point to its GBK (msra) or Big5 (velka) code, from the
// system's iconv(3). It runs at build time (CMakeLists.txt): the models are
// trained on text that ner-corpus encoded with the same iconv, so the
// recogniser's UTF-8 mode encodes exactly as training did, and the library
// itself needs nothing beyond the C++ standard library.
//
// usage: gen-charset-tables OUTPUT
//
// Layout, per standard: code points from U+0080 to U+FFFF in pages of 256
// (code points past the BMP have no code in either encoding). A page with
// no code is left out; a page that has codes stores the run from its first
// to its last coded code point, 0 where a code point has none.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The code of `cp` in `cd`: lead byte << 8 | trail byte for two bytes, the
// byte itself for one (GBK has the euro sign as 0x80); 0 when it has none,
// or when iconv gives what the recogniser could not take as one character
// (two bytes need a lead byte from 0x81 to 0xFE, one byte must not be one).
uint16_t codeOf(iconv_t cd, uint32_t cp) {
  char utf8[4];
  size_t n;
  if (cp < 0x800) {
    utf8[0] = static_cast<char>(0xC0 | (cp >> 6));
    utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else {
    utf8[0] = static_cast<char>(0xE0 | (cp >> 12));
    utf8[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = utf8;
  size_t in_left = n;
  char out[8];
  char* dst = out;
  size_t dst_left = sizeof(out);
  if (iconv(cd, &in, &in_left, &dst, &dst_left) == static_cast<size_t>(-1) ||
      in_left != 0 ||
      iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
    return 0;
  }
  if (dst == out) return 0;
  const unsigned char lead = static_cast<unsigned char>(out[0]);
  const bool is_lead = lead >= 0x81 && lead <= 0xFE;
  if (dst - out == 1) return is_lead ? 0 : lead;
  if (dst - out != 2 || !is_lead) return 0;
  return static_cast<uint16_t>(lead << 8 | static_cast<unsigned char>(out[1]));
}

bool writeTable(std::ostream& os, const char* charset, const char* name) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::cerr << "gen-charset-tables: iconv cannot convert UTF-8 to "
              << charset << ": " << std::strerror(errno) << '\n';
    return false;
  }
  std::vector<uint16_t> codes(0x10000, 0);
  for (uint32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;  // surrogates: not characters
    codes[cp] = codeOf(cd, cp);
  }
  iconv_close(cd);

  // Per page: offset of its run in the code list, its first code point
  // within the page and the run's length (0: no code in the page).
  std::vector<uint32_t> offset(256, 0), first(256, 0), length(256, 0);
  std::vector<uint16_t> list;
  size_t mapped = 0;
  for (uint32_t page = 0; page < 256; ++page) {
    int lo = -1, hi = -1;
    for (int i = 0; i < 256; ++i) {
      if (codes[page * 256 + i] != 0) {
        if (lo < 0) lo = i;
        hi = i;
        ++mapped;
      }
    }
    offset[page] = static_cast<uint32_t>(list.size());
    if (lo < 0) continue;
    first[page] = static_cast<uint32_t>(lo);
    length[page] = static_cast<uint32_t>(hi - lo + 1);
    for (int i = lo; i <= hi; ++i) list.push_back(codes[page * 256 + i]);
  }

  os << "// " << charset << ": " << mapped << " code points with a code.\n";
  os << "const CharsetPage k" << name << "Pages[256] = {\n";
  for (uint32_t page = 0; page < 256; ++page) {
    os << "    {" << offset[page] << ", " << first[page] << ", "
       << length[page] << "},\n";
  }
  os << "};\n";
  os << "const uint16_t k" << name << "Codes[" << list.size() << "] = {\n";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % 12 == 0) os << "   ";
    char text[8];
    std::snprintf(text, sizeof(text), " 0x%04X", list[i]);
    os << text << ',';
    if (i % 12 == 11 || i + 1 == list.size()) os << '\n';
  }
  os << "};\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen-charset-tables OUTPUT\n";
    return 2;
  }
  std::ofstream os(argv[1], std::ios::binary | std::ios::trunc);
  if (!os) {
    std::cerr << "gen-charset-tables: cannot write " << argv[1] << '\n';
    return 1;
  }
  os << "// Generated at build time by tools/gen_charset_tables.cpp from the\n"
        "// system's iconv. Included by recogniser/charset.cpp.\n";
  if (!writeTable(os, "GBK", "Gbk") || !writeTable(os, "BIG5", "Big5")) {
    os.close();
    std::remove(argv[1]);
    return 1;
  }
  os.close();
  if (!os) {
    std::cerr << "gen-charset-tables: error while writing " << argv[1] << '\n';
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
