// libFuzzer entry of the UTF-8 splitter target.
#include "fuzz/utf8_splitter_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::utf8_splitter::run(data, size);
}
