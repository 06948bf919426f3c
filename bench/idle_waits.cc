// SPDX-License-Identifier: BSD-2-Clause
// The floor under toneloom's idle cost: a process that does nothing but the
// loop's waits. By default the old rhythm's two 25 ms waits a turn (a key
// wait on a terminal, then a sleep); with microseconds, one key wait of that
// long a turn, as the loop that waits for the device's next fragment does
// (46440 at the defaults). Prints its CPU seconds per wall second.
//   idle_waits [seconds [microseconds]]
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const long one_wait_us = argc > 2 ? std::atol(argv[2]) : 0;
  int leader, follower;
  if (openpty(&leader, &follower, nullptr, nullptr, nullptr) != 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd key{follower, POLLIN, 0};
    if (one_wait_us > 0) {
      const timespec wait{one_wait_us / 1000000, one_wait_us % 1000000 * 1000};
      ppoll(&key, 1, &wait, nullptr);
      continue;
    }
    poll(&key, 1, 25);
    timeval timeout{0, 25000};
    select(1, nullptr, nullptr, nullptr, &timeout);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::printf("%.6f\n", cpu / wall);
  return 0;
}
