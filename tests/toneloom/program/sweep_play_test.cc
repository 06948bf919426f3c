// SPDX-License-Identifier: BSD-2-Clause
// toneloom sweeping on the emulated device: the frequency a capture holds,
// every 10 ms, against the formula; no step in a sweep or a stepped sequence
// larger than a steady tone's at its highest pitch; 'G' on the form; and
// bad sweeps and steps refused before anything plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulated.h"
#include "play_terminal.h"
#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

class Sweeping : public ::testing::Test {
 protected:
  std::unique_ptr<harness::Terminal> start(const std::vector<std::string>& args) {
    return start_playing(dir_.path(), args);
  }
  // The first `seconds` of what toneloom plays with args.
  std::vector<double> play(const std::vector<std::string>& args, double seconds) {
    auto term = start(args);
    const size_t bytes = static_cast<size_t>(2 * kRate * seconds);
    EXPECT_TRUE(term->wait_until([&] { return read_wav(dir_.file("capture.wav")).data.size() >= bytes; }, 60s));
    term->send_text("q");
    EXPECT_EQ(term->wait_exit(), 0);
    const Wav wav = read_wav(dir_.file("capture.wav"));
    EXPECT_EQ(wav.rate, kRate);
    std::vector<double> x(std::min(bytes, wav.data.size()) / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(le(wav.data, 2 * i, 2));
    return x;
  }
  TempDir dir_;
};

// How far the phase of x around sample `at` (a window of `width`) is ahead
// of phase(t), in cycles: the least-squares fit of a cos + b sin of the
// formula's phase.
double phase_ahead(const std::vector<double>& x, size_t at, size_t width, const std::function<double(double)>& phase) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t i = at - width / 2; i < at + width / 2; ++i) {
    const double w = 2 * M_PI * phase(static_cast<double>(i) / kRate);
    const double c = std::cos(w), s = std::sin(w);
    cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  return std::atan2(-b, a) / (2 * M_PI);
}

struct Track {
  double worst = 0;           // the largest relative error of the frequency measured
  double worst_at = 0;        // seconds
  double reached = -1;        // the first time the end pitch is within 0.1 %
};

// The instantaneous frequency every 10 ms: the formula's plus how fast the
// fitted phase moves away from the formula's, over at least a cycle either
// side (10 ms at 100 Hz and above, 50 ms at 20 Hz), where the base table's
// own rounding moves a phase fit too little to matter.
Track track(const std::vector<double>& x, double f2, const std::function<double(double)>& f,
            const std::function<double(double)>& phase) {
  Track result;
  const size_t step = kRate / 100, width = kRate / 100;
  double last = 0;
  std::vector<double> ahead;
  for (size_t at = width; at + width < x.size(); at += step) ahead.push_back(phase_ahead(x, at, width, phase));
  for (size_t k = 1; k + 1 < ahead.size(); ++k) {
    const double t = static_cast<double>(width + k * step) / kRate;
    const size_t h = static_cast<size_t>(std::ceil(1 / (f(t) * 0.01)));
    if (k < h || k + h >= ahead.size()) continue;
    const double drift = std::remainder(ahead[k + h] - ahead[k - h], 1.0);
    const double hz = f(t) + drift / (2.0 * static_cast<double>(h * step) / kRate);
    const double error = std::abs(hz / f(t) - 1);
    if (error > result.worst) result.worst = error, result.worst_at = t;
    if (result.reached < 0 && std::abs(hz / f2 - 1) <= 0.001) result.reached = t;
    last = hz;
  }
  EXPECT_NEAR(last, f2, f2 * 0.001);
  return result;
}

int largest_step(const std::vector<double>& x) {
  double most = 0;
  for (size_t i = 1; i < x.size(); ++i) most = std::max(most, std::abs(x[i] - x[i - 1]));
  return static_cast<int>(most);
}

TEST_F(Sweeping, TheFrequencyFollowsTheFormulaEveryTenMilliseconds) {
  // 15 fragments a second: 3200 samples would be asked; the device grants 2048.
  const double fragment = 2048.0 / kRate;
  {
    SCOPED_TRACE("linear 100 -> 1000 Hz in 5 s");
    const double T = 5, f1 = 100, f2 = 1000;
    const auto f = [=](double t) { return t < T ? f1 + (f2 - f1) * t / T : f2; };
    const auto phase = [=](double t) {
      const double s = std::min(t, T);
      return f1 * s + (f2 - f1) * s * s / (2 * T) + f2 * (t - s);
    };
    const std::vector<double> x = play({"-s", "48000", "--sweep", "100,1000,5", "sine"}, T + 0.5);
    const Track tr = track(x, f2, f, phase);
    std::printf("linear: worst %.5f %% at %.2f s; end pitch reached at %.3f s\n", 100 * tr.worst, tr.worst_at,
                tr.reached);
    EXPECT_LE(tr.worst, 0.001);
    EXPECT_NEAR(tr.reached, T, fragment);
    // Between two table entries the sample is interpolated and rounded: one
    // unit more than a steady tone's largest step is rounding, not a click.
    EXPECT_LE(largest_step(x), largest_step(play({"-s", "48000", "--pitch", "1000", "sine"}, 1)) + 1);
  }
  {
    SCOPED_TRACE("logarithmic 20 -> 20000 Hz in 10 s");
    const double T = 10, f1 = 20, f2 = 20000, k = f2 / f1;
    const auto f = [=](double t) { return t < T ? f1 * std::pow(k, t / T) : f2; };
    const auto phase = [=](double t) {
      const double s = std::min(t, T);
      return f1 * T / std::log(k) * (std::pow(k, s / T) - 1) + f2 * (t - s);
    };
    const std::vector<double> x = play({"-s", "48000", "--sweep", "20,20000,10,log", "sine"}, T + 0.5);
    const Track tr = track(x, f2, f, phase);
    std::printf("logarithmic: worst %.5f %% at %.2f s; end pitch reached at %.3f s\n", 100 * tr.worst, tr.worst_at,
                tr.reached);
    EXPECT_LE(tr.worst, 0.001);
    EXPECT_NEAR(tr.reached, T, fragment);
  }
}

// Below 2 kHz a click would stand out: no sample step of a sweep up and
// down, or of a stepped sequence, is larger than a steady sine's at the
// highest pitch either reaches.
TEST_F(Sweeping, NoStepLargerThanTheHighestSteadyTone) {
  const int steady = largest_step(play({"-s", "48000", "--pitch", "1900", "sine"}, 1));
  const int swept = largest_step(play({"-s", "48000", "--sweep", "A2,1900,0.7,log,updown", "sine"}, 3));
  write_file(dir_.file("steps"), "# pitches jump, the phase goes on\n100 0.1\n1900 0.13\n220 0.07\nA4 0.05\n"
                                  "1900 0.011\n27.5 0.2\nrepeat\n");
  const int stepped = largest_step(play({"-s", "48000", "--steps", "steps", "sine"}, 2));
  std::printf("largest steps: steady 1900 Hz %d, sweep %d, steps %d\n", steady, swept, stepped);
  // One unit more would be the rounding of an interpolated sample.
  EXPECT_LE(swept, steady + 1);
  EXPECT_LE(stepped, steady + 1);
  EXPECT_GT(stepped, steady * 9 / 10);  // it did reach 1900 Hz
}

// Through a capture of harmonics 1 and 16, half of full scale each, at the
// fundamental's exact phase(t), every millisecond: the fundamental's level
// (full scale 1), fitted beside harmonic 16, and harmonic 16's gain (0 to
// 1), fitted on what the fundamental leaves; windows where harmonic 16,
// near half the rate, falls on the sample grid's zeros are skipped.
struct CrossingLevels {
  double low = 1e9, high = -1e9, biggest_move = 0;
  double fundamental_low = 1e9, fundamental_high = -1e9;
};

CrossingLevels crossing_levels(const std::vector<double>& x, const std::function<double(double)>& phase) {
  CrossingLevels result;
  constexpr size_t kWidth = kRate / 1000;
  constexpr double kShare = 0.5 * 32767;
  double before = -1;
  for (size_t at = 0; at + kWidth <= x.size(); at += kWidth) {
    double ff = 0, fh = 0, hh = 0, xf = 0, xh = 0, along = 0;
    for (size_t i = at; i < at + kWidth; ++i) {
      const double w = 2 * M_PI * phase(static_cast<double>(i) / kRate);
      const double f = std::sin(w), h = std::sin(16 * w);
      ff += f * f, fh += f * h, hh += h * h, xf += x[i] * f, xh += x[i] * h;
      along += (x[i] - kShare * f) * h;
    }
    const double fundamental = std::abs((xf * hh - xh * fh) / (ff * hh - fh * fh)) / 32767;
    result.fundamental_low = std::min(result.fundamental_low, fundamental);
    result.fundamental_high = std::max(result.fundamental_high, fundamental);
    if (hh < 0.2 * kWidth / 2) {
      before = -1;
      continue;
    }
    const double gain = along / (kShare * hh);
    if (before >= 0) result.biggest_move = std::max(result.biggest_move, std::abs(gain - before));
    result.low = std::min(result.low, gain);
    result.high = std::max(result.high, gain);
    before = gain;
  }
  return result;
}

// On a capture, where harmonic 16 of a fundamental swept from 1450 to 1551
// Hz and back, 0.1 s each way, crosses half the rate (24 kHz) ten times, at
// another phase each round trip: harmonic 16 glides out and back in rather
// than being cut off at once, and the fundamental keeps its level (half of
// the mix) all along.
TEST_F(Sweeping, HarmonicsLeaveAndComeBackWithoutAStep) {
  write_file(dir_.file(".sonikit.presets"), "cross sine 1450 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n");
  write_file(dir_.file(".sonikit.conf"), "preset cross\n");
  const std::vector<double> x = play({"-s", "48000", "-c", "16", "--sweep", "1450,1551,0.1,lin,updown"}, 1);
  std::remove(dir_.file(".sonikit.conf").c_str());
  const auto level = crossing_levels(x, [](double t) {
    const double u = std::fmod(t, 0.2), up = std::min(u, 0.1), down = u - up;
    return 300.1 * std::floor(t / 0.2) + 1450 * up + 505 * up * up + 1551 * down - 505 * down * down;
  });
  std::printf("capture: harmonic 16's gain from %.3f to %.3f, moving at most %.3f a millisecond; fundamental %.4f "
              "to %.4f\n",
              level.low, level.high, level.biggest_move, level.fundamental_low, level.fundamental_high);
  EXPECT_LT(level.low, 0.02);
  EXPECT_GT(level.high, 0.98);
  EXPECT_LT(level.biggest_move, 0.3);  // a 5 ms glide moves 0.2 a millisecond; a cut, about 0.5 in a window
  EXPECT_GT(level.fundamental_low, 0.5 * 0.9886);  // 0.1 dB
  EXPECT_LT(level.fundamental_high, 0.5 * 1.0116);
}

// 'G' starts the configured sweep from its first pitch and stops it where
// it is; while it runs the form shows the pitch moving and where it is.
TEST_F(Sweeping, GStartsAndStopsTheSweepAndTheFormFollows) {
  auto term = start({"--sweep", "440,880,3600", "sine"});
  const auto frequency = [&] { return term->row_text(9).substr(0, 63); };
  const auto beside = [&] { return term->row_text(9).substr(63, 17); };
  ASSERT_TRUE(term->wait_until([&] { return beside().starts_with("Sweep "); }, 10s)) << term->screen_text();
  const std::string first = frequency();
  ASSERT_TRUE(term->wait_until([&] { return frequency() != first; }, 10s)) << "the pitch moves";
  // Other keys act while it runs: mute and unmute.
  term->send_text("m");
  ASSERT_TRUE(term->wait_for_text("MUTE", 10s)) << term->screen_text();
  term->send_text("m");
  ASSERT_TRUE(term->wait_until([&] { return !term->find_text("MUTE"); }, 10s));
  EXPECT_TRUE(beside().starts_with("Sweep ")) << "still sweeping";
  term->send_text("G");
  ASSERT_TRUE(term->wait_until([&] { return beside() == std::string(17, ' '); }, 10s)) << term->screen_text();
  const std::string stopped = term->row_text(9);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(term->row_text(9), stopped) << "stopped where it was";
  // Other keys go on working: a semitone up from where it stopped.
  term->send_text(">");
  ASSERT_TRUE(term->wait_until([&] { return term->row_text(9) != stopped; }, 10s));
  term->send_text("g");
  ASSERT_TRUE(term->wait_until([&] { return beside().starts_with("Sweep "); }, 10s));
  term->send_text("q");
  EXPECT_EQ(term->wait_exit(), 0);
}

// The default sweep: two octaves up, logarithmic, 10 s; played once it ends
// on its pitch with the form showing it, the indicator gone.
TEST_F(Sweeping, TheDefaultSweepEndsTwoOctavesUp) {
  auto term = start({"sine"});
  term->send_text("G");
  ASSERT_TRUE(term->wait_until([&] { return term->row_text(9).find("A6 +0.0c") != std::string::npos; }, 60s))
      << term->screen_text();
  ASSERT_TRUE(term->wait_until([&] { return term->row_text(9).substr(63) == std::string(17, ' '); }, 10s));
  EXPECT_NE(term->row_text(9).find("1760"), std::string::npos) << term->row_text(9);
  term->send_text("q");
  EXPECT_EQ(term->wait_exit(), 0);
}

RunOptions in_dir(const TempDir& dir) {
  RunOptions options;
  options.env = {"HOME=" + dir.path()};
  options.cwd = dir.path();
  return options;
}

std::string invalid(const std::string& message) { return "[toneloom] Invalid argument : " + message + "\n"; }

// Bad sweeps and steps end the start with status 22 and one line, before the
// device is opened, or (beyond the rate it grants) before anything is written.
TEST(SweepRefused, WithAClearLineAndNothingPlayed) {
  TempDir dir;
  write_file(dir.file("steps"), "A4 1\n# the next is no note\nH4 2\n");
  write_file(dir.file("zero"), "A4 0\n");
  write_file(dir.file("high"), "A4 1\n30000 1\n");
  const struct {
    std::vector<std::string> args;
    std::string conf;
    std::string err;
    bool device_opened;
  } cases[] = {
      {{"--sweep", "100,1000,0"}, "", "Duration '0' must be above 0 seconds (--sweep).", false},
      {{"--sweep", "100,1000,-1,log"}, "", "Duration '-1' must be above 0 seconds (--sweep).", false},
      {{"--sweep", "Q4,A5,5"}, "", "Unknown note name 'Q4' (C0 to B9, with # or b) (--sweep).", false},
      {{"--steps", "steps"}, "", "Steps file steps line 3: unknown note name 'H4' (C0 to B9, with # or b) (--steps).",
       false},
      {{"--steps", "zero"}, "", "Steps file zero line 1: duration '0' must be above 0 seconds (--steps).", false},
      {{"--steps", "none"}, "", "Cannot read steps file none: No such file or directory (--steps).", false},
      {{}, "sweep 100,1000,0\n", "Duration '0' must be above 0 seconds (sweep).", false},
      {{"--sweep", "100,1000,5", "--steps", "steps"}, "", "--sweep and --steps go one at a time.", false},
      {{}, "sweep 100,1000,5\nsteps steps\n", "The keys sweep and steps go one at a time.", false},
      {{"-s", "22050", "--sweep", "100,12000,5"}, "",
       "12000 Hz is beyond half the sampling rate of 22050 samples/sec (--sweep).", true},
      {{"-s", "48000", "--steps", "high"}, "",
       "30000 Hz is beyond half the sampling rate of 48000 samples/sec (--steps).", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    write_file(dir.file(".sonikit.conf"), c.conf);
    std::vector<std::string> command = {bin_path("toneloom")};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const EmulatedRun r = run_emulated(dir.file("log"), {}, command, in_dir(dir));
    EXPECT_EQ(r.result.status, 22);
    EXPECT_NE(r.result.err.find(invalid(c.err)), std::string::npos) << r.result.err;
    EXPECT_EQ(!r.log.empty(), c.device_opened);
    for (const std::string& line : r.log) EXPECT_EQ(line.find("write"), std::string::npos) << line;
  }
  // --render refuses the same, and writes nothing.
  const RunResult r = run_process({bin_path("toneloom"), "-s", "8000", "--sweep", "100,5000,1", "--render",
                                   dir.file("out.wav"), "--seconds", "1"},
                                  in_dir(dir));
  EXPECT_EQ(r.status, 22);
  EXPECT_EQ(r.err, invalid("5000 Hz is beyond half the sampling rate of 8000 samples/sec (--sweep)."));
  EXPECT_EQ(read_file(dir.file("out.wav")), "");
}

// --render plays the sweep from its first sample, as the device does.
TEST(SweepRendered, AsTheDevicePlaysIt) {
  TempDir dir;
  const std::vector<std::string> sweep = {"-s", "48000", "--sweep", "100,1000,0.5,log,updown", "sine"};
  std::vector<std::string> render = {bin_path("toneloom"), "--render", dir.file("out.raw"), "--raw", "--seconds", "1.2"};
  render.insert(render.end(), sweep.begin(), sweep.end());
  ASSERT_EQ(run_process(render, in_dir(dir)).status, 0);
  const std::string rendered = read_file(dir.file("out.raw"));
  ASSERT_EQ(rendered.size(), 2u * 57600);
  harness::Terminal term(toneloom_on_emulator(dir.path(), {}, sweep),
                         harness::TermOptions{.rows = 24, .cols = 80, .env = {"HOME=" + dir.path()}, .cwd = dir.path()});
  ASSERT_TRUE(term.wait_until([&] { return read_wav(dir.file("capture.wav")).data.size() >= rendered.size(); }, 60s));
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(read_wav(dir.file("capture.wav")).data.substr(0, rendered.size()), rendered);
}

}  // namespace
