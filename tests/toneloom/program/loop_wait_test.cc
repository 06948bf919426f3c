// SPDX-License-Identifier: BSD-2-Clause
// The loop waits for what it needs: the device's next fragment, a key or
// the clock's next second, whichever comes first. On the emulated device,
// paced by the real clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "holds.h"
#include "process.h"
#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

class Waiting : public ::testing::Test {
 protected:
  std::unique_ptr<harness::Terminal> start(std::vector<std::string> emulator, const std::vector<std::string>& args) {
    emulator.insert(emulator.begin(), {"--clock", "realtime"});
    auto term = std::make_unique<harness::Terminal>(
        toneloom_on_emulator(dir_->path(), emulator, args),
        harness::TermOptions{.env = {"HOME=" + dir_->path(), "TZ=UTC0"}, .cwd = dir_->path()});
    EXPECT_TRUE(term->settle());
    return term;
  }
  // A fresh folder for another try.
  void start_over() { dir_ = std::make_unique<TempDir>(); }
  size_t count(const std::string& prefix) const {
    const auto lines = split_lines(read_file(dir_->file("requests.log")));
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  void quit(harness::Terminal& term) {
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
  }
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
};

// Six fragments of 256 frames (70 ms at 22050/s). The process is stopped
// for 25 ms just after each of ten writes, as a busy machine holds it up:
// the loop that waits for the device's next fragment still has five
// queued (58 ms) then. The old fixed rhythm, 50 ms between its feeds, ran
// the queue dry. A machine that holds the process for the other 33 ms
// runs it dry too: that try is made again.
TEST_F(Waiting, ASmallQueueStaysFedWhenTheProcessIsHeldUp) {
  runs_in_time(33ms, [&](TryOutcome& outcome) {
    start_over();
    auto term = start({}, {"-BPS", "60", "-NB", "6"});
    std::this_thread::sleep_for(500ms);
    const size_t underruns_before = count("underrun ");
    for (int stop = 0; stop < 10; ++stop) {
      const size_t writes = count("write ");
      ASSERT_TRUE(term->wait_until([&] { return count("write ") > writes; }, 2s));
      kill(term->pid(), SIGSTOP);
      std::this_thread::sleep_for(25ms);
      kill(term->pid(), SIGCONT);
      std::this_thread::sleep_for(100ms);
    }
    quit(*term);
    if (const size_t underruns = count("underrun ") - underruns_before; underruns > 0)
      outcome = {true, std::to_string(underruns) + " underruns"};
  });
}

// padsp may say its buffer is full right after the first write, while its
// stream starts. Taken at its word, the loop would wait for a whole
// fragment's room with one fragment queued, and the layer ran dry at the
// start of every run.
TEST_F(Waiting, ALayerThatSaysFullAfterTheFirstWriteIsFedInTime) {
  // One fragment of 1024 frames is queued at the start: 46 ms.
  runs_in_time(46ms, [&](TryOutcome& outcome) {
    start_over();
    auto term = start({"--quirk", "negative-ospace"}, {"-NB", "8"});
    std::this_thread::sleep_for(500ms);
    quit(*term);
    EXPECT_GT(count("write "), 8u);
    if (const size_t underruns = count("underrun "); underruns > 0)
      outcome = {true, std::to_string(underruns) + " underruns"};
  });
}

// Fragments of 16384 frames, 0.74 s each: a key is acted on while the loop
// waits for the device, not when the next fragment is due.
TEST_F(Waiting, AKeyIsActedOnWithinOneFragmentOfItsPress) {
  // A process held for a fragment's 743 ms may write once more first.
  runs_in_time(743ms, [&](TryOutcome& outcome) {
    start_over();
    auto term = start({}, {"-BPS", "1", "-NB", "2"});
    for (int press = 0; press < 3; ++press) {
      const size_t writes = count("write ");
      term->send_key(harness::Key::Up);
      const std::string shown = std::to_string(441 + press);
      ASSERT_TRUE(term->wait_until([&] { return term->row_text(9).substr(20, 6) == "   " + shown; }, 3s))
          << term->row_text(9);
      if (const size_t more = count("write ") - writes; more > 1 && !outcome.late)
        outcome = {true, std::to_string(more) + " writes before press " + std::to_string(press) + " was shown"};
    }
    quit(*term);
  });
}

// Fragments of 1.49 s on a device that never plays: the device never needs
// the loop, yet the clock shows every second.
TEST_F(Waiting, TheClockTicksEachSecondOnAnIdleScreen) {
  // A process held for a second may show a second late: tried again.
  runs_in_time(1000ms, [&](TryOutcome& outcome) {
    start_over();
    auto term = start({"--clock", "stalled", "--frag-fixed", "2x65536"}, {});
    const auto clock = [&] { return term->row_text(8).substr(69, 10); };
    std::vector<std::string> seen = {clock()};
    const auto until = std::chrono::steady_clock::now() + 9s;
    while (seen.size() < 5 && std::chrono::steady_clock::now() < until) {
      term->wait_until([&] { return clock() != seen.back(); }, 100ms);
      if (clock() != seen.back()) seen.push_back(clock());
    }
    quit(*term);
    ASSERT_EQ(seen.size(), 5u);
    const auto seconds = [](const std::string& hms) {
      return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 + std::stoi(hms.substr(6, 2));
    };
    for (size_t i = 1; i < seen.size(); ++i) {
      const int step = seconds(seen[i]) - seconds(seen[i - 1]);
      EXPECT_GE(step, 1) << seen[i];
      if (step > 1 && !outcome.late)
        outcome = {true, "the clock went from " + seen[i - 1] + " to " + seen[i], std::chrono::seconds(step - 1)};
    }
  });
}

}  // namespace
