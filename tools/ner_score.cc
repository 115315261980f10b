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

// Returns 2 for a bad command line, 1 for input that cannot be read or scored, and 0 once the
// score is printed. Standard output is written here only after scoring has succeeded, so a failed
// run leaves it empty.
int main(int argc, char** argv) {
  using namespace ORVEL;
  // The tagged file holds both the gold and the chosen tags, so this branch needs neither a gold
  // file nor a standard.
  if (argc == 3 && std::string(argv[1]) == "--columns") {
    std::ifstream tagged(argv[2], std::ios::binary);
    NerScore score;
    std::string error;
    // A file that did not open short-circuits past scoreColumns, so error stays empty and the
    // message falls back to "cannot open".
    if (!tagged || !scoreColumns(tagged, argv[2], &score, &error)) {
      std::cerr << "ner-score: " << (error.empty() ? std::string("cannot open ") + argv[2] : error) << '\n';
      return 1;
    }
    printScore(std::cout, score);
    return 0;
  }
  // --utf8: the system output is mivolo --utf8's, every gold sentence in it.
  const bool utf8 = argc == 5 && std::string(argv[1]) == "--utf8";
  // Dropping the flag lets both forms share the positions below: with --utf8 G S msra, argc goes
  // from 5 to 4 and argv[1] becomes G.
  if (utf8) {
    --argc;
    ++argv;
  }
  NerStandard standard;
  // The count is tested first, so argv[3] is parsed only when there is such an argument.
  if (argc != 4 || !parseNerStandard(argv[3], &standard)) {
    std::cerr
        << "usage: ner-score [--utf8] GOLD.bio SYSTEM_OUTPUT STANDARD\n"
           "       ner-score --columns TAGGED\n"
           "  TAGGED         orvel-test output of a BIO file: the gold tag in\n"
           "                 the second-to-last column, the chosen tag last\n"
           "  GOLD.bio       UTF-8 \"CHARACTER TAG\" lines, sentences apart\n"
           "  SYSTEM_OUTPUT  mivolo's output for the plain text of GOLD.bio\n"
           "                 (ner-corpus --text): one line per sentence\n"
           "  STANDARD       msra (GBK) or velka (Big5)\n"
           "  --utf8         SYSTEM_OUTPUT is mivolo --utf8's output for\n"
           "                 ner-corpus --text --utf8, which keeps every\n"
           "                 sentence\n"
           "Otherwise gold sentences holding a character the encoding lacks\n"
           "are left out, as ner-corpus --text leaves them out.\n";
    return 2;
  }
  std::string error;
  std::vector<BioSentence> gold;
  if (!readBioFile(argv[1], &gold, &error)) {
    std::cerr << "ner-score: " << error << '\n';
    return 1;
  }
  CharsetEncoder encoder(standard);
  std::vector<BioSentence> encoded;
  size_t left_out = 0;
  if (utf8) {
    encoded = gold;
  } else {
    // Checked only on this path: a --utf8 run converts nothing, so it goes on even where iconv
    // lacks the charset.
    if (!encoder.ok()) {
      std::cerr << "ner-score: iconv cannot convert UTF-8 to "
                << encoder.charset() << '\n';
      return 1;
    }
    // From here on only the sentences in encoded are scored; left_out is kept for the summary
    // line.
    encodeSentences(gold, &encoder, &encoded, &left_out);
  }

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
            << argv[1] << " (";
  if (utf8) {
    std::cout << "UTF-8, all " << gold.size() << " gold sentences)\n";
  } else {
    std::cout << left_out << " of " << gold.size()
              << " gold sentences left out: a character without a "
              << encoder.charset() << " code)\n";
  }
  printScore(std::cout, score);
  return 0;
}
