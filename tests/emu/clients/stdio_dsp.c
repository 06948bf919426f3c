// SPDX-License-Identifier: BSD-2-Clause
// Plays 5000 bytes of a pattern through a stdio stream on the device,
// opened with fopen or fdopen, after setting the rate through fileno().
// With "freopen" it only tries to reopen standard output on the device.
// Prints what each call answered; exits 1 when one failed.
//
//   stdio_dsp fopen|fdopen|freopen PATH
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define SNDCTL_DSP_SPEED 0xc0045002UL

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stdio_dsp fopen|fdopen|freopen PATH\n");
    return 2;
  }
  const char* how = argv[1];
  const char* path = argv[2];
  if (strcmp(how, "freopen") == 0) {
    const FILE* reopened = freopen(path, "w", stdout);
    fprintf(stderr, "freopen=%s\n", reopened ? "stream" : strerror(errno));
    return reopened != NULL;
  }
  FILE* stream = NULL;
  if (strcmp(how, "fopen") == 0) {
    stream = fopen(path, "w");
  } else {
    const int fd = open(path, O_WRONLY);
    stream = fd < 0 ? NULL : fdopen(fd, "w");
  }
  if (!stream) {
    printf("%s=%s\n", how, strerror(errno));
    return 1;
  }
  int rate = 22050;
  const int speed = ioctl(fileno(stream), SNDCTL_DSP_SPEED, &rate);
  unsigned char pattern[5000];
  for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = (unsigned char)(i % 251);
  const size_t written = fwrite(pattern, 1, sizeof pattern, stream);
  const int closed = fclose(stream);
  printf("speed=%d rate=%d fwrite=%zu fclose=%d\n", speed, rate, written, closed);
  return speed != 0 || written != sizeof pattern || closed != 0;
}
