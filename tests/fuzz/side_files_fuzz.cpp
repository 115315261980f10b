// libFuzzer entry of the side files target.
#include "fuzz/side_files_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::side_files::run(data, size);
}
