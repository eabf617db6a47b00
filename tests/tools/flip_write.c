/* A fault between the program and the disk, for end-to-end tests: loaded with
 * LD_PRELOAD, it flips one bit of one byte that the program writes to a chosen file,
 * and reports success as the disk would.
 *
 *   ZIPKOPIA_FLIP_NAME  a part of the file's path; only files whose path holds it
 *   ZIPKOPIA_FLIP_AT    the offset in that file of the byte to flip (default 100)
 *
 * Every write() that covers that offset of such a file is changed; nothing else is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);

static int path_matches(int fd, const char* part) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = readlink(link, path, sizeof path - 1);
  if (len <= 0) return 0;
  path[len] = '\0';
  return strstr(path, part) != NULL;
}

ssize_t write(int fd, const void* data, size_t n) {
  static write_fn real_write;
  if (!real_write) real_write = (write_fn)dlsym(RTLD_NEXT, "write");
  const char* part = getenv("ZIPKOPIA_FLIP_NAME");
  if (!part || !*part || n == 0 || !path_matches(fd, part)) return real_write(fd, data, n);
  const char* at_text = getenv("ZIPKOPIA_FLIP_AT");
  const off_t at = at_text ? (off_t)strtoll(at_text, NULL, 10) : 100;
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || at < pos || at >= pos + (off_t)n) return real_write(fd, data, n);
  unsigned char* copy = malloc(n);
  if (!copy) return real_write(fd, data, n);
  memcpy(copy, data, n);
  copy[at - pos] ^= 0x04;
  const ssize_t written = real_write(fd, copy, n);
  free(copy);
  return written;
}
