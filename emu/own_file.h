// SPDX-License-Identifier: BSD-2-Clause
// A file the emulator writes for itself (the log, a capture) at a descriptor
// of the program's process. The program may close that descriptor or put
// another file at its number (close_range, closefrom, dup2): every use checks
// that the descriptor still is the file, and opens the file again when it
// is not, so the emulator never writes into the program's files.
#pragma once

#include <sys/types.h>

#include <string>

namespace ossemu {

class OwnFile {
 public:
  using OpenFn = int (*)(const char*, int, ...);
  using CloseFn = int (*)(int);

  OwnFile(OpenFn open_fn, CloseFn close_fn) : open_(open_fn), close_(close_fn) {}
  ~OwnFile();  // closes the descriptor while it still is the file
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  // Opens path; O_TRUNC applies to this first open only. False (errno set) on failure.
  bool open(const std::string& path, int flags, mode_t mode);
  // The file's descriptor, opened again when it is no longer the file; -1
  // when it cannot be.
  int fd();

 private:
  bool still_mine() const;

  OpenFn open_;
  CloseFn close_;
  std::string path_;
  int flags_ = 0;
  mode_t mode_ = 0;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace ossemu
