// SPDX-License-Identifier: BSD-2-Clause
// toneloom on the emulated device: what the device captured while it played
// is, fragment for fragment, what the mixer computes for the settings shown.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emulated.h"
#include "process.h"
#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 1024;  // 2048-byte fragments of 16 bits at 22050 samples/s

std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class Playing : public ::testing::Test {
 protected:
  std::unique_ptr<harness::Terminal> start(const std::vector<std::string>& args) {
    auto term = std::make_unique<harness::Terminal>(
        toneloom_on_emulator(dir_.path(), {}, args),
        harness::TermOptions{.env = {"HOME=" + dir_.path(), "ESCDELAY=25"}, .cwd = dir_.path()});
    EXPECT_TRUE(term->settle());
    return term;
  }
  size_t captured() const { return read_wav(dir_.file("capture.wav")).data.size(); }
  // Waits until `more` fragments were captured after what is there now.
  bool wait_fragments(harness::Terminal& term, size_t more) {
    const size_t target = captured() + more * 2 * kFrames;
    return term.wait_until([&] { return captured() >= target; }, 10s);
  }
  void quit(harness::Terminal& term) {
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
  }
  TempDir dir_;
};

TEST_F(Playing, CaptureIsTheMixOfTheWaveformAndFrequencyChosen) {
  struct Case {
    std::vector<std::string> args;
    std::string wave;
    int freq;
  } cases[] = {{{}, "sine", 440}, {{"square", "1000"}, "square", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wave);
    std::remove(dir_.file("capture.wav").c_str());
    auto term = start(c.args);
    ASSERT_TRUE(wait_fragments(*term, 20));
    quit(*term);
    const Wav wav = read_wav(dir_.file("capture.wav"));
    EXPECT_EQ(wav.rate, 22050);
    EXPECT_EQ(wav.bits, 16);
    const Expected expected(22050, 16, waveform_index(c.wave), c.freq, amplitudes(), kFrames);
    const auto steps = match_steps(wav.data, expected, {amplitudes()});
    ASSERT_GE(steps.size(), 20u);
    EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
    EXPECT_EQ(wav.data.size() % expected.bytes(), 0u);
  }
}

TEST_F(Playing, AnAmplitudeEditIsHeardFromTheNextFragmentWithPhasesGoingOn) {
  auto term = start({});
  ASSERT_TRUE(wait_fragments(*term, 10));
  for (int i = 0; i < 2; ++i) term->send_key(harness::Key::Tab);  // harmonic 2's amplitude
  ASSERT_TRUE(term->settle());
  term->send_text("5000");  // taken digit by digit: 0.0005, 0.0050, 0.0500, 0.5000
  ASSERT_TRUE(term->settle());
  ASSERT_TRUE(wait_fragments(*term, 10));
  EXPECT_NE(term->row_text(10).find("amplitude  0.5000"), std::string::npos) << term->row_text(10);
  quit(*term);

  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), kFrames);
  const auto steps = match_steps(read_wav(dir_.file("capture.wav")).data, expected,
                                 {amplitudes(0), amplitudes(5), amplitudes(50), amplitudes(500), amplitudes(5000)});
  ASSERT_GE(steps.size(), 20u);
  EXPECT_EQ(steps.front(), 0);
  EXPECT_EQ(steps.back(), 4) << "fragment " << steps.size() - 1 << " matches none of the settings";
}

// The device cuts chosen writes short: to an odd count, an even one, 0 (the
// rest then waits for the next turn) and a few bytes. Each fragment's rest
// is written after it, and the capture is the mix, sample for sample.
TEST_F(Playing, WritesTheDeviceCutsShortLoseNothingAndKeepTheSamplesInStep) {
  harness::Terminal term(toneloom_on_emulator(dir_.path(),
                                              {"--short-write", "1001@3", "--short-write", "2000@6", "--short-write",
                                               "0@9", "--short-write", "7@12"},
                                              {}),
                         harness::TermOptions{.env = {"HOME=" + dir_.path()}, .cwd = dir_.path()});
  ASSERT_TRUE(term.settle());
  ASSERT_TRUE(wait_fragments(term, 20));
  quit(term);
  std::vector<std::string> cut;
  for (const auto& line : read_log(dir_.file("requests.log")))
    if (line.rfind("write ", 0) == 0 && line.find("injected") != std::string::npos) cut.push_back(line);
  EXPECT_EQ(cut.size(), 4u) << ::testing::PrintToString(cut);

  const std::string data = read_wav(dir_.file("capture.wav")).data;
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), kFrames);
  const auto steps = match_steps(data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 20u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs from the mix";
  EXPECT_EQ(steps.size(), data.size() / expected.bytes());
  EXPECT_EQ(data.size() % expected.bytes(), 0u) << "a part of a fragment was lost";
}

// Writes cut short by a signal (here the SIGWINCH of a resize, while the
// emulated device makes a 4096-byte fragment wait for room behind its own
// smaller ones) go on with the rest of the fragment: after short counts both
// odd and even, the capture is still the mix, sample for sample.
TEST_F(Playing, WritesCutShortBySignalsLoseNothingAndKeepTheSamplesInStep) {
  const std::string log = dir_.file("requests.log");
  harness::Terminal term(
      toneloom_on_emulator(dir_.path(), {"--clock", "realtime", "--grant", "SNDCTL_DSP_GETBLKSIZE=4096"}, {}),
      harness::TermOptions{.env = {"HOME=" + dir_.path()}, .cwd = dir_.path()});
  ASSERT_TRUE(term.wait_for_text("Hz", 10s));
  // Short counts seen so far, by parity.
  bool odd = false, even = false;
  const auto short_counts_seen = [&] {
    for (const auto& line : read_log(log)) {
      const auto words = split_words(line);
      if (words.size() < 5 || words[0] != "write" || words[3] != "=") continue;
      const long asked = std::stol(words[2]), got = std::stol(words[4]);
      if (got <= 0 || got >= asked) continue;
      (got % 2 ? odd : even) = true;
    }
    return odd && even;
  };
  for (int i = 0; i < 2000 && !short_counts_seen(); ++i) {
    term.resize(24 + i % 2, 80);
    term.wait_until([] { return false; }, 5ms);
  }
  EXPECT_TRUE(odd) << "no odd short count in the log";
  EXPECT_TRUE(even) << "no even short count in the log";
  term.send_text("q");
  ASSERT_EQ(term.wait_exit(10s), 0);

  const std::string data = read_wav(dir_.file("capture.wav")).data;
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 2048);
  const auto steps = match_steps(data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs from the mix";
  EXPECT_EQ(steps.size(), data.size() / 4096);
  EXPECT_EQ(data.size() % 4096, 0u) << "a part of a fragment was lost";
}

// A fatal failure while playing: the screen is closed first, so the one
// report line stands on the restored terminal, and the status is 0.
TEST_F(Playing, FailingOutputIsReportedOnTheRestoredTerminal) {
  for (const std::string fail : {"write=EIO@5+", "SNDCTL_DSP_GETOSPACE=EIO@5+"}) {
    SCOPED_TRACE(fail);
    harness::Terminal term(toneloom_on_emulator(dir_.path(), {"--fail", fail}, {}),
                           harness::TermOptions{.env = {"HOME=" + dir_.path()}, .cwd = dir_.path()});
    EXPECT_EQ(term.wait_exit(), 5);  // EIO, the error reported
    EXPECT_FALSE(term.alternate_screen());
    const std::string screen = term.screen_text();
    const std::string line = "[toneloom] Input/output error : Problem generating output samples.";
    EXPECT_NE(screen.find(line), std::string::npos) << screen;
    EXPECT_EQ(screen.find(line), screen.rfind(line));
  }
}

}  // namespace
