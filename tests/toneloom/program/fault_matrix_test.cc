// SPDX-License-Identifier: BSD-2-Clause
// toneloom end to end on an emulated device that fails, stalls, grants other
// settings than asked or odd fragments, and on terminals that are resized or
// unusable. However a run ends, the terminal is back as a shell wants it and
// every device opened has been closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "emulated.h"
#include "sound_capture.h"
#include "term_harness.h"
#include "typing.h"

using namespace std::chrono_literals;
using harness::Key;
using harness::Terminal;

namespace {

constexpr harness::LineModes kCooked{.echo = true, .canonical = true};

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Each descriptor the log shows opened is closed by the program (a failed
// close still releases it), and none is left open at the exit.
::testing::AssertionResult EveryOpenClosed(const std::vector<std::string>& raw_log) {
  std::set<std::string> open;
  for (const auto& line : raw_log) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 2) continue;
    if (words[0] == "open" && words.back() != "injected" && words.back()[0] != '-' &&
        words[words.size() - 2] == "=") {
      if (!open.insert(words.back()).second)
        return ::testing::AssertionFailure() << "descriptor " << words.back() << " opened twice";
    } else if (words[0] == "close") {
      if (open.erase(words[1]) == 0) return ::testing::AssertionFailure() << "closed unopened: " << line;
    } else if (words[0] == "exit") {
      return ::testing::AssertionFailure() << "left open at the exit: " << line;
    }
  }
  if (!open.empty()) return ::testing::AssertionFailure() << open.size() << " descriptors never closed";
  return ::testing::AssertionSuccess();
}

// After the first injected failure the device sees nothing but its close.
::testing::AssertionResult OnlyClosedAfterTheFailure(const std::vector<std::string>& log, const std::string& failed) {
  const auto at = std::find_if(log.begin(), log.end(),
                               [](const std::string& l) { return l.find(" injected") != std::string::npos; });
  if (at == log.end()) return ::testing::AssertionFailure() << "no injected failure in the log";
  if (at->rfind(failed, 0) != 0) return ::testing::AssertionFailure() << "the first failure is " << *at;
  for (auto it = at + 1; it != log.end(); ++it)
    if (it->rfind("close ", 0) != 0) return ::testing::AssertionFailure() << "after the failure: " << *it;
  return ::testing::AssertionSuccess();
}

class Faults : public ::testing::Test {
 protected:
  // toneloom on the emulated device (instant clock unless `emulator` picks
  // another), with a log and a capture; `prefix` runs before the emulator.
  void start(const std::vector<std::string>& emulator, const std::vector<std::string>& args = {},
             std::vector<std::string> prefix = {}, int rows = 24, int cols = 80) {
    std::remove(log_path().c_str());
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().extension() == ".wav") std::filesystem::remove(entry.path());
    for (auto& word : toneloom_on_emulator(dir_.path(), emulator, args)) prefix.push_back(std::move(word));
    term_ = std::make_unique<Terminal>(
        prefix, harness::TermOptions{.rows = rows, .cols = cols, .env = {"HOME=" + dir_.path(), "TZ=UTC0"},
                                     .cwd = dir_.path()});
  }
  void type(const Keys& keys) { type_each(*term_, keys); }
  std::string log_path() const { return dir_.file("requests.log"); }
  std::vector<std::string> raw_log() const { return split_lines(read_file(log_path())); }
  std::vector<std::string> log() const { return read_log(log_path()); }
  Wav capture(const std::string& name = "capture.wav") const { return read_wav(dir_.file(name)); }
  // Bytes of the capture file, header included: cheap enough to poll.
  uintmax_t capture_size() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(dir_.file("capture.wav"), error);
    return error ? 0 : size;
  }
  bool wait_captured(uintmax_t more) {
    const uintmax_t target = capture_size() + more;
    return term_->wait_until([&] { return capture_size() >= target; }, 10s);
  }

  // The last text on the terminal and how often it stands there, less the
  // lines on the other outputs that auto tried after the OSS device (with
  // the rows they wrap onto), which depend on the machine.
  std::string last_line() const {
    std::string last;
    bool other_output = false;
    for (const std::string& line : split_lines(term_->screen_text())) {
      const std::string text = trimmed(line);
      if (text.starts_with("[toneloom] "))
        other_output = text.starts_with("[toneloom] ALSA device ") || text.starts_with("[toneloom] sndio device ");
      else if (text.empty())
        other_output = false;
      if (!text.empty() && !other_output) last = text;
    }
    return last;
  }
  size_t times_shown(const std::string& text) const {
    const std::string screen = term_->screen_text();
    size_t count = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
    return count;
  }

  // The program has ended with `status`, its last words `message` (none when
  // empty) once, on a terminal given back as it was, and every device closed.
  void expect_ended(int status, const std::string& message) {
    EXPECT_EQ(term_->wait_exit(), status);
    EXPECT_FALSE(term_->alternate_screen());
    EXPECT_TRUE(term_->cursor_visible());
    EXPECT_EQ(term_->line_modes(), kCooked);
    if (message.empty()) {
      EXPECT_EQ(term_->find_text("[toneloom]"), std::nullopt) << term_->screen_text();
    } else {
      EXPECT_EQ(last_line(), message) << term_->screen_text();
      EXPECT_EQ(times_shown(message), 1u) << term_->screen_text();
    }
    EXPECT_TRUE(EveryOpenClosed(raw_log()));
  }
  void quit(int status = 0) {
    term_->send_text("q");
    expect_ended(status, "");
  }

  TempDir dir_;
  std::unique_ptr<Terminal> term_;
};

const std::string kOpening = " : Opening DSP for output.";
const std::string kFragments = " : Problem setting appropriate fragment size.";
const std::string kOutput = " : Problem generating output samples.";
const std::string kInvalid = "[toneloom] Invalid argument";

struct FailureCase {
  std::vector<std::string> emulator;
  std::vector<std::string> args;
  std::string failed;   // the first failing call in the log; empty: none is injected
  std::string message;  // the last line on the terminal
  int status;
};

// Every request of the start-up, then the first query and write of the
// loop, failing in turn; and the checks of what the device granted.
TEST_F(Faults, EachStartUpRequestFailingEndsWithItsMessageAndClosesTheDevice) {
  const FailureCase cases[] = {
      {{"--fail", "open=ENODEV"}, {}, "open /dev/dsp", "[toneloom] No such device" + kOpening, 19},
      {{"--fail", "SNDCTL_DSP_SETFMT=EIO"}, {}, "ioctl FD SNDCTL_DSP_SETFMT", "[toneloom] Input/output error" + kOpening, 5},
      {{"--fail", "SNDCTL_DSP_STEREO=EBUSY"}, {}, "ioctl FD SNDCTL_DSP_STEREO", "[toneloom] Device or resource busy" + kOpening, 16},
      {{"--fail", "SNDCTL_DSP_SPEED=EINVAL"}, {}, "ioctl FD SNDCTL_DSP_SPEED", kInvalid + kOpening, 22},
      {{"--fail", "SNDCTL_DSP_SETFRAGMENT=EIO"}, {}, "ioctl FD SNDCTL_DSP_SETFRAGMENT", "[toneloom] Input/output error" + kFragments, 5},
      {{"--fail", "SNDCTL_DSP_GETBLKSIZE=ENODEV"}, {}, "ioctl FD SNDCTL_DSP_GETBLKSIZE", "[toneloom] No such device" + kFragments, 19},
      {{"--fail", "SNDCTL_DSP_GETOSPACE=EIO@1"}, {}, "ioctl FD SNDCTL_DSP_GETOSPACE", "[toneloom] Input/output error" + kOutput, 5},
      {{"--fail", "write=ENOSPC@1"}, {}, "write FD", "[toneloom] No space left on device" + kOutput, 28},
      // Granted, then refused by toneloom: the device is open by then too.
      {{"--formats", "0x8"}, {"-16"}, "", kInvalid + " : Sound card doesn't support format requested.", 22},
      {{"--rates", "8000"}, {"sine", "4001"}, "", kInvalid + " : Frequency setting too great", 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start(c.emulator, c.args);
    expect_ended(c.status, c.message);
    if (!c.failed.empty()) {
      EXPECT_TRUE(OnlyClosedAfterTheFailure(log(), c.failed));
    }
  }
}

// Card settings mode closes the device and opens it again with the new
// fragment count; each request of that reopening fails in turn (the open
// and the rate request are in card_settings_test.cc). The stalled clock
// keeps the writes countable: three fill the first device's queue.
TEST_F(Faults, EachReopeningRequestFailingEndsWithItsMessageAndClosesTheDevice) {
  const FailureCase cases[] = {
      {{"--fail", "SNDCTL_DSP_SETFMT=EIO@2"}, {}, "ioctl FD SNDCTL_DSP_SETFMT", "[toneloom] Input/output error" + kOpening, 5},
      {{"--fail", "SNDCTL_DSP_STEREO=EBUSY@2"}, {}, "ioctl FD SNDCTL_DSP_STEREO", "[toneloom] Device or resource busy" + kOpening, 16},
      {{"--fail", "SNDCTL_DSP_SETFRAGMENT=EIO@2"}, {}, "ioctl FD SNDCTL_DSP_SETFRAGMENT", "[toneloom] Input/output error" + kOpening, 5},
      {{"--fail", "SNDCTL_DSP_GETBLKSIZE=ENODEV@2"}, {}, "ioctl FD SNDCTL_DSP_GETBLKSIZE", "[toneloom] No such device" + kOpening, 19},
      {{"--fail", "write=EIO@4"}, {}, "write FD", "[toneloom] Input/output error" + kOutput, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> emulator = {"--clock", "stalled"};
    emulator.insert(emulator.end(), c.emulator.begin(), c.emulator.end());
    start(emulator);
    type({"S", Key::Tab, Key::Tab, Key::Tab, Key::Del, Key::Del, "4"});
    term_->send_text("S");
    expect_ended(c.status, c.message);
    EXPECT_TRUE(OnlyClosedAfterTheFailure(log(), c.failed));
  }
}

TEST_F(Faults, AFailedCloseBeforeReopeningIsNoReasonToStop) {
  start({"--clock", "stalled", "--fail", "close=EIO@1"});
  type({"S", Key::Tab, Key::Tab, Key::Tab, Key::Del, Key::Del, "4", "S"});
  EXPECT_TRUE(term_->wait_until([&] { return capture("capture.2.wav").data.size() >= 4 * 2048; }));
  quit();
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "close FD = -1 EIO injected"), 1);
  EXPECT_EQ(lines.back(), "close FD = 0");
}

// Playing, then the device fails: one write, or every request from some
// point on, as when it is unplugged (the 20th query or write first).
TEST_F(Faults, FailingOrVanishingWhilePlayingEndsWithTheMessageAndClosesTheDevice) {
  const std::string gone = "[toneloom] No such device" + kOutput;
  const FailureCase cases[] = {
      {{"--fail", "write=EIO@20"}, {}, "write FD", "[toneloom] Input/output error" + kOutput, 5},
      // Six requests of the start-up, then a query before each write.
      {{"--fail", "ioctl=ENODEV@26+", "--fail", "write=ENODEV@20+", "--fail", "close=ENODEV"}, {},
       "ioctl FD SNDCTL_DSP_GETOSPACE", gone, 19},
      {{"--fail", "ioctl=ENODEV@27+", "--fail", "write=ENODEV@20+", "--fail", "close=ENODEV"}, {}, "write FD", gone, 19},
      // The instant clock always has room: each turn's first call writes
      // fragments 1 to 3, the call after the idle key read 4 to 6. One
      // failure there ends the program as one in the first call does.
      {{"--fail", "write=EIO@4"}, {}, "write FD", "[toneloom] Input/output error" + kOutput, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emulator[1]);
    start(c.emulator);
    expect_ended(c.status, c.message);
    EXPECT_TRUE(OnlyClosedAfterTheFailure(log(), c.failed));
  }
}

// A device that never plays what it was given: the queue stays full, and
// the form goes on as ever.
TEST_F(Faults, AStalledDeviceLeavesTheFormResponsive) {
  start({"--clock", "stalled"});
  ASSERT_TRUE(term_->settle());
  const auto clock = [&] { return term_->row_text(8).substr(69, 10); };
  const std::string first = clock();
  type({Key::Up, Key::Up});
  EXPECT_EQ(term_->row_text(9).substr(20, 6), "   442");
  type({Key::Tab, Key::Tab, "5"});
  EXPECT_EQ(term_->row_text(10).substr(42, 6), "0.0005");
  EXPECT_TRUE(term_->wait_until([&] { return clock() != first; }, 3s)) << first;
  quit();

  // Three fragments fill the queue; from then on toneloom only asks for room.
  const auto lines = log();
  const auto last_write = std::find(lines.rbegin(), lines.rend(), "write FD 2048 = 2048");
  ASSERT_NE(last_write, lines.rend());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "write FD 2048 = 2048"), 3);
  const std::vector<std::string> after(last_write.base(), lines.end());
  ASSERT_GE(after.size(), 2u);
  for (size_t i = 0; i + 1 < after.size(); ++i)
    EXPECT_EQ(after[i], "ioctl FD SNDCTL_DSP_GETOSPACE out={fragments=0,fragstotal=3,fragsize=2048,bytes=0} = 0");
  EXPECT_EQ(after.back(), "close FD = 0");
}

struct GrantCase {
  std::vector<std::string> emulator;
  int rate, bits, channels, frames;  // what is played, frames per fragment
};

// Rates, formats and channel modes other than those asked for: the sound
// played is in the granted format, fragment for fragment the mix.
TEST_F(Faults, GrantedSettingsOtherThanAskedArePlayedAsGranted) {
  const GrantCase cases[] = {
      {{"--rates", "8000"}, 8000, 16, 1, 512},
      {{"--formats", "0x8"}, 22050, 8, 1, 1024},
      {{"--fail", "SNDCTL_DSP_GETFMTS=EIO"}, 22050, 8, 1, 1024},  // no format list: the one in use
      {{"--channels", "stereo"}, 22050, 16, 2, 1024},
      {{"--channels", "stereo", "--formats", "0x8", "--rates", "11025"}, 11025, 8, 2, 512},
      {{"--quirk", "negative-ospace"}, 22050, 16, 1, 1024},  // "full" once, as padsp may answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emulator[1]);
    start(c.emulator);
    const size_t bytes = static_cast<size_t>(c.frames * c.channels * c.bits / 8);
    ASSERT_TRUE(wait_captured(10 * bytes));
    quit();
    const Wav wav = capture();
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.bits, c.bits);
    EXPECT_EQ(wav.channels, c.channels);
    const Expected expected(static_cast<unsigned>(c.rate), c.bits, waveform_index("sine"), 440, amplitudes(),
                            c.frames, c.channels);
    ASSERT_EQ(expected.bytes(), bytes);
    EXPECT_EQ(wav.data.size() % bytes, 0u);
    const auto steps = match_steps(wav.data, expected, {amplitudes()});
    ASSERT_GE(steps.size(), 10u);
    EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
  }
}

struct ReopenCase {
  std::vector<std::string> emulator;
  Keys keys;           // from main mode to the applying 'S'
  std::string bits;    // the sample size shown once applied
  int channels;        // of what the reopened device plays
};

// Card settings applied on a device that grants otherwise: one that refuses
// mono is reopened (the mode in force is not mono) and played in stereo
// again; one without 8 bits stays at 16, and shows it.
TEST_F(Faults, ReopeningADeviceThatGrantsOtherwisePlaysAsGranted) {
  const ReopenCase cases[] = {
      {{"--channels", "stereo"}, {"S", "S"}, "16 bit", 2},
      {{"--formats", "0x10"}, {"S", Key::Tab, " ", "S"}, "16 bit", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emulator[1]);
    start(c.emulator);
    type(c.keys);
    EXPECT_EQ(term_->row_text(8).substr(19, 6), c.bits);
    const size_t bytes = static_cast<size_t>(1024 * 2 * c.channels);
    EXPECT_TRUE(term_->wait_until([&] { return capture("capture.2.wav").data.size() >= 10 * bytes; }, 10s));
    quit();
    const Wav wav = capture("capture.2.wav");
    EXPECT_EQ(wav.rate, 22050);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.channels, c.channels);
    const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024, c.channels);
    const auto steps = match_steps(wav.data, expected, {amplitudes()});
    ASSERT_GE(steps.size(), 10u);
    EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
  }
}

// Fragments far from what was asked for, granted whatever the request:
// 8 frames and 32768 frames. Both play whole fragments and take edits.
TEST_F(Faults, TinyAndHugeFragmentsPlayWholeAndTheFormTakesEdits) {
  for (const int bytes : {16, 65536}) {
    SCOPED_TRACE(bytes);
    start({"--frag-fixed", "2x" + std::to_string(bytes)});
    ASSERT_TRUE(wait_captured(20 * static_cast<uintmax_t>(bytes)));
    type({Key::Tab, Key::Tab, "5"});
    EXPECT_EQ(term_->row_text(10).substr(42, 6), "0.0005");
    ASSERT_TRUE(wait_captured(20 * static_cast<uintmax_t>(bytes)));
    quit();

    const std::string whole = "write FD " + std::to_string(bytes) + " = " + std::to_string(bytes);
    for (const auto& line : log()) {
      if (line.rfind("write", 0) == 0) {
        ASSERT_EQ(line, whole);
      }
    }
    const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), bytes / 2);
    const std::string data = capture().data;
    EXPECT_EQ(data.size() % static_cast<size_t>(bytes), 0u);
    const auto steps = match_steps(data, expected, {amplitudes(0), amplitudes(5)});
    ASSERT_GE(steps.size(), 40u);
    EXPECT_EQ(steps.front(), 0);
    EXPECT_EQ(steps.back(), 1) << "fragment " << steps.size() - 1 << " matches none of the settings";
  }
}

// Grants toneloom cannot play end the run as a failed open does, with the
// device closed: nothing is divided by a rate, mode or fragment of 0.
TEST_F(Faults, GrantsThatCannotBePlayedAreRefusedAtStartUpAndOnReopening) {
  const std::string refused = kInvalid + " : Sound card granted ";
  const struct {
    std::vector<std::string> emulator;
    Keys keys;  // to the reopening, none for the start-up
    std::string message;
  } cases[] = {
      {{"--grant", "SNDCTL_DSP_SPEED=0"}, {}, refused + "0 samples/sec, which cannot be played."},
      {{"--grant", "SNDCTL_DSP_SPEED=-8000"}, {}, refused + "-8000 samples/sec, which cannot be played."},
      {{"--grant", "SNDCTL_DSP_SPEED=1000001"}, {}, refused + "1000001 samples/sec, which cannot be played."},
      {{"--grant", "SNDCTL_DSP_STEREO=-1"}, {}, refused + "neither mono nor stereo (-1)."},
      {{"--grant", "SNDCTL_DSP_STEREO=2"}, {}, refused + "neither mono nor stereo (2)."},
      {{"--grant", "SNDCTL_DSP_GETBLKSIZE=0"}, {}, refused + "a fragment of 0 bytes, less than one frame."},
      {{"--frag-fixed", "2x1"}, {}, refused + "a fragment of 1 bytes, less than one frame."},
      // The rate deleted to 0 in card settings, which some layers grant.
      {{"--grant", "SNDCTL_DSP_SPEED=0@2"},
       {"S", Key::Del, Key::Del, Key::Del, Key::Del, Key::Del},
       refused + "0 samples/sec, which cannot be played."},
      {{"--grant", "SNDCTL_DSP_GETBLKSIZE=1@2"},
       {"S", Key::Tab, Key::Tab, Key::Tab, Key::Del, Key::Del, "4"},
       refused + "a fragment of 1 bytes, less than one frame."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start(c.emulator, {}, {}, 24, 120);  // each message in one row
    type(c.keys);
    if (!c.keys.empty()) term_->send_text("S");
    expect_ended(22, c.message);
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "close FD = 0");
    if (c.keys.empty()) {
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("write", 0) == 0; }),
                0);
    }
  }
}

// 15 bytes at 16 bits is seven and a half frames: only the seven whole ones
// are written, so every fragment starts on a sample.
TEST_F(Faults, AFragmentOfPartFramesIsPlayedInWholeFrames) {
  start({"--frag-fixed", "2x15"});
  ASSERT_TRUE(wait_captured(60 * 14));
  quit();
  for (const auto& line : log()) {
    if (line.rfind("write", 0) == 0) {
      ASSERT_EQ(line, "write FD 14 = 14");
    }
  }
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 7);
  const std::string data = capture().data;
  EXPECT_EQ(data.size() % 14, 0u);
  const auto steps = match_steps(data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 40u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
}

// Resizes while playing: the form follows the terminal, the sound goes on
// from where it was (the capture is one unbroken mix from phase 0).
TEST_F(Faults, ResizingWhilePlayingRedrawsAndTheSoundGoesOn) {
  start({});
  ASSERT_TRUE(term_->settle());
  ASSERT_TRUE(wait_captured(5 * 2048));
  for (const auto& [rows, cols] : {std::pair{30, 100}, {12, 60}, {5, 20}, {24, 80}}) {
    SCOPED_TRACE(rows);
    term_->resize(rows, cols);
    // The form, or on a terminal too small for it the line that says so.
    const std::string version = "toneloom  Ver. 2.3.10 (May 2008)   Ncurses based Fourier Waveform Synthesiser";
    const bool form = cols >= 80 && rows >= 16;
    const std::string shown = form ? version.substr(0, 79) : std::string("toneloom needs at least 80x16").substr(0, cols);
    ASSERT_TRUE(term_->wait_until([&] { return term_->row_text(form ? rows - 1 : 0).rfind(shown, 0) == 0; }));
    ASSERT_TRUE(wait_captured(5 * 2048));
  }
  EXPECT_EQ(term_->row_text(9).substr(20, 6), "   440") << term_->screen_text();
  quit();

  for (const auto& line : log()) {
    if (line.rfind("write", 0) == 0) {
      ASSERT_EQ(line, "write FD 2048 = 2048");
    }
  }
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024);
  const auto steps = match_steps(capture().data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 25u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " breaks the mix";
}

TEST_F(Faults, ATwentyByFiveTerminalPlaysAndQuits) {
  start({}, {}, {}, 5, 20);
  ASSERT_TRUE(term_->settle());
  ASSERT_TRUE(wait_captured(5 * 2048));
  EXPECT_TRUE(term_->row_text(0).rfind("toneloom needs at l", 0) == 0) << term_->screen_text();
  quit();
}

// No usable terminal: the form cannot start, the device opened before is
// closed, and the terminal is left as it was.
TEST_F(Faults, UnusableTerminalTypesAreRefusedAndTheDeviceClosed) {
  const std::vector<std::string> types[] = {
      {"env", "-u", "TERM"}, {"env", "TERM="}, {"env", "TERM=nosuchterminal"}, {"env", "TERM=dumb"}};
  for (const auto& prefix : types) {
    SCOPED_TRACE(prefix.back());
    start({}, {}, prefix, 24, 100);  // the message in one row
    expect_ended(22, kInvalid + " : Cannot use this terminal for the screen (check TERM).");
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "open /dev/dsp O_WRONLY = FD");
    EXPECT_EQ(lines.back(), "close FD = 0");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("write", 0) == 0; }),
              0);
  }
}

}  // namespace
