// libFuzzer entry of the learner target.
#include "fuzz/learner_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvel_fuzz::learner::run(data, size);
}
