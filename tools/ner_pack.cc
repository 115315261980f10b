// ner-pack: turns a model written by orvel-learn into the file the
// recogniser maps for one standard.

#include <iostream>
#include <string>

#include "ner_labels.h"
#include "ner_pack.h"

// Checks the standard's name, then hands the trained model and the output path to packModel, which
// does the whole conversion and fills the summary. The report sets the labels, weights and trie
// bytes of the model beside the sizes in its geometry. Wrong arguments return 2, a failed
// conversion 1 with its message on standard error.
int main(int argc, char** argv) {
  using namespace ORVEL;
  NerStandard standard;
  if (argc != 4 || !parseNerStandard(argv[1], &standard)) {
    std::cerr
        << "usage: ner-pack STANDARD TRAINED_MODEL OUTPUT\n"
           "  STANDARD       msra or velka\n"
           "  TRAINED_MODEL  binary model written by orvel-learn\n"
           "  OUTPUT         model file for mivolo, named ...sra3ne (msra)\n"
           "                 or ...lka3ne (velka), e.g. model-msra3ne\n";
    return 2;
  }
  PackSummary summary;
  std::string error;
  if (!packModel(argv[2], standard, argv[3], &summary, &error)) {
    std::cerr << "ner-pack: " << error << '\n';
    return 1;
  }
  std::cout << "ner-pack: " << nerStandardName(standard) << ": "
            << summary.labels << " labels, " << summary.weights << " of "
            << summary.geometry.weights << " weights, trie "
            << summary.trie_bytes << " of " << summary.geometry.trie_bytes
            << " bytes -> " << argv[3] << '\n';
  return 0;
}
