// orvel-test: the library's column-format tagger as a program.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "orvel/orvel.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__) && defined(M_TOP_PAD)
  // A heap that grows takes the lock of the process's whole address space,
  // which every other thread's page faults then wait for: with -p, the
  // taggers' heaps grew by 128 kB over a hundred times in a 10 MB run.
  // They grow by 4 MB now (such a run on 8 threads 2 to 4 % faster; the
  // pages are only reserved until used).
  mallopt(M_TOP_PAD, 4 << 20);
#endif
  return orvel_test(argc, argv);
}
