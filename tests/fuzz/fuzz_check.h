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
#include <cstring>
#include <string>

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

namespace orvel_fuzz {

// A value of type T read from a byte string at `offset`.
template <class T>
T at(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_FUZZ_CHECK_H_
