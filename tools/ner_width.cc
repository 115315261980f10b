// ner-width: rewrites text in the standard's encoding with its digits and
// Latin letters all in full-width form (widen) or all in ASCII (fold),
// byte for byte otherwise. The model check compares mivolo's markup of
// both forms of the same text.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "features/evidence.h"
#include "ner_labels.h"

int main(int argc, char** argv) {
  using namespace ORVEL;
  NerStandard standard;
  const std::string way = argc == 5 ? argv[2] : "";
  if (argc != 5 || !parseNerStandard(argv[1], &standard) ||
      (way != "widen" && way != "fold")) {
    std::cerr << "usage: ner-width STANDARD widen|fold INPUT OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::cerr << "ner-width: cannot open " << argv[3] << '\n';
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  const int s = static_cast<int>(standard);
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t k = 0; k < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[k]);
    // The recogniser's characters: a lead byte takes the next byte along.
    const size_t n = (lead >= 0x81 && lead <= 0xfe && k + 1 < text.size()) ? 2 : 1;
    const std::string c = text.substr(k, n);
    out += way == "widen" ? widenAscii(c, s) : foldWidth(c, s);
    k += n;
  }
  std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) {
    std::remove(argv[4]);
    std::cerr << "ner-width: cannot write " << argv[4] << '\n';
    return 1;
  }
  return 0;
}
