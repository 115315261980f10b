// libFuzzer entry of the whole-run target of the three programs.
#include "fuzz/programs_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::programs::run(data, size);
}
