// SPDX-License-Identifier: BSD-2-Clause
#include "dsp.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "oss.h"

namespace {

// Closes fd without losing the error number of the failure that led here.
int close_failed(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

}  // namespace

int DACopen(const char* path, const char* mode, int* rate, int* format, int* stereo) {
  int access;
  if (mode && mode[0] == 'r') {
    access = O_RDONLY;
  } else if (mode && mode[0] == 'w') {
    access = O_WRONLY;
  } else {
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path, access);
  if (fd < 0) return -1;

  // AFMT_QUERY stays in place when 16 bits are not offered, and SETFMT then only reports the
  // format in use. Format, channels and rate go out in this order, as OSS expects, because an
  // earlier setting can limit a later one.
  if (*format == AFMT_QUERY && is16bit(fd)) *format = AFMT_S16_LE;
  if (ioctl(fd, SNDCTL_DSP_SETFMT, format) < 0) return close_failed(fd);
  // A refused stereo probe is not an error: it turns into a request for mono, and the call fails
  // only if the request after this block is refused too.
  if (*stereo == -1) {
    *stereo = 1;
    if (ioctl(fd, SNDCTL_DSP_STEREO, stereo) < 0) *stereo = 0;
  }
  if (ioctl(fd, SNDCTL_DSP_STEREO, stereo) < 0) return close_failed(fd);
  if (ioctl(fd, SNDCTL_DSP_SPEED, rate) < 0) return close_failed(fd);
  return fd;
}

int fragment_selector(int nbufs, int persec, int rate, int format, int stereo) {
  // Frames per fragment at exactly persec fragments a second (64-bit, so
  // that INT_MIN / -1 stays defined).
  const int64_t frames = static_cast<int64_t>(rate) / persec;
  // Finds the largest power of two strictly below frames, but at least 32. At 44100 Hz and 10
  // fragments a second, frames is 4410 and the exponent stops at 12 (4096); exactly 4096 frames
  // would give 11.
  int exponent = 5;
  while (frames > (int64_t{1} << (exponent + 1))) ++exponent;
  const unsigned count = static_cast<unsigned>(nbufs) << 16;
  // Stereo and 16-bit samples each double the bytes per frame, so each adds 1 to the exponent: 12
  // becomes 14 (16384 bytes), and with 4 fragments the selector is 0x4000E.
  return static_cast<int>(count + static_cast<unsigned>(exponent) + (stereo != 0 ? 1u : 0u) +
                          (format == AFMT_S16_LE ? 1u : 0u));
}

int setfragsize(int fd, int nbufs, int persec, int rate, int format, int stereo) {
  if (nbufs <= 0 || persec == 0) {
    errno = EINVAL;
    return -1;
  }
  int selector = fragment_selector(nbufs, persec, rate, format, stereo);
  if (ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &selector) < 0) return -1;
  // The driver may grant another size than the selector names, so the size in force is read back.
  return getfragsize(fd);
}

int getfreeobufs(int fd) {
  int bytes = 0;
  return getfreeospace(fd, &bytes);
}

int getfreeospace(int fd, int* bytes) {
  audio_buf_info info{};
  // When the request fails, *bytes keeps its old value.
  if (ioctl(fd, SNDCTL_DSP_GETOSPACE, &info) < 0) return -1;
  // Some OSS layers (padsp) answer negative counts right after the first
  // write; the device is full then, not broken.
  *bytes = info.bytes < 0 ? 0 : info.bytes;
  return info.fragments < 0 ? 0 : info.fragments;
}

int is16bit(int fd) {
  int formats = 0;
  if (ioctl(fd, SNDCTL_DSP_GETFMTS, &formats) < 0) return 0;
  return formats & AFMT_S16_LE;
}

int getfragsize(int fd) {
  int bytes = 0;
  if (ioctl(fd, SNDCTL_DSP_GETBLKSIZE, &bytes) < 0) return -1;
  return bytes;
}

int getfullibufs(int fd) {
  count_info info{};
  if (ioctl(fd, SNDCTL_DSP_GETIPTR, &info) < 0) return -1;
  return info.bytes;
}

int printibufs(int fd) {
  count_info info{};
  if (ioctl(fd, SNDCTL_DSP_GETIPTR, &info) < 0) return -1;
  std::printf("Count Info: bytes=%d, blocks=%d, ptr=%0Xx\n", info.bytes,
              info.blocks, static_cast<unsigned>(info.ptr));
  return 0;
}
