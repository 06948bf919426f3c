// SPDX-License-Identifier: BSD-2-Clause
// Card settings mode on the emulated device: what is reopened, what the
// device is asked for, what it then plays, and how failures end the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "emulated.h"
#include "sound_capture.h"
#include "term_harness.h"
#include "typing.h"

using namespace std::chrono_literals;
using harness::Key;

namespace {

class CardSettings : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& emulator = {}) {
    term_ = std::make_unique<harness::Terminal>(
        toneloom_on_emulator(dir_.path(), emulator, {}),
        harness::TermOptions{.env = {"HOME=" + dir_.path(), "ESCDELAY=25"}, .cwd = dir_.path()});
    ASSERT_TRUE(term_->settle());
    ASSERT_TRUE(term_->wait_until([&] { return !read_wav(dir_.file("capture.wav")).data.empty(); }, 10s));
  }
  void type(const Keys& keys) { type_each(*term_, keys); }
  // Waits for `bytes` of the capture of the second open, then quits.
  void play_reopened_and_quit(size_t bytes) {
    EXPECT_TRUE(term_->wait_until([&] { return read_wav(dir_.file("capture.2.wav")).data.size() >= bytes; }, 10s));
    quit();
  }
  void quit() {
    term_->send_text("q");
    EXPECT_EQ(term_->wait_exit(), 0);
  }
  std::vector<std::string> raw_log() const { return split_lines(read_file(dir_.file("requests.log"))); }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& line : raw_log()) lines.push_back(normalise_log_line(line));
    return lines;
  }
  // The log from the first close on, without the mixer's queries and writes.
  std::vector<std::string> reopen_lines() const {
    std::vector<std::string> lines;
    bool started = false;
    for (const auto& line : log()) {
      started = started || line.rfind("close", 0) == 0;
      if (started && line.find("GETOSPACE") == std::string::npos && line.rfind("write", 0) != 0) lines.push_back(line);
    }
    return lines;
  }
  // The capture of the second open matches the mixer from phase 0.
  void expect_restart_at_phase_0(unsigned rate, int bits, int frames) {
    const Wav wav = read_wav(dir_.file("capture.2.wav"));
    EXPECT_EQ(wav.rate, static_cast<int>(rate));
    EXPECT_EQ(wav.bits, bits);
    EXPECT_EQ(wav.channels, 1);
    const Expected expected(rate, bits, waveform_index("sine"), 440, amplitudes(), frames);
    const auto steps = match_steps(wav.data, expected, {amplitudes()});
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
  }
  long opens() const {
    const auto lines = log();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("open", 0) == 0; });
  }
  // The last line on the restored terminal that is not blank.
  std::string last_line() const {
    const auto lines = split_lines(term_->screen_text());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->find_first_not_of(' ') != std::string::npos) return it->substr(0, it->find_last_not_of(' ') + 1);
    return "";
  }

  TempDir dir_;
  std::unique_ptr<harness::Terminal> term_;
};

const std::string kMono = "ioctl FD SNDCTL_DSP_STEREO in=0 out=0 = 0";
const std::string kReopen = "open /dev/dsp O_WRONLY = FD";

TEST_F(CardSettings, NothingChangedKeepsTheDeviceAndTheMainField) {
  start();
  const harness::Pos frequency = term_->cursor();
  type({"S"});
  EXPECT_NE(term_->cursor(), frequency);
  EXPECT_NE(term_->row_text(22).find("'S'et new values"), std::string::npos);
  type({"S"});
  EXPECT_EQ(term_->cursor(), frequency);
  type({"S", Key::Tab, Key::Tab, " ", " ", "S"});  // STEREO and back: nothing changed
  EXPECT_EQ(term_->cursor(), frequency);
  quit();
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(reopen_lines(), (std::vector<std::string>{"close FD = 0"}));
}

// STEREO reopens the device in stereo and plays the last stereo mode (both
// at first: the same samples on each side); MONO goes back to mono.
TEST_F(CardSettings, StereoReopensInStereoAndMonoGoesBack) {
  start();
  const std::string header_row = term_->row_text(5);
  type({"S", Key::Tab, Key::Tab, " ", "S"});
  EXPECT_EQ(term_->row_text(5).substr(26, 35), "Channels both" + std::string(22, ' '));
  EXPECT_NE(term_->row_text(8).find("STEREO"), std::string::npos) << term_->row_text(8);
  EXPECT_TRUE(term_->wait_until([&] { return read_wav(dir_.file("capture.2.wav")).data.size() >= 10 * 4096; }, 10s));
  type({"S", Key::Tab, Key::Tab, " ", "S"});
  EXPECT_EQ(term_->row_text(5), header_row);
  quit();
  const auto lines = reopen_lines();
  const std::vector<std::string> stereo = {"close FD = 0", kReopen, "ioctl FD SNDCTL_DSP_SETFMT in=16 out=16 = 0",
                                           "ioctl FD SNDCTL_DSP_STEREO in=1 out=1 = 0",
                                           "ioctl FD SNDCTL_DSP_SPEED in=22050 out=22050 = 0",
                                           "ioctl FD SNDCTL_DSP_SETFRAGMENT in=0x0003000c = 0",
                                           "ioctl FD SNDCTL_DSP_GETBLKSIZE out=4096 = 0", "close FD = 0", kReopen,
                                           "ioctl FD SNDCTL_DSP_SETFMT in=16 out=16 = 0", kMono};
  ASSERT_GE(lines.size(), stereo.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(stereo.size())), stereo);
  const Wav wav = read_wav(dir_.file("capture.2.wav"));
  ASSERT_EQ(wav.channels, 2);
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024, 2);
  const auto steps = match_steps(wav.data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
  EXPECT_EQ(read_wav(dir_.file("capture.3.wav")).channels, 1);
}

// A device that has one channel only: STEREO is asked for, mono granted;
// the form says so, the field shows MONO and the sound is mono.
TEST_F(CardSettings, StereoOnADeviceWithOneChannelShowsItAndPlaysMono) {
  start({"--channels", "mono"});
  type({"S", Key::Tab, Key::Tab, " ", "S"});
  EXPECT_EQ(term_->row_text(5).substr(26, 35), "Channels both (mono only)" + std::string(10, ' '));
  play_reopened_and_quit(5 * 2048);
  const auto lines = reopen_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "ioctl FD SNDCTL_DSP_STEREO in=1 out=0 = 0");
  expect_restart_at_phase_0(22050, 16, 1024);
}

// The key C steps through the modes, shown on row 5; the device is opened
// again only between mono and stereo.
TEST_F(CardSettings, KeyCStepsThroughTheModesReopeningOnlyBetweenMonoAndStereo) {
  start();
  const std::string header_row = term_->row_text(5);
  for (const char* shown : {"both", "left", "right", "alternate", "antiphase", "beat +4.00 Hz"}) {
    type({"C"});
    EXPECT_EQ(term_->row_text(5).substr(26, 35), ("Channels " + std::string(shown)).append(26 - std::strlen(shown), ' '));
  }
  type({"C"});
  EXPECT_EQ(term_->row_text(5), header_row);
  quit();
  EXPECT_EQ(opens(), 3);
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ioctl FD SNDCTL_DSP_STEREO in=1 out=1 = 0"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kMono), 2);
}

TEST_F(CardSettings, NewFragmentCountReopensInMonoAndRestartsThePhases) {
  start();
  type({"S", Key::Tab, Key::Tab, Key::Tab, Key::Del, Key::Del, "4", "S"});
  play_reopened_and_quit(10 * 2048);
  EXPECT_EQ(reopen_lines(),
            (std::vector<std::string>{"close FD = 0", kReopen, "ioctl FD SNDCTL_DSP_SETFMT in=16 out=16 = 0", kMono,
                                      "ioctl FD SNDCTL_DSP_SPEED in=22050 out=22050 = 0",
                                      "ioctl FD SNDCTL_DSP_SETFRAGMENT in=0x0004000b = 0",
                                      "ioctl FD SNDCTL_DSP_GETBLKSIZE out=2048 = 0", "close FD = 0"}));
  // main closed the reopened descriptor, the one that was open at the end.
  const auto raw = raw_log();
  std::string reopened;
  for (const auto& line : raw)
    if (line.rfind("open ", 0) == 0) reopened = line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(raw.back(), "close " + reopened + " = 0 underruns=0");
  expect_restart_at_phase_0(22050, 16, 1024);
}

TEST_F(CardSettings, RateNotOfferedIsShownAsGrantedAndPlayedAtThatRate) {
  start({"--rates", "8000,22050,32000"});
  type({"S", Key::Del, Key::Del, Key::Del, Key::Del, Key::Del, "30000", "S"});
  // The granted rate, and the fragment of 2048 frames it brings.
  const std::string row = term_->row_text(8);
  EXPECT_EQ(row.substr(0, 6), " 32000") << row;
  EXPECT_NE(row.find(" 4096 byte   64.000ms"), std::string::npos) << row;
  play_reopened_and_quit(10 * 4096);
  const auto lines = reopen_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ioctl FD SNDCTL_DSP_SPEED in=30000 out=32000 = 0"), lines.end());
  expect_restart_at_phase_0(32000, 16, 2048);
}

// A fragment that lasts long (a device that says 1 Hz) keeps the leading
// digits of its duration: fewer decimals, never a cut number.
TEST_F(CardSettings, ALongFragmentShowsItsWholeDuration) {
  struct Case {
    std::string block;  // the reopened device's answer to GETBLKSIZE
    std::string shown;  // the row from the fragment bytes to "ms"
  } cases[] = {{"128", "   128 byte 64000.00ms"}, {"2048", "  2048 byte  1024000ms"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    start({"--grant", "SNDCTL_DSP_SPEED=1@2,SNDCTL_DSP_GETBLKSIZE=" + c.block + "@2"});
    type({"S", Key::Del, Key::Del, Key::Del, Key::Del, Key::Del, "8000", "S"});
    const std::string row = term_->row_text(8);
    EXPECT_EQ(row.substr(0, 6), "     1") << row;
    EXPECT_EQ(row.substr(36, 22), c.shown) << row;
    quit();
  }
}

TEST_F(CardSettings, EightBitReopensTheDeviceInEightBitAndKeepsTheSound) {
  start();
  type({"S", Key::Tab, " ", "S"});
  play_reopened_and_quit(10 * 1024);
  const auto lines = reopen_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ioctl FD SNDCTL_DSP_SETFMT in=8 out=8 = 0"), lines.end());
  expect_restart_at_phase_0(22050, 8, 1024);
}

TEST_F(CardSettings, ZeroAmplitudesInCardModeReturnsToTheFrequencyField) {
  start();
  const harness::Pos frequency = term_->cursor();
  type({Key::Tab, Key::Tab, "5000", "S", "Z"});
  EXPECT_EQ(term_->find_text("0.5000"), std::nullopt);
  type({"S"});
  EXPECT_EQ(term_->cursor(), frequency);
  quit();
}

TEST_F(CardSettings, FailedReopenEndsWithTheMessageOnTheRestoredTerminal) {
  struct Case {
    std::vector<std::string> emulator;
    std::string count;
    std::string error;
    std::string failed;  // the last line of the log
    int status;
  } cases[] = {
      // A count of 0 is refused before the driver is asked; main closes the
      // device that was opened.
      {{}, "0", "Invalid argument", "close FD = 0", 22},
      // The open device is closed where it failed; main closes nothing more.
      {{"--fail", "SNDCTL_DSP_SPEED=EIO@2"}, "4", "Input/output error", "close FD = 0", 5},
      {{"--fail", "open=ENODEV@2"}, "4", "No such device", "open /dev/dsp O_WRONLY = -1 ENODEV injected", 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    start(c.emulator);
    type({"S", Key::Tab, Key::Tab, Key::Tab, Key::Del, Key::Del, c.count});
    term_->send_text("S");
    EXPECT_EQ(term_->wait_exit(), c.status);
    EXPECT_FALSE(term_->alternate_screen());
    EXPECT_EQ(last_line(), "[toneloom] " + c.error + " : Opening DSP for output.");
    const auto lines = reopen_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.failed);
    const auto closes =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("close", 0) == 0; });
    EXPECT_EQ(closes, c.failed == "close FD = 0" ? 2 : 1);
    std::remove(dir_.file("requests.log").c_str());
    std::remove(dir_.file("capture.wav").c_str());
  }
}

}  // namespace
