/* Faults on demand for the programs under test, preloaded (LD_PRELOAD) by
 * the fault tests, so that a real read error or a signal arrives at a
 * chosen point without a failing device:
 *
 *   ORVEL_FAULT_READ_FILE=NAME    read() on a file whose path ends in NAME
 *   ORVEL_FAULT_READ_PASS=N       ... in its N-th pass (default 1; a pass
 *                                 begins with a read at offset 0)
 *   ORVEL_FAULT_READ_AFTER=BYTES  ... fails with EIO from that offset on
 *   ORVEL_FAULT_TRUNCATE=PATH     PATH is cut to nothing at the first read()
 *   ORVEL_FAULT_TRUNCATE_AT=NAME  of a file whose path ends in NAME, or at
 *                                 the first clock() call when NAME is
 *                                 "clock()" (a model copied over in place)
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
#include <time.h>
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

static void truncateOnce(const char* trigger) {
  static int done;
  const char* target = getenv("ORVEL_FAULT_TRUNCATE");
  const char* at = getenv("ORVEL_FAULT_TRUNCATE_AT");
  if (done || !target || !at || !*at) return;
  if (strcmp(at, "clock()") == 0 ? strcmp(trigger, at) != 0
                                 : !endsWith(trigger, at))
    return;
  done = 1;
  if (truncate(target, 0) != 0) perror(target);
}

clock_t clock(void) {
  truncateOnce("clock()");
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (clock_t)(t.tv_sec * CLOCKS_PER_SEC +
                   t.tv_nsec / (1000000000 / CLOCKS_PER_SEC));
}

ssize_t read(int fd, void* buf, size_t count) {
  static io_fn real_read;
  static long passes;
  if (!real_read) real_read = (io_fn)dlsym(RTLD_NEXT, "read");
  const char* want = getenv("ORVEL_FAULT_READ_FILE");
  char path[4096];
  if (getenv("ORVEL_FAULT_TRUNCATE") && pathOf(fd, path, sizeof(path)))
    truncateOnce(path);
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
