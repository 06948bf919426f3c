// SPDX-License-Identifier: BSD-2-Clause
// Telling a slow machine from a fault in tests that need processes scheduled
// in time: while a try runs, the threads of every process the test started
// (the program, the sound servers it plays through, their recorders) are
// sampled for the time they spent ready to run but not running (the
// run-delay of /proc/PID/schedstat).
// A gap, an underrun or a late write in a try during which one of them was
// held off the CPU longer than its queue lasts is the machine's doing: the
// case runs again, at most three times, and ends skipped (inconclusive) if
// every try was held. A gap without such a hold is a fault and fails at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class HoldWatch {
 public:
  HoldWatch();
  ~HoldWatch();
  HoldWatch(const HoldWatch&) = delete;
  HoldWatch& operator=(const HoldWatch&) = delete;

  // The longest stretch any watched thread was held off the CPU while ready
  // to run, and the same per name ("toneloom 12 ms, pulseaudio 40 ms").
  std::map<std::string, std::chrono::milliseconds> longest() const;
  std::string figures() const;

 private:
  struct Thread {
    long long delay_ns = -1;
    std::chrono::steady_clock::time_point at;
    long long stretch_ns = 0;
  };
  void run();
  void find_processes();
  void sample();

  mutable std::mutex mutex_;
  std::map<pid_t, std::string> processes_;
  std::map<pid_t, Thread> threads_;  // by thread id
  std::map<std::string, long long> longest_ns_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// What one try saw: whether what needs the time went wrong, and how.
struct TryOutcome {
  bool late = false;
  std::string what;  // "2 underruns", "a run of 554 zero samples"
  // How long the sound stopped, where it is known: a hold explains a gap
  // only if it lasted at least as long as the gap.
  std::chrono::milliseconds gap{0};
};

// Runs try_once up to three times, each watched on its own, while the
// outcome it sets is late and came with a hold longer than the queue (and
// than the gap). `queue` is what the program's own buffer lasts; `queues`
// names processes whose buffer is shorter (a recorder's latency). Returns
// true when a try was in time. A late try without such a hold fails the
// test; if every try was held, the test is skipped with the figures. A try
// that failed otherwise (an assertion) ends the tries.
bool runs_in_time(std::chrono::milliseconds queue, const std::function<void(TryOutcome&)>& try_once,
                  const std::map<std::string, std::chrono::milliseconds>& queues = {});
