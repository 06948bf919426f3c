// SPDX-License-Identifier: BSD-2-Clause
// Preloaded: FSFAULT_DIR names a folder, FSFAULT what is wrong with it.
// "readonly": creating, renaming or removing a file in it fails with EROFS.
// "full": writes to files in it fail with ENOSPC.
// "killed": renaming a file in it kills the process (SIGKILL), as a crash
// between a save's write and its rename would.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool mode_is(const char* mode) {
  const char* set = getenv("FSFAULT");
  return set && strcmp(set, mode) == 0;
}

// The path names something inside the folder.
bool inside(const char* path) {
  const char* dir = getenv("FSFAULT_DIR");
  if (!dir || !path) return false;
  const size_t n = strlen(dir);
  return strncmp(path, dir, n) == 0 && path[n] == '/';
}

bool fd_inside(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  return inside(path);
}

bool refuse_change(const char* path) {
  if (mode_is("readonly") && inside(path)) {
    errno = EROFS;
    return true;
  }
  return false;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

bool refuse_open(const char* path, int flags) {
  return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) && refuse_change(path);
}

mode_t mode_of(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return refuse_open(path, flags) ? -1 : next<OpenFn>("open")(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return refuse_open(path, flags) ? -1 : next<OpenFn>("open64")(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return refuse_open(path, flags) ? -1 : next<OpenatFn>("openat")(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t count) {
  if (mode_is("full") && fd > 2 && fd_inside(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  if (refuse_change(from) || refuse_change(to)) return -1;
  if (mode_is("killed") && inside(to)) kill(getpid(), SIGKILL);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

__attribute__((visibility("default"))) int unlink(const char* path) {
  if (refuse_change(path)) return -1;
  return next<int (*)(const char*)>("unlink")(path);
}

}  // extern "C"
