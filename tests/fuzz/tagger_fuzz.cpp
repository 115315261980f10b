// libFuzzer entry of the tagger target.
#include "fuzz/tagger_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::tagger::run(data, size);
}
