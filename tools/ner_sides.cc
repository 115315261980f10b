// ner-sides: writes MODEL.sides beside a recogniser's model, the sizes
// and checksums of the side files now beside it (MODEL.dict,
// MODEL.clusters, MODEL.cascade), which the model's loader checks them
// against. tools/build-ner-models runs it once the files are in place.

#include <iostream>
#include <string>

#include "recogniser/side_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ner-sides MODEL\n";
    return 2;
  }
  std::string why;
  if (!ORVEL::writeSideManifest(argv[1], &why)) {
    std::cerr << "ner-sides: " << why << '\n';
    return 1;
  }
  return 0;
}
