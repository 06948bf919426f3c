// SPDX-License-Identifier: BSD-2-Clause
#include "holds.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "process.h"

using namespace std::chrono_literals;

namespace {

// Sampled often enough that a hold of a few tens of milliseconds is seen as one.
constexpr auto kEvery = 5ms;
// New processes are looked for less often: reading all of /proc costs more.
constexpr int kFindEvery = 10;

long long run_delay_ns(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  long long on_cpu = 0, delay = -1;
  in >> on_cpu >> delay;
  return in ? delay : -1;
}

long long to_ms(long long ns) { return (ns + 500000) / 1000000; }

}  // namespace

HoldWatch::HoldWatch() : sampler_([this] { run(); }) {}

HoldWatch::~HoldWatch() {
  stop_ = true;
  sampler_.join();
}

void HoldWatch::run() {
  for (int n = 0; !stop_; ++n) {
    if (n % kFindEvery == 0) find_processes();
    sample();
    std::this_thread::sleep_for(kEvery);
  }
}

// The test's descendants: servers in sessions of their own are still the
// children of what started them.
void HoldWatch::find_processes() {
  std::map<pid_t, pid_t> parent;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + name + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parent[std::stoi(name)] = ppid;
  }
  std::lock_guard lock(mutex_);
  for (const auto& [pid, ppid] : parent) {
    pid_t up = ppid;
    for (int depth = 0; up > 1 && up != getpid() && depth < 64; ++depth) {
      const auto it = parent.find(up);
      up = it == parent.end() ? 0 : it->second;
    }
    if (up != getpid()) continue;
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    processes_[pid] = comm;  // again: a script may have become the program
  }
}

// A thread is held while its run-delay grows at least half as fast as the
// clock; the stretch of such samples in a row is one hold. Run-delay is
// cumulative, so only its differences within this watch count.
void HoldWatch::sample() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (auto p = processes_.begin(); p != processes_.end();) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(p->first) + "/task", error);
    if (error) {
      p = processes_.erase(p);
      continue;
    }
    for (const auto& task : tasks) {
      const pid_t tid = std::stoi(task.path().filename().string());
      const long long delay = run_delay_ns(p->first, tid);
      if (delay < 0) continue;
      Thread& t = threads_[tid];
      if (t.delay_ns >= 0) {
        const long long grew = delay - t.delay_ns;
        const long long elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - t.at).count();
        t.stretch_ns = 2 * grew >= elapsed ? t.stretch_ns + grew : grew;
        long long& longest = longest_ns_[p->second];
        longest = std::max(longest, t.stretch_ns);
      }
      t.delay_ns = delay;
      t.at = now;
    }
    ++p;
  }
}

std::map<std::string, std::chrono::milliseconds> HoldWatch::longest() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::chrono::milliseconds> held;
  for (const auto& [name, ns] : longest_ns_) held[name] = std::chrono::milliseconds(to_ms(ns));
  return held;
}

std::string HoldWatch::figures() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& [name, ns] : longest_ns_)
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(to_ms(ns)) + " ms";
  return text.empty() ? "nothing (too short to sample)" : text;
}

bool runs_in_time(std::chrono::milliseconds queue, const std::function<void(TryOutcome&)>& try_once,
                  const std::map<std::string, std::chrono::milliseconds>& queues) {
  constexpr int kTries = 3;
  std::string queue_text = "queue " + std::to_string(queue.count()) + " ms";
  for (const auto& [name, ms] : queues) queue_text += ", " + name + "'s " + std::to_string(ms.count()) + " ms";
  std::vector<long long> held;
  for (int n = 1; n <= kTries; ++n) {
    TryOutcome outcome;
    std::map<std::string, std::chrono::milliseconds> longest;
    std::string figures;
    {
      HoldWatch watch;
      try_once(outcome);
      longest = watch.longest();
      figures = watch.figures();
    }
    std::cout << "[in time] try " << n << ": " << (outcome.late ? outcome.what : "in time") << "; held at most "
              << figures << "; " << queue_text << "\n";
    if (::testing::Test::HasFailure()) return false;
    if (!outcome.late) return true;
    // Held: some process was kept off the CPU longer than its queue lasts
    // and than the sound stopped.
    std::chrono::milliseconds most{0};
    bool held_up = false;
    for (const auto& [name, ms] : longest) {
      const auto own = queues.find(name);
      held_up |= ms >= std::max(own == queues.end() ? queue : own->second, outcome.gap);
      most = std::max(most, ms);
    }
    if (!held_up) {
      ADD_FAILURE() << outcome.what << " with no process held longer than the queue lasts (held at most " << figures
                    << "; " << queue_text << "): a fault, not a slow machine";
      return false;
    }
    held.push_back(most.count());
    std::cout << "[in time] held longer than the queue lasts: " << (n < kTries ? "trying again" : "no more tries")
              << "\n";
  }
  std::string list;
  for (size_t i = 0; i < held.size(); ++i)
    list += (i == 0 ? "" : i + 1 == held.size() ? " and " : ", ") + std::to_string(held[i]) + " ms";
  [&] { GTEST_SKIP() << "inconclusive: held " << list << "; " << queue_text; }();
  return false;
}
