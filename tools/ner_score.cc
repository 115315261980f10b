// ner-score: entity-level precision, recall and F1 of mivolo's output
// against the gold BIO file it was made from.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ner_corpus.h"
#include "ner_labels.h"
#include "ner_score.h"

int main(int argc, char** argv) {
  using namespace ORVEL;
  NerStandard standard;
  if (argc != 4 || !parseNerStandard(argv[3], &standard)) {
    std::cerr
        << "usage: ner-score GOLD.bio SYSTEM_OUTPUT STANDARD\n"
           "  GOLD.bio       UTF-8 \"CHARACTER TAG\" lines, sentences apart\n"
           "  SYSTEM_OUTPUT  mivolo's output for the plain text of GOLD.bio\n"
           "                 (ner-corpus --text): one line per sentence\n"
           "  STANDARD       msra (GBK) or velka (Big5)\n"
           "Gold sentences holding a character the encoding lacks are left\n"
           "out, as ner-corpus --text leaves them out.\n";
    return 2;
  }
  std::string error;
  std::vector<BioSentence> gold;
  if (!readBioFile(argv[1], &gold, &error)) {
    std::cerr << "ner-score: " << error << '\n';
    return 1;
  }
  CharsetEncoder encoder(standard);
  if (!encoder.ok()) {
    std::cerr << "ner-score: iconv cannot convert UTF-8 to "
              << encoder.charset() << '\n';
    return 1;
  }
  std::vector<BioSentence> encoded;
  size_t left_out = 0;
  encodeSentences(gold, &encoder, &encoded, &left_out);

  std::ifstream system(argv[2], std::ios::binary);
  if (!system) {
    std::cerr << "ner-score: cannot open " << argv[2] << ": "
              << std::strerror(errno) << '\n';
    return 1;
  }
  NerScore score;
  if (!scoreLines(encoded, system, argv[2], &score, &error)) {
    std::cerr << "ner-score: " << error << '\n';
    return 1;
  }
  std::cout << nerStandardName(standard) << ": " << argv[2] << " against "
            << argv[1] << " (" << left_out << " of " << gold.size()
            << " gold sentences left out: a character without a "
            << encoder.charset() << " code)\n";
  printScore(std::cout, score);
  return 0;
}
