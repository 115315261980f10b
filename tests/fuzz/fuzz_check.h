// Common pieces of the fuzz targets.
//
// Each target is an inline function of the input bytes in a header of its
// own, so the libFuzzer entry files and the replay tests under tests/fault/
// run the very same body: the replay tests walk the seed corpora and every
// input that ever failed, in the ordinary build.
#ifndef ORVEL_TESTS_FUZZ_FUZZ_CHECK_H_
#define ORVEL_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding like a crash: abort so that libFuzzer
// keeps the input and the replay test fails loudly.
#define FUZZ_CHECK(condition)                                            \
  do {                                                                   \
    if (!(condition)) {                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,        \
                   __LINE__, #condition);                                \
      std::abort();                                                      \
    }                                                                    \
  } while (0)

#endif  // ORVEL_TESTS_FUZZ_FUZZ_CHECK_H_
