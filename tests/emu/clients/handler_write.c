// SPDX-License-Identifier: BSD-2-Clause
// A program whose SIGALRM handler writes to the device while its main loop
// is inside calls on the same device, as a driver allows. Prints how many
// writes each made; exits 1 when one failed (a blocking write that the
// signal ended with EINTR did not fail).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define SNDCTL_DSP_GETBLKSIZE 0xc0045004UL

static int dsp = -1;
static volatile sig_atomic_t handler_writes = 0, handler_failures = 0;

static void on_alarm(int sig) {
  (void)sig;
  static const unsigned char chunk[16] = {0};
  if (write(dsp, chunk, sizeof chunk) == (ssize_t)sizeof chunk)
    ++handler_writes;
  else
    ++handler_failures;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(void) {
  dsp = open("/dev/dsp", O_WRONLY);
  if (dsp < 0) {
    perror("/dev/dsp");
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_alarm;
  sigaction(SIGALRM, &action, NULL);
  const struct itimerval every_ms = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, NULL);

  unsigned char block[64];
  memset(block, 0x80, sizeof block);
  long main_writes = 0, main_failures = 0;
  // Busy in the emulated calls until the handler has written often enough.
  for (const double end = now() + 0.3; now() < end || handler_writes < 20;) {
    int size = 0;
    const ssize_t n = write(dsp, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && ioctl(dsp, SNDCTL_DSP_GETBLKSIZE, &size) == 0)
      ++main_writes;
    else
      ++main_failures;
  }
  const struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);
  printf("main writes=%ld failed=%ld; handler writes=%d failed=%d\n", main_writes, main_failures,
         (int)handler_writes, (int)handler_failures);
  return main_failures || handler_failures || close(dsp) != 0;
}
