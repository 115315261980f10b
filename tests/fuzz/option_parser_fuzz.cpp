// libFuzzer entry of the option parser target.
#include "fuzz/option_parser_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::option_parser::run(data, size);
}
