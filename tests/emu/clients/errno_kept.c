// SPDX-License-Identifier: BSD-2-Clause
// A program that looks at errno after calls that succeeded, as a signal
// handler that does not save it relies on: a system call leaves errno as
// it was when it succeeds, even one that had to wait. Writes one second
// of 8-bit sound in blocks, so that most writes wait for room. Prints the
// first call that changed errno, or how many calls kept it; exits 1 when
// one changed it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define SNDCTL_DSP_GETBLKSIZE 0xc0045004UL
#define SNDCTL_DSP_GETOSPACE 0x8010500cUL

static long calls = 0;

// errno is set to a value no call here sets, before each call.
static int kept(const char* call, long result) {
  ++calls;
  if (result < 0) {
    printf("%s failed: %s\n", call, strerror(errno));
    return 0;
  }
  if (errno != EDOM) {
    printf("%s succeeded and changed errno to %s\n", call, strerror(errno));
    return 0;
  }
  return 1;
}

int main(void) {
  errno = EDOM;
  const int dsp = open("/dev/dsp", O_WRONLY);
  if (!kept("open", dsp)) return 1;
  unsigned char block[512];
  memset(block, 0x80, sizeof block);
  int info[4];
  for (int written = 0; written < 8000; written += (int)sizeof block) {
    errno = EDOM;
    if (!kept("write", write(dsp, block, sizeof block))) return 1;
    errno = EDOM;
    if (!kept("SNDCTL_DSP_GETOSPACE", ioctl(dsp, SNDCTL_DSP_GETOSPACE, info))) return 1;
  }
  int size = 0;
  errno = EDOM;
  if (!kept("SNDCTL_DSP_GETBLKSIZE", ioctl(dsp, SNDCTL_DSP_GETBLKSIZE, &size))) return 1;
  errno = EDOM;
  if (!kept("close", close(dsp))) return 1;
  printf("errno kept in %ld calls\n", calls);
  return 0;
}
