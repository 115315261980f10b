/* Faults on demand for the programs under test, preloaded (LD_PRELOAD) by
 * the fault tests, so that a real read error or a signal arrives at a
 * chosen point without a failing device:
 *
 *   ORVEL_FAULT_READ_FILE=NAME    read() on a file whose path ends in NAME
 *   ORVEL_FAULT_READ_PASS=N       ... in its N-th pass (default 1; a pass
 *                                 begins with a read at offset 0)
 *   ORVEL_FAULT_READ_AFTER=BYTES  ... fails with EIO from that offset on
 *   ORVEL_FAULT_SIGNAL_ON_FLUSH=TEXT  the first fflush() of a file whose
 *                                 path holds TEXT raises ORVEL_FAULT_SIGNAL
 *                                 (a number, default SIGTERM) first
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*io_fn)(int, void*, size_t);
typedef int (*flush_fn)(FILE*);

static int pathOf(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return 1;
}

static int endsWith(const char* text, const char* tail) {
  const size_t a = strlen(text), b = strlen(tail);
  return b <= a && strcmp(text + a - b, tail) == 0;
}

static long envNumber(const char* name, long fallback) {
  const char* v = getenv(name);
  return v && *v ? strtol(v, NULL, 10) : fallback;
}

ssize_t read(int fd, void* buf, size_t count) {
  static io_fn real_read;
  static long passes;
  if (!real_read) real_read = (io_fn)dlsym(RTLD_NEXT, "read");
  const char* want = getenv("ORVEL_FAULT_READ_FILE");
  char path[4096];
  if (want && *want && pathOf(fd, path, sizeof(path)) && endsWith(path, want)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at == 0) ++passes;
    if (at >= 0 && passes == envNumber("ORVEL_FAULT_READ_PASS", 1)) {
      const long after = envNumber("ORVEL_FAULT_READ_AFTER", 0);
      if (at >= after) {
        errno = EIO;
        return -1;
      }
      if ((size_t)(after - at) < count) count = (size_t)(after - at);
    }
  }
  return real_read(fd, buf, count);
}

/* Writes through stdio reach the kernel by internal calls that cannot be
 * interposed; a writer's flush is a public call. */
int fflush(FILE* stream) {
  static flush_fn real_fflush;
  static int raised;
  if (!real_fflush) real_fflush = (flush_fn)dlsym(RTLD_NEXT, "fflush");
  const char* want = getenv("ORVEL_FAULT_SIGNAL_ON_FLUSH");
  char path[4096];
  if (!raised && stream && want && *want &&
      pathOf(fileno(stream), path, sizeof(path)) && strstr(path, want)) {
    raised = 1;
    raise((int)envNumber("ORVEL_FAULT_SIGNAL", SIGTERM));
  }
  return real_fflush(stream);
}
