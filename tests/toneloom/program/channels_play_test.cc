// SPDX-License-Identifier: BSD-2-Clause
// toneloom's channel modes on the emulated device: what it captured in each
// mode, at 16 and 8 bits and several rates, against the reference mix
// sample for sample; what the device was asked for; and the key C.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulated.h"
#include "process.h"
#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

// The capture's two channels as centred samples (0 is the byte 128).
struct Sides {
  std::vector<int> left, right;
  // Kept beside the centred values because silence is stored differently by sample size: 0 at 16
  // bits, the byte 128 at 8.
  std::vector<int> raw_right;  // the right channel's samples as stored
};

// Expects interleaved two-channel data, so callers check wav.channels first; a mono file would
// have its successive samples dealt out to the two sides in turn.
Sides split(const Wav& wav) {
  Sides sides;
  const size_t bytes = static_cast<size_t>(wav.bits / 8);
  // A step is one frame, 4 bytes at 16 bits and 2 at 8. The bound leaves out a part of a frame at
  // the end, so left and right have equal lengths.
  for (size_t at = 0; at + 2 * bytes <= wav.data.size(); at += 2 * bytes) {
    for (int c = 0; c < 2; ++c) {
      const size_t i = at + static_cast<size_t>(c) * bytes;
      // 16-bit samples are signed, 8-bit ones unsigned; without the casts, negative 16-bit values
      // would come out as large positive ones, and bytes above 127 could turn negative.
      const int raw = wav.bits == 16 ? static_cast<int16_t>(le(wav.data, i, 2)) : static_cast<unsigned char>(wav.data[i]);
      const int centred = wav.bits == 16 ? raw : raw - 128;
      (c == 0 ? sides.left : sides.right).push_back(centred);
      if (c == 1) sides.raw_right.push_back(raw);
    }
  }
  return sides;
}

// The mono program's mix from phase 0: the sine's fundamental at freq.
std::vector<int> reference_mix(unsigned rate, int bits, int freq, size_t frames) {
  const char** names = nullptr;
  unsigned char** tables = nullptr;
  genAllWaveforms(&names, &tables, 1, rate, bits);
  const std::vector<int> levels = amplitudes();
  // One phase per harmonic, all starting at 0. The whole length is mixed in a single call, so the
  // result also shows whether the program carries its phases from one fragment to the next.
  std::vector<uint32_t> off(levels.size(), 0);
  std::vector<int16_t> mix(frames, 0);
  const unsigned char* table = tables[waveform_index("sine")];
  // The table's type follows the sample size, and the argument after it is that format's midpoint,
  // 0 or 128. The output is centred 16-bit values in both cases, which is why it compares directly
  // with what split() returns.
  if (bits == 16)
    mix_fragment(mix.data(), static_cast<int>(frames), reinterpret_cast<const int16_t*>(table), 0, rate, freq,
                 levels.data(), static_cast<int>(levels.size()), off.data());
  else
    mix_fragment(mix.data(), static_cast<int>(frames), table, 128, rate, freq, levels.data(),
                 static_cast<int>(levels.size()), off.data());
  // The table list ends with a null pointer; each table is freed before the list that holds it.
  for (int i = 0; tables[i]; ++i) free(tables[i]);
  free(tables);
  return {mix.begin(), mix.end()};
}

// alternate, as toneloom(1) tells it: the left alone for the first second;
// then from each whole second on a linear crossfade over rate / 100 frames
// to the other side. The right channel's weight out of that fade.
int right_weight(size_t t, unsigned rate) {
  // At least one frame, so that callers can divide by the fade's length. At 8000 Hz it is 80
  // frames.
  const size_t fade = std::max(1u, rate / 100);
  const size_t second = t / rate, into = t % rate;
  const bool to_right = second % 2 == 1;
  // The first second has no fade into it; the formula below would start it with the right channel
  // at fade - 1.
  if (second == 0) return 0;
  // Counts from 1, so the first frame of a second has already moved. At 8000 Hz, frame 8000 gives
  // the right channel 1 of 80 and frame 8079 all 80; frame 16000 brings it down to 79 and frame
  // 16079 to 0.
  const size_t faded = std::min(into + 1, fade);
  return static_cast<int>(to_right ? faded : fade - faded);
}

// The fundamental of a sine near `guess`, from the phase it gains between
// the two halves of the samples (each under a Hann window).
double fitted_frequency(const std::vector<int>& samples, unsigned rate, double guess) {
  // With an odd number of samples the last one is left out, so both halves span the same time.
  const size_t half = samples.size() / 2;
  std::complex<double> parts[2];
  for (int h = 0; h < 2; ++h) {
    for (size_t i = 0; i < half; ++i) {
      // The index runs on through the second half instead of starting again at 0. A sine at
      // exactly `guess` then has the same phase in both sums, and any difference comes from its
      // distance to the guess.
      const size_t n = static_cast<size_t>(h) * half + i;
      const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(half));
      parts[h] += window * samples[n] * std::polar(1.0, -2 * M_PI * guess * static_cast<double>(n) / rate);
    }
  }
  // std::arg gives at most half a turn either way, so the guess must lie within rate / (2 * half)
  // Hz of the truth. For 1.2 seconds of samples each half lasts 0.6 seconds, and the limit is
  // about 0.83 Hz.
  const double turned = std::arg(parts[1] / parts[0]);
  // Turns gained divided by the seconds in one half: 0.06 of a turn over 0.6 seconds means 0.1 Hz
  // above the guess.
  return guess + turned / (2 * M_PI * static_cast<double>(half) / rate);
}

// Each test gets its own directory, which serves as HOME and working directory and holds the
// configuration, the capture and the request log. play() may be called repeatedly in one test;
// each call replaces the files and row5_ of the one before.
class ChannelCapture : public ::testing::Test {
 protected:
  // Plays with `conf` until `seconds` were captured, then quits.
  Wav play(const std::string& conf, double seconds, const std::vector<std::string>& emulator = {}) {
    write_file(dir_.file(".sonikit.conf"), conf);
    // The old capture has to go first, or the wait below could be satisfied by the previous run's
    // sound.
    std::remove(dir_.file("capture.wav").c_str());
    std::remove(dir_.file("requests.log").c_str());
    harness::Terminal term(toneloom_on_emulator(dir_.path(), emulator, {}),
                           harness::TermOptions{.env = {"HOME=" + dir_.path()}, .cwd = dir_.path()});
    // EXPECT and not ASSERT throughout, because googletest's ASSERT macros return without a value
    // and this function returns a Wav.
    EXPECT_TRUE(term.settle());
    EXPECT_TRUE(term.wait_until(
        [&] {
          // A rate of 0 means there is no usable header to work out the target from yet. The
          // target is in bytes: 1.2 seconds of stereo at 16 bits and 22050 Hz is 105840.
          const Wav wav = read_wav(dir_.file("capture.wav"));
          return wav.rate > 0 && wav.data.size() >= static_cast<size_t>(seconds * wav.rate * wav.bits / 8 * wav.channels);
        },
        20s));
    // Read while the form is still up; after the quit the screen no longer shows it.
    row5_ = term.row_text(5);
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
    // Read again after the exit, since the program may have written more between the last poll and
    // the quit.
    return read_wav(dir_.file("capture.wav"));
  }
  // For runs without a terminal: HOME makes .sonikit.conf in the test's directory the one found,
  // and the working directory lets a test name bad.conf without a path.
  RunOptions in_dir() const {
    RunOptions options;
    options.env = {"HOME=" + dir_.path()};
    options.cwd = dir_.path();
    return options;
  }
  TempDir dir_;
  std::string row5_;
};

TEST_F(ChannelCapture, EachModesCaptureIsTheReferenceMixWithItsOperation) {
  const struct {
    const char* mode;
    int bits;
    unsigned rate;
  } cases[] = {{"both", 16, 22050},     {"both", 8, 8000},       {"left", 16, 48000},     {"left", 8, 22050},
               {"right", 16, 8000},     {"right", 8, 48000},     {"antiphase", 16, 22050}, {"antiphase", 8, 8000},
               {"antiphase", 16, 48000}, {"alternate", 16, 8000}, {"alternate", 8, 22050}, {"beat", 16, 22050},
               {"beat", 8, 8000},       {"beat", 16, 48000}};
  for (const auto& c : cases) {
    const std::string name = std::string(c.mode) + ", " + std::to_string(c.bits) + " bits at " + std::to_string(c.rate);
    SCOPED_TRACE(name);
    const bool alternate = std::string(c.mode) == "alternate";
    // `beat 4` is set in every mode, so the modes other than beat also show that it leaves their
    // pitch alone. Alternate needs 3.2 seconds to take in the changes at 1, 2 and 3 seconds; the
    // others do not vary with time in this way.
    const Wav wav = play(std::string("channelmode ") + c.mode + "\nbeat 4\nsamplesize " + std::to_string(c.bits) +
                             "\nsamplerate " + std::to_string(c.rate) + "\n",
                         alternate ? 3.2 : 1.2);
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.bits, c.bits);
    ASSERT_EQ(wav.rate, static_cast<int>(c.rate));
    EXPECT_NE(row5_.find(std::string("Channels ") + c.mode), std::string::npos) << row5_;
    const Sides sides = split(wav);
    const size_t frames = sides.left.size();
    const std::vector<int> m = reference_mix(c.rate, c.bits, 440, frames);
    const std::string mode = c.mode;
    if (mode == "beat") {
      EXPECT_EQ(sides.left, m);
      // The right side is a complete mix of its own at 440 + 4 Hz, starting at phase 0 like the
      // left.
      EXPECT_EQ(sides.right, reference_mix(c.rate, c.bits, 444, frames));
      // Measured from the samples alone, so the distance between the sides is confirmed without
      // relying on the mixer that also made the reference.
      const double left = fitted_frequency(sides.left, c.rate, 440), right = fitted_frequency(sides.right, c.rate, 444);
      EXPECT_NEAR(right - left, 4.0, 0.001) << "left " << left << " Hz, right " << right << " Hz";
      std::printf("[beat] %s: left %.6f Hz, right %.6f Hz, apart %.6f Hz\n", name.c_str(), left, right, right - left);
      continue;
    }
    size_t wrong = 0;
    // Stops after five wrong frames, as one early slip could otherwise report every frame that
    // follows.
    for (size_t t = 0; t < frames && wrong < 5; ++t) {
      int left = m[t], right = m[t];
      if (mode == "left") right = 0;
      if (mode == "right") left = 0;
      if (mode == "antiphase") right = -m[t];
      if (alternate) {
        // Weights are out of the same fade length that right_weight() uses; the two must stay in
        // step.
        const int fade = static_cast<int>(std::max(1u, c.rate / 100)), w = right_weight(t, c.rate);
        // Multiplied before dividing, and each side truncated by itself, so the sides may add up
        // to slightly less than the mix: 1001 with w = 1 of 80 gives 988 and 12. Rounding
        // differently here would fail against the capture.
        left = m[t] * (fade - w) / fade;
        right = m[t] * w / fade;
      }
      if (sides.left[t] != left || sides.right[t] != right) {
        ADD_FAILURE() << "frame " << t << ": " << sides.left[t] << " " << sides.right[t] << ", expected " << left
                      << " " << right;
        ++wrong;
      }
    }
    if (mode == "left") {
      // Compares the stored values over the entire length.
      EXPECT_EQ(sides.raw_right, std::vector<int>(frames, c.bits == 16 ? 0 : 128)) << "silence on the right";
    }
  }
}

// Two channels are asked for only in a stereo mode; in mono the requests
// are those toneloom always made.
TEST_F(ChannelCapture, TheDeviceIsAskedForTwoChannelsOnlyInAStereoMode) {
  const std::string mono_stereo = "ioctl FD SNDCTL_DSP_STEREO in=0 out=0 = 0";
  play("", 0.2);
  auto log = read_log(dir_.file("requests.log"));
  // The first seven requests in their exact order. In 0x0003000b the upper half asks for 3
  // fragments and the lower half gives the size as a power of two, 2^11 = 2048 bytes.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
            (std::vector<std::string>{"open /dev/dsp O_WRONLY = FD", "ioctl FD SNDCTL_DSP_GETFMTS out=0x00000018 = 0",
                                      "ioctl FD SNDCTL_DSP_SETFMT in=16 out=16 = 0", mono_stereo,
                                      "ioctl FD SNDCTL_DSP_SPEED in=22050 out=22050 = 0",
                                      "ioctl FD SNDCTL_DSP_SETFRAGMENT in=0x0003000b = 0",
                                      "ioctl FD SNDCTL_DSP_GETBLKSIZE out=2048 = 0"}));
  // In mono the 35 columns that name the channel mode stay blank.
  EXPECT_EQ(row5_.substr(26, 35), std::string(35, ' '));
  for (const char* mode : {"both", "beat"}) {
    play(std::string("channelmode ") + mode + "\n", 0.2);
    log = read_log(dir_.file("requests.log"));
    EXPECT_EQ(log[3], "ioctl FD SNDCTL_DSP_STEREO in=1 out=1 = 0") << mode;
    // One power of two more than in mono, 4096 bytes: a stereo frame takes 4 bytes instead of 2,
    // so a fragment still lasts 1024 frames.
    EXPECT_EQ(log[5], "ioctl FD SNDCTL_DSP_SETFRAGMENT in=0x0003000c = 0") << mode;
    EXPECT_EQ(log[6], "ioctl FD SNDCTL_DSP_GETBLKSIZE out=4096 = 0") << mode;
  }
}

// A device that grants one channel: the form says so and the mix is mono.
TEST_F(ChannelCapture, ADeviceThatGrantsMonoOnlyPlaysMonoAndTheFormSaysSo) {
  const Wav wav = play("channelmode antiphase\n", 0.5, {"--channels", "mono"});
  EXPECT_EQ(read_log(dir_.file("requests.log"))[3], "ioctl FD SNDCTL_DSP_STEREO in=1 out=0 = 0");
  // The mode asked for stays on show with the note behind it; the comparison covers the blanks up
  // to the field's full 35 columns.
  EXPECT_EQ(row5_.substr(26, 35), "Channels antiphase (mono only)     ");
  ASSERT_EQ(wav.channels, 1);
  // The ordinary mono mix, with nothing inverted, in fragments of 1024 frames.
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024);
  const auto steps = match_steps(wav.data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
}

// --render follows the mode: a stereo file, sample for sample the capture's.
TEST_F(ChannelCapture, RenderWritesTheModesTwoChannels) {
  write_file(dir_.file(".sonikit.conf"), "channelmode antiphase\n");
  // Runs without the emulator, so the configuration file alone decides the mode here.
  const RunResult r = run_process({bin_path("toneloom"), "--render", dir_.file("out.wav"), "--seconds", "0.5"},
                                  in_dir());
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav wav = read_wav(dir_.file("out.wav"));
  ASSERT_EQ(wav.channels, 2);
  const Sides sides = split(wav);
  EXPECT_EQ(sides.left, reference_mix(22050, 16, 440, sides.left.size()));
  // The left side has just been checked against the reference, so comparing the right with its
  // negation settles both.
  for (size_t t = 0; t < sides.left.size(); ++t) ASSERT_EQ(sides.right[t], -sides.left[t]) << t;
}

// Bad values end the start-up with their message and status 22.
TEST_F(ChannelCapture, AnUnknownModeOrABadBeatIsRefused) {
  const struct {
    const char* conf;
    const char* message;
  } cases[] = {
      {"channelmode stereo\n",
       "[toneloom] Invalid argument : Channel mode must be mono, both, left, right, alternate, antiphase or beat, not "
       "'stereo' (channelmode)."},
      {"channelmode beat\nbeat 40.01\n",
       "[toneloom] Invalid argument : Beat must be from 0.01 to 40.00 Hz in steps of 0.01 (beat)."},
      {"beat fast\n", "[toneloom] Invalid argument : Beat must be from 0.01 to 40.00 Hz in steps of 0.01 (beat)."},
      {"beat 0\n", "[toneloom] Invalid argument : Beat must be from 0.01 to 40.00 Hz in steps of 0.01 (beat)."},
  };
  // The last two cases set no channel mode, so a bad beat is refused even where no beat would be
  // played.
  for (const auto& c : cases) {
    write_file(dir_.file("bad.conf"), c.conf);
    const EmulatedRun r = run_emulated(dir_.file("requests.log"), {}, {bin_path("toneloom"), "-C", "bad.conf"},
                                       in_dir());
    EXPECT_EQ(r.result.status, 22) << c.conf;
    EXPECT_EQ(r.result.err, std::string(c.message) + "\n") << c.conf;
    // The empty log is tested first because log[0] does not exist then.
    EXPECT_TRUE(r.log.empty() || r.log[0].rfind("open /dev/dsp", 0) != 0) << "the device stays closed";
  }
  // A prefixed key is read, and wins, as every key does.
  write_file(dir_.file("bad.conf"), "channelmode both\ntoneloom:channelmode sideways\n");
  // The unprefixed value is a valid mode, so the refusal can only come from the prefixed one.
  const EmulatedRun r = run_emulated(dir_.file("requests.log"), {}, {bin_path("toneloom"), "-C", "bad.conf"},
                                     in_dir());
  EXPECT_EQ(r.result.status, 22);
}

}  // namespace
