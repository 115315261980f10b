// Speed of the evidence columns alone: the sentences of a text, cut as
// mivolo cuts them, each built by EvidenceBuilder, on the calling thread.
//
// usage: evidence_bench TEXT STANDARD [DICTIONARY]
//   TEXT        plain text in the standard's encoding
//   STANDARD    msra or velka
//   DICTIONARY  "WORD TYPE" entity list (model-STANDARD3ne.dict)
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "features/evidence.h"
#include "recogniser/splitter.h"

int main(int argc, char** argv) {
  using namespace ORVEL;
  if (argc < 3 || argc > 4 ||
      (std::strcmp(argv[2], "msra") != 0 && std::strcmp(argv[2], "velka") != 0)) {
    std::cerr << "usage: evidence_bench TEXT msra|velka [DICTIONARY]\n";
    return 2;
  }
  const int standard = std::strcmp(argv[2], "msra") == 0 ? 1 : 0;
  EntityDictionary dictionary;
  dictionary.foldWidthOf(standard);
  std::string error;
  if (argc == 4 && !dictionary.load(argv[3], &error)) {
    std::cerr << "evidence_bench: " << error << '\n';
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "evidence_bench: cannot open " << argv[1] << '\n';
    return 1;
  }
  // Split first, so the timing holds the columns alone.
  std::vector<std::vector<std::string> > sentences, piece;
  std::vector<std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    splitFields(line, &fields);
    for (const std::string& field : fields) {
      splitSentences(field, &piece, standard);
      sentences.insert(sentences.end(), piece.begin(), piece.end());
    }
  }
  EvidenceBuilder builder(standard, argc == 4 ? &dictionary : nullptr);
  size_t characters = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<std::string>& s : sentences) {
    builder.build(s);
    characters += s.size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::cout << characters << " characters in " << seconds << " s: "
            << static_cast<double>(characters) / seconds << " char/s"
            << (argc == 4 ? " (with the dictionary)\n" : "\n");
  return 0;
}
