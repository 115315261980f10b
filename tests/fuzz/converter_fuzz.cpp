// libFuzzer entry of the text-model converter target.
#include "fuzz/converter_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::converter::run(data, size);
}
