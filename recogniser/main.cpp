// mivolo: named-entity recognition for unsegmented Chinese text.
#include <iostream>

#include "orvel/tagger.h"
#include "recogniser/recogniser.h"

// Exits with 1 after a complete run and -1 after a failure, never 0.
int main(int argc, char** argv) {
  ORVEL::TaggerSource source;
  // createFor stays unset, so the loader passes "-m " and the model path as one string.
  source.create = [](const char* options) {
    return ORVEL::createTagger(options);
  };
  source.lastError = [] { return ORVEL::getTaggerError(); };
  return ORVEL::runRecogniser(argc, argv, source, std::cout, std::cerr);
}
