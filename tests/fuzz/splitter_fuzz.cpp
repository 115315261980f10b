// libFuzzer entry of the splitter target.
#include "fuzz/splitter_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::splitter::run(data, size);
}
