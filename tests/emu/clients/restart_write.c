// SPDX-License-Identifier: BSD-2-Clause
// Blocking writes of a whole tone while SIGALRM comes every 2 ms, its
// handler installed with SA_RESTART ("restart") or without ("interrupt").
// Prints the bytes accepted, how many writes returned a short count and
// how many failed with EINTR; exits 1 on any other failure.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#define SNDCTL_DSP_SYNC 0x5001UL

static volatile sig_atomic_t alarms = 0;

static void on_alarm(int sig) {
  (void)sig;
  ++alarms;
}

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "restart") != 0 && strcmp(argv[1], "interrupt") != 0)) {
    fprintf(stderr, "usage: restart_write restart|interrupt\n");
    return 2;
  }
  const int dsp = open("/dev/dsp", O_WRONLY);
  if (dsp < 0) {
    perror("/dev/dsp");
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_alarm;
  action.sa_flags = strcmp(argv[1], "restart") == 0 ? SA_RESTART : 0;
  sigaction(SIGALRM, &action, NULL);
  const struct itimerval every_2ms = {{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &every_2ms, NULL);

  unsigned char tone[4000];
  for (size_t i = 0; i < sizeof tone; ++i) tone[i] = (unsigned char)(i % 251);
  size_t done = 0;
  int short_counts = 0, interrupted = 0;
  while (done < sizeof tone) {
    const size_t asked = sizeof tone - done < 1000 ? sizeof tone - done : 1000;
    const ssize_t n = write(dsp, tone + done, asked);
    if (n < 0 && errno == EINTR) {
      ++interrupted;
      continue;
    }
    if (n <= 0) {
      perror("write");
      return 1;
    }
    if ((size_t)n < asked) ++short_counts;
    done += (size_t)n;
  }
  int synced = ioctl(dsp, SNDCTL_DSP_SYNC, 0);
  while (synced != 0 && errno == EINTR) {
    ++interrupted;
    synced = ioctl(dsp, SNDCTL_DSP_SYNC, 0);
  }
  const struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);
  printf("bytes=%zu short=%d eintr=%d alarms=%s\n", done, short_counts, interrupted, alarms > 20 ? "many" : "few");
  return synced != 0 || close(dsp) != 0;
}
