// SPDX-License-Identifier: BSD-2-Clause
#include "own_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace ossemu {

// Closes, opens and recognises a descriptor by the device and inode noted at opening, so a number
// that now holds another file is neither closed nor returned by fd().
OwnFile::~OwnFile() {
  if (still_mine()) close_(fd_);
}

bool OwnFile::open(const std::string& path, int flags, mode_t mode) {
  if (still_mine()) close_(fd_);
  path_ = path;
  flags_ = flags & ~O_TRUNC;
  mode_ = mode;
  fd_ = open_(path.c_str(), flags, mode);
  struct stat st{};
  // Without an identity still_mine could not recognise the file, so this counts as a failed open.
  if (fd_ >= 0 && fstat(fd_, &st) != 0) {
    close_(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

bool OwnFile::still_mine() const {
  struct stat st{};
  return fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

int OwnFile::fd() {
  if (path_.empty() || still_mine()) return fd_;
  // The old number is the program's now: leave it alone.
  fd_ = -1;
  open(path_, flags_, mode_);
  return fd_;
}

}  // namespace ossemu
