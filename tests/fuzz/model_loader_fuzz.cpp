// libFuzzer entry of the model loader target.
#include "fuzz/model_loader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::model_loader::run(data, size);
}
