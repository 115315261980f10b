// The built-in GBK and Big5 tables against the system's iconv, which
// encoded the models' training text: every code point must get the bytes
// that iconv gives it, or none where iconv has none.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <string>

#include "recogniser/charset.h"
#include "recogniser/recogniser.h"

namespace ORVEL {
namespace {

std::string utf8Of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// iconv's bytes for one code point; empty when it has none.
std::string iconvBytes(iconv_t cd, uint32_t cp) {
  std::string in = utf8Of(cp);
  char* src = &in[0];
  size_t src_left = in.size();
  char out[16];
  char* dst = out;
  size_t dst_left = sizeof(out);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
    return std::string();
  }
  return std::string(out, dst);
}

std::string ours(uint32_t cp, int standard) {
  char out[2];
  const size_t n = encodeForStandard(cp, standard, out);
  return std::string(out, n);
}

TEST(EncodeForStandard, AgreesWithIconvOnEveryCodePoint) {
  const struct {
    int standard;
    const char* charset;
  } cases[] = {{kStandardMsra, "GBK"}, {kStandardVelka, "BIG5"}};
  for (const auto& c : cases) {
    iconv_t cd = iconv_open(c.charset, "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << c.charset;
    size_t coded = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      if (cp > 0xFFFF && cp % 97 != 0) continue;  // a sample past the BMP
      const std::string expected = iconvBytes(cd, cp);
      ASSERT_EQ(ours(cp, c.standard), expected)
          << c.charset << " U+" << std::hex << cp;
      coded += expected.size() == 2;
    }
    iconv_close(cd);
    EXPECT_GT(coded, 13000u) << c.charset;
  }
}

TEST(EncodeForStandard, KnownCodesAndNone) {
  const struct {
    uint32_t cp;
    int standard;
    std::string bytes;
  } cases[] = {
      {0x4E2D, kStandardMsra, "\xD6\xD0"},   // zhong
      {0x4E2D, kStandardVelka, "\xA4\xA4"},
      {0x3002, kStandardMsra, "\xA1\xA3"},   // ideographic full stop
      {0x3002, kStandardVelka, "\xA1\x43"},
      {0xFF0C, kStandardMsra, "\xA3\xAC"},   // full-width comma
      {0xFF0C, kStandardVelka, "\xA1\x41"},
      {0x41, kStandardVelka, "A"},
      {0x20AC, kStandardMsra, "\x80"},      // the euro sign, one byte
      {0x00, kStandardMsra, std::string(1, '\0')},
      {0x1F600, kStandardMsra, ""},          // an emoji
      {0x2236, kStandardVelka, ""},          // the ratio sign
      {0x20000, kStandardMsra, ""},          // CJK Extension B
      {0x4E2D, 2, ""},                        // no such standard
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ours(c.cp, c.standard), c.bytes)
        << "U+" << std::hex << c.cp << " standard " << c.standard;
  }
}

}  // namespace
}  // namespace ORVEL
