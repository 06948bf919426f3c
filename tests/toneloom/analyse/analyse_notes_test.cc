// SPDX-License-Identifier: BSD-2-Clause
// toneloom --analyse on notes that are not one steady tone: sampled
// instrument notes rendered by fluidsynth from a General MIDI soundfont, a
// tone with vibrato, and a loud note with a long quiet tail. The weights
// saved are compared with the spectrum heard in 0.1 s blocks over the stretch
// analysed, each block at its own fundamental, the amplitudes RMS-averaged:
// each block's fundamental found by a search of its own, apart from the
// analysis's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#ifdef SONIKIT_ANALYSE
#include <sndfile.h>
#endif

#include "paths.h"
#include "presets.h"
#include "process.h"

namespace {

#ifdef SONIKIT_ANALYSE

constexpr double kPi = std::numbers::pi;
constexpr int kHarmonics = 13;

struct Sound {
  int rate = 0;
  std::vector<double> samples;  // mean of the channels
};

Sound read_sound_file(const std::string& path) {
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return sound;
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  sound.rate = info.samplerate;
  for (sf_count_t i = 0; i < info.frames; ++i) {
    double sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[static_cast<size_t>(i * info.channels + c)];
    sound.samples.push_back(sum / info.channels);
  }
  return sound;
}

void write_sound_file(const std::string& path, int rate, const std::vector<double>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> frames(samples.begin(), samples.end());
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(file);
}

// |X(f)| of the block, as the amplitude of a sine at f.
double dft_amplitude(const double* x, size_t n, int rate, double f) {
  const std::complex<double> step = std::polar(1.0, -2 * kPi * f / rate);
  std::complex<double> z = 1, sum = 0;
  for (size_t i = 0; i < n; ++i, z *= step) sum += x[i] * z;
  return 2 * std::abs(sum) / static_cast<double>(n);
}

// Amplitudes of harmonics 1 .. count of f in the block by least squares: a
// sine and a cosine at each, and a constant, through the normal equations.
std::vector<double> fitted_amplitudes(const double* x, size_t n, int rate, double f, int count) {
  const size_t m = 2 * static_cast<size_t>(count) + 1;
  std::vector<double> g(m * m, 0.0), b(m, 0.0), row(m);
  for (size_t i = 0; i < n; ++i) {
    row[0] = 1;
    const std::complex<double> first = std::polar(1.0, 2 * kPi * f * static_cast<double>(i) / rate);
    std::complex<double> z = first;
    for (int h = 1; h <= count; ++h, z *= first) {
      row[2 * h - 1] = z.real();
      row[2 * h] = z.imag();
    }
    for (size_t j = 0; j < m; ++j) {
      b[j] += row[j] * x[i];
      for (size_t k = 0; k < m; ++k) g[j * m + k] += row[j] * row[k];
    }
  }
  for (size_t j = 0; j < m; ++j) {  // Gauss-Jordan with partial pivoting
    size_t pivot = j;
    for (size_t r = j + 1; r < m; ++r)
      if (std::abs(g[r * m + j]) > std::abs(g[pivot * m + j])) pivot = r;
    for (size_t k = 0; k < m; ++k) std::swap(g[j * m + k], g[pivot * m + k]);
    std::swap(b[j], b[pivot]);
    for (size_t r = 0; r < m; ++r) {
      if (r == j) continue;
      const double factor = g[r * m + j] / g[j * m + j];
      for (size_t k = 0; k < m; ++k) g[r * m + k] -= factor * g[j * m + k];
      b[r] -= factor * b[j];
    }
  }
  std::vector<double> amplitude;
  for (int h = 1; h <= count; ++h)
    amplitude.push_back(std::hypot(b[2 * h - 1] / g[(2 * h - 1) * (m + 1)], b[2 * h] / g[2 * h * (m + 1)]));
  return amplitude;
}

// The spectrum heard in 0.1 s blocks of [start, start + length) seconds:
// each block fitted at the fundamental near hz that gathers the most energy
// into its harmonics, the amplitudes RMS-averaged; weights with the largest
// 1.
std::vector<double> block_spectrum(const Sound& sound, double start, double length, double hz) {
  const auto block = static_cast<size_t>(std::lround(0.1 * sound.rate));
  const auto first = static_cast<size_t>(std::lround(start * sound.rate));
  const auto blocks = static_cast<size_t>(length * sound.rate) / block;
  std::vector<double> power(kHarmonics, 0.0);
  for (size_t b = 0; b < blocks; ++b) {
    const double* x = sound.samples.data() + first + b * block;
    const auto energy = [&](double f) {
      double sum = 0;
      for (int h = 1; h <= kHarmonics && h * f < 0.45 * sound.rate; ++h)
        sum += std::pow(dft_amplitude(x, block, sound.rate, h * f), 2);
      return sum;
    };
    // Every 4 cents over 40 cents each way, then finer.
    double best = hz, most = -1;
    for (int cents = -40; cents <= 40; cents += 4) {
      const double f = hz * std::exp2(cents / 1200.0);
      if (const double e = energy(f); e > most) most = e, best = f;
    }
    for (double step = 2; step > 0.02; step /= 2)
      for (const double f : {best * std::exp2(step / 1200), best * std::exp2(-step / 1200)})
        if (const double e = energy(f); e > most) most = e, best = f;
    int count = 0;
    while (count < kHarmonics && (count + 1) * best < 0.45 * sound.rate) ++count;
    const std::vector<double> amplitude = fitted_amplitudes(x, block, sound.rate, best, count);
    for (int h = 0; h < count; ++h) power[static_cast<size_t>(h)] += amplitude[static_cast<size_t>(h)] * amplitude[static_cast<size_t>(h)];
  }
  std::vector<double> weights;
  for (double p : power) weights.push_back(std::sqrt(p));
  const double strongest = *std::max_element(weights.begin(), weights.end());
  for (double& w : weights) w /= strongest;
  return weights;
}

// A MIDI file of one note on one instrument, held for `seconds`.
std::string one_note(int program, int note, double seconds) {
  const auto ticks = static_cast<unsigned>(seconds * 960);  // 480 a quarter at 120 a minute
  std::string track = {0, static_cast<char>(0xc0), static_cast<char>(program), 0, static_cast<char>(0x90),
                       static_cast<char>(note), 100};
  std::string delta;
  for (unsigned v = ticks, more = 0; ; more = 0x80) {
    delta.insert(delta.begin(), static_cast<char>((v & 0x7f) | more));
    v >>= 7;
    if (v == 0) break;
  }
  track += delta + std::string{static_cast<char>(0x80), static_cast<char>(note), 64};
  track += std::string{static_cast<char>(0x83), 0x60, static_cast<char>(0xff), 0x2f, 0};  // the release, then the end
  const auto size = static_cast<unsigned>(track.size());
  std::string file = std::string("MThd\0\0\0\6\0\0\0\1\x01\xe0", 14) + "MTrk";
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>(size >> shift & 0xff);
  return file + track;
}

class AnalyseNotes : public ::testing::Test {
 protected:
  std::string presets() const { return dir_.file(".sonikit.presets"); }

  // Runs the analysis on file; returns the stretch it reports and fills the
  // weights saved.
  bool analyse(const std::string& file, std::vector<double>& weights, double& start, double& length, double& hz) {
    RunOptions options;
    options.env = {"HOME=" + dir_.path()};
    options.cwd = dir_.path();
    std::filesystem::remove(presets());
    const RunResult run =
        run_process({bin_path("toneloom"), "--analyse", file, "--name", "note", "-c", std::to_string(kHarmonics)},
                    options);
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t at = run.out.find(": fundamental ");
    if (run.status != 0 || at == std::string::npos ||
        std::sscanf(run.out.c_str() + at, ": fundamental %lf Hz, from %lf s for %lf s", &hz, &start, &length) != 3)
      return false;
    PresetFile saved;
    EXPECT_EQ(read_preset_file(presets(), saved), "");
    const Preset* preset = saved.find("note");
    if (!preset) return false;
    weights.clear();
    for (int level : preset->levels) weights.push_back(level / 10000.0);
    return true;
  }

  // The largest difference between the weights saved for file and the
  // spectrum heard in blocks over the stretch analysed.
  double difference(const std::string& file, double* start_out = nullptr, double* length_out = nullptr) {
    std::vector<double> weights;
    double start = 0, length = 0, hz = 0;
    if (!analyse(file, weights, start, length, hz)) return INFINITY;
    const Sound sound = read_sound_file(file);
    const std::vector<double> heard = block_spectrum(sound, start, length, hz);
    double largest = 0;
    for (size_t j = 0; j < heard.size() && j < weights.size(); ++j)
      largest = std::max(largest, std::abs(heard[j] - weights[j]));
    if (start_out) *start_out = start;
    if (length_out) *length_out = length;
    return largest;
  }

  TempDir dir_;
};

// A 220 Hz tone of 13 harmonics with a vibrato of 5.5 Hz and 15 cents,
// which keeps every frame within 20 cents of the note.
TEST_F(AnalyseNotes, AToneWithVibratoIsMeasuredAsItSounds) {
  constexpr int kRate = 44100;
  std::vector<double> x(static_cast<size_t>(kRate) * 3);
  double phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * kPi * 220 * std::exp2(15 / 1200.0 * std::sin(2 * kPi * 5.5 * t)) / kRate;
    double v = 0;
    for (int h = 1; h <= kHarmonics; ++h) v += 0.3 / h * std::sin(h * phase);
    x[i] = v;
  }
  write_sound_file(dir_.file("vibrato.wav"), kRate, x);
  const double largest = difference(dir_.file("vibrato.wav"));
  std::printf("vibrato tone: largest difference %.3f\n", largest);
  EXPECT_LE(largest, 0.05);
}

// One second of a loud sawtooth that wavers by a few cents, then two seconds
// of a quiet and perfectly steady triangle 35 dB below it: the loud part is
// the note.
TEST_F(AnalyseNotes, TheLoudPartOfANoteIsPreferredToItsTail) {
  constexpr int kRate = 44100;
  std::vector<double> x(static_cast<size_t>(kRate) * 3);
  double phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const bool loud = t < 1;
    phase += 2 * kPi * 330 * (loud ? std::exp2(4 / 1200.0 * std::sin(2 * kPi * 3 * t)) : 1) / kRate;
    double v = 0;
    for (int h = 1; h <= kHarmonics; ++h)
      v += loud ? 0.3 / h * std::sin(h * phase) : (h % 2 ? 0.3 * std::pow(10, -35 / 20.0) / (h * h) : 0) * std::sin(h * phase);
    x[i] = v;
  }
  write_sound_file(dir_.file("tail.wav"), kRate, x);
  double start = 0, length = 0;
  const double largest = difference(dir_.file("tail.wav"), &start, &length);
  std::printf("loud note and quiet tail: from %.3f s for %.3f s, largest difference %.3f\n", start, length, largest);
  // A pitch frame looks 50 ms past its start: the last one in the loud part
  // reaches that far into the tail.
  EXPECT_LE(start + length, 1.05);
  EXPECT_GE(length, 0.9);
  EXPECT_LE(largest, 0.05);
}

// A tremolo of 30 dB swings the level wider than the loud part's 12 dB:
// the note is still found, and its weights are the sawtooth's.
TEST_F(AnalyseNotes, ADeepTremoloIsStillANote) {
  constexpr int kRate = 22050;
  std::vector<double> x(static_cast<size_t>(kRate) * 2);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double level = 0.3 * std::pow(10, (std::cos(2 * kPi * 4 * t) - 1) * 0.75);  // 0.0095 to 0.3
    double v = 0;
    for (int h = 1; h <= kHarmonics; ++h) v += level / h * std::sin(2 * kPi * 262 * h * t);
    x[i] = v;
  }
  write_sound_file(dir_.file("tremolo.wav"), kRate, x);
  std::vector<double> weights;
  double start = 0, length = 0, hz = 0;
  ASSERT_TRUE(analyse(dir_.file("tremolo.wav"), weights, start, length, hz));
  ASSERT_EQ(weights.size(), static_cast<size_t>(kHarmonics));
  for (int h = 1; h <= kHarmonics; ++h) EXPECT_NEAR(weights[h - 1], 1.0 / h, 0.01) << "harmonic " << h;
}

// Sampled notes: rendered by fluidsynth from TimGM6mb, a small General MIDI
// soundfont (GPL-2), without reverb or chorus.
TEST_F(AnalyseNotes, SampledNotesAreMeasuredAsTheySound) {
  const std::string soundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!std::filesystem::exists("/usr/bin/fluidsynth") || !std::filesystem::exists(soundfont))
    GTEST_SKIP() << "needs fluidsynth and timgm6mb-soundfont";
  struct Note {
    const char* instrument;
    int program, note;
  } notes[] = {
      {"church organ C5", 19, 72}, {"violin A4", 40, 69}, {"trumpet C5", 56, 72},
      {"clarinet G4", 71, 67},     {"flute C5", 73, 72},  {"oboe A4", 68, 69},
  };
  for (const Note& n : notes) {
    SCOPED_TRACE(n.instrument);
    write_file(dir_.file("note.mid"), one_note(n.program, n.note, 2.5));
    RunOptions quiet;
    quiet.cwd = dir_.path();
    const RunResult made = run_process({"/usr/bin/fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", "44100",
                                        "-F", "note.wav", soundfont, "note.mid"},
                                       quiet);
    ASSERT_EQ(made.status, 0) << made.err;
    double start = 0, length = 0;
    const double largest = difference(dir_.file("note.wav"), &start, &length);
    std::printf("%s: from %.3f s for %.3f s, largest difference %.3f\n", n.instrument, start, length, largest);
    EXPECT_LE(largest, 0.05);
  }
}

#endif

}  // namespace
