// Preloaded (LD_PRELOAD) into a whole run of zipkopia by bench/archive_bench.sh, to time
// the steps of a night without changing the program: notes the moment of each call that
// marks where a step begins or ends (an open that creates a file, fsync, posix_fadvise,
// rename) with the file's path, one line per call:
//     WALL_S CPU_S CALL PATH [PATH2]
// WALL_S is the monotonic clock, CPU_S the processor time of the whole process (all its
// threads) at that moment; fsync gives a line as it begins and one as it ends. The lines
// go to the file named by ZIPKOPIA_STEP_EVENTS; without it nothing is noted. Only a
// handful of calls a night reach the file (the tables' own opens create nothing), so the
// run is timed as it runs.
//   cc -O2 -shared -fPIC -o step_clock.so bench/step_clock.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int events = -2;  // -2: not opened yet, -1: not wanted

static double seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void note(const char* call, const char* path, const char* path2) {
  if (events == -2) {
    const char* name = getenv("ZIPKOPIA_STEP_EVENTS");
    events = -1;  // the open below comes back here
    events = name && *name ? open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (events < 0) return;
  char line[8192];
  const int n = snprintf(line, sizeof line, "%.6f %.6f %s %s%s%s\n", seconds(CLOCK_MONOTONIC),
                         seconds(CLOCK_PROCESS_CPUTIME_ID), call, path, path2 ? " " : "",
                         path2 ? path2 : "");
  if (n > 0) (void)!write(events, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void note_fd(const char* call, int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  note(call, path, NULL);
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (!real) real = (int (*)(const char*, int, ...))next("open");
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  const int fd = real(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT)) note_fd("create", fd);
  return fd;
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))next("fsync");
  note_fd("fsync-begin", fd);
  const int r = real(fd);
  note_fd("fsync-end", fd);
  return r;
}

int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  static int (*real)(int, off_t, off_t, int);
  if (!real) real = (int (*)(int, off_t, off_t, int))next("posix_fadvise");
  const int r = real(fd, offset, length, advice);
  note_fd("fadvise", fd);
  return r;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))next("rename");
  const int r = real(from, to);
  note("rename", from, to);
  return r;
}
