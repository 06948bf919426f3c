// SPDX-License-Identifier: BSD-2-Clause
// toneloom --analyse: what toneloom itself played on the emulated device
// comes back as the preset it played, sounds made by sox come back as their
// Fourier series, and every file or option refused leaves the presets file
// as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef SONIKIT_ANALYSE
#include <sndfile.h>

#include "analyse.h"
#endif
#include "paths.h"
#include "presets.h"
#include "process.h"
#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

class Analyse : public ::testing::Test {
 protected:
  Analyse() {
#ifndef SONIKIT_ANALYSE
    skip_ = true;
#endif
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "built without libsndfile or FFTW3";
  }

  std::string presets() const { return dir_.file(".sonikit.presets"); }

  RunResult analyse(std::vector<std::string> args) const {
    args.insert(args.begin(), bin_path("toneloom"));
    RunOptions options;
    options.env = {"HOME=" + dir_.path()};
    options.cwd = dir_.path();
    return run_process(args, options);
  }

  // The amplitudes of the preset called name in the presets file.
  // The amplitudes of preset name; its frequency in whole hertz and in
  // hundredths.
  std::vector<double> saved(const std::string& name, int* freq = nullptr, int* hundredths = nullptr,
                            std::vector<int>* phases = nullptr) const {
    PresetFile file;
    EXPECT_EQ(read_preset_file(presets(), file), "");
    const Preset* preset = file.find(name);
    if (!preset) {
      ADD_FAILURE() << "no preset " << name << " in\n" << read_file(presets());
      return {};
    }
    if (freq) *freq = preset->freq;
    if (hundredths) *hundredths = preset->freq * 100 + preset->fraction;
    if (phases) *phases = preset->phases;
    std::vector<double> levels;
    for (int level : preset->levels) levels.push_back(level / 10000.0);
    return levels;
  }

  void sox(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/sox", "-n"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = dir_.path();
    const RunResult made = run_process(argv, options);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  bool skip_ = false;
  TempDir dir_;
};

// Runs toneloom on the emulated device, starting on `played`, until the
// capture holds `seconds` of sound; returns the capture's path.
std::string capture_playing(const TempDir& dir, const std::string& played, const std::vector<std::string>& args,
                            int rate, int bits, double seconds) {
  write_file(dir.file(".sonikit.presets"), played + "\n");
  write_file(dir.file(".sonikit.conf"), "toneloom:preset played\n");
  harness::Terminal term(toneloom_on_emulator(dir.path(), {"--rates", "4000-192000"}, args),
                         harness::TermOptions{.env = {"HOME=" + dir.path(), "ESCDELAY=25"}, .cwd = dir.path()});
  EXPECT_TRUE(term.settle());
  const size_t bytes = static_cast<size_t>(seconds * rate * bits / 8);
  EXPECT_TRUE(term.wait_until([&] { return read_wav(dir.file("capture.wav")).data.size() >= bytes; }, 20s))
      << term.screen_text();
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
  std::filesystem::remove(dir.file(".sonikit.conf"));
  const Wav wav = read_wav(dir.file("capture.wav"));
  EXPECT_EQ(wav.rate, rate);
  EXPECT_EQ(wav.bits, bits);
  return dir.file("capture.wav");
}

TEST_F(Analyse, ToneloomsOwnCapturesComeBackAsThePresetPlayed) {
  struct Case {
    int rate, bits, freq, harmonics;
    double tolerance;
  } cases[] = {
      {22050, 16, 440, 13, 0.002},
      {48000, 16, 1000, 25, 0.002},  // 23000 Hz mixed, 24000 Hz skipped by the mixer
      {8000, 16, 307, 13, 0.002},    // the 13th at 3991 Hz, 9 Hz below half the rate
      {44100, 16, 131, 40, 0.002},
      // 8-bit samples: the mix truncates every blend to whole steps of 1/128
      // of full scale, and the strongest harmonic here is about a third of
      // it, so a step is 0.02 of the weights.
      {22050, 8, 523, 13, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/s, " + std::to_string(c.bits) + " bits, " + std::to_string(c.freq) + " Hz");
    // Whole four-decimal weights, some 0, falling off as real tones do.
    std::vector<int> levels;
    for (int j = 1; j <= c.harmonics; ++j) levels.push_back(j % 4 == 3 ? 0 : (j * 7919 % 9973) / j + 1);
    levels[1] = 10000;
    std::ostringstream line;
    line << "played sine " << c.freq;
    for (int level : levels) line << " " << level / 10000 << "." << std::setw(4) << std::setfill('0') << level % 10000;
    std::vector<std::string> args = {"-s", std::to_string(c.rate), "-c", std::to_string(c.harmonics)};
    if (c.bits == 8) args.push_back("-8");
    const std::string wav = capture_playing(dir_, line.str(), args, c.rate, c.bits, 2.6);

    args.insert(args.end(), {"--analyse", wav, "--name", "back"});
    const RunResult run = analyse(args);
    ASSERT_EQ(run.status, 0) << run.err;
    int freq = 0;
    const std::vector<double> back = saved("back", &freq);
    EXPECT_EQ(freq, c.freq);
    ASSERT_EQ(back.size(), levels.size());
    // What the mixer plays, as weights with the largest 1: harmonics at or
    // above half the rate are not played at all.
    for (size_t j = 0; j < levels.size(); ++j) {
      const bool played = static_cast<long>(j + 1) * c.freq < c.rate / 2;
      const double expected = played ? levels[j] / 10000.0 : 0;
      EXPECT_NEAR(back[j], expected, c.tolerance) << "harmonic " << j + 1;
    }
    std::filesystem::remove(presets());
  }
}

TEST_F(Analyse, SoxWaveformsComeBackAsTheirFourierSeries) {
  const auto square = [](int n) { return n % 2 ? 1.0 / n : 0.0; };
  const auto sawtooth = [](int n) { return 1.0 / n; };
  const auto triangle = [](int n) { return n % 2 ? 1.0 / (n * n) : 0.0; };
  struct Case {
    std::string wave;
    int rate, freq;
    double (*series)(int);
    std::vector<std::string> effects;
  } cases[] = {
      {"square", 44100, 220, +square, {}},
      {"square", 48000, 523, +square, {}},
      {"sawtooth", 44100, 220, +sawtooth, {}},
      {"sawtooth", 22050, 98, +sawtooth, {}},
      {"triangle", 44100, 220, +triangle, {}},
      {"triangle", 48000, 1000, +triangle, {}},
      // Plucked: a sharp start and a long fall, which leaves the weights as they are.
      {"sawtooth", 44100, 330, +sawtooth, {"fade", "l", "0.005", "3", "2.99"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wave + " " + std::to_string(c.freq) + " Hz at " + std::to_string(c.rate) + "/s");
    std::vector<std::string> args = {"-r",   std::to_string(c.rate), "-b", "16", "made.wav", "synth", "3",
                                     c.wave, std::to_string(c.freq)};
    args.insert(args.end(), c.effects.begin(), c.effects.end());
    sox(args);
    const RunResult run = analyse({"--analyse", "made.wav", "-c", "13"});
    ASSERT_EQ(run.status, 0) << run.err;
    int freq = 0;
    const std::vector<double> back = saved("made", &freq);
    EXPECT_EQ(freq, c.freq);
    ASSERT_EQ(back.size(), 13u);
    for (int n = 1; n <= 13; ++n) EXPECT_NEAR(back[n - 1], c.series(n), 0.005) << "harmonic " << n;
    std::filesystem::remove(presets());
  }
}

// A tone just as long as the shortest stretch, or a little longer, is
// analysed whole: the pitch frames reach its end.
TEST_F(Analyse, TonesFromTheShortestLengthOnAreAnalysed) {
  for (const std::string seconds : {"0.25", "0.26", "0.27", "0.29"}) {
    SCOPED_TRACE(seconds);
    sox({"-r", "44100", "-b", "16", "short.wav", "synth", seconds, "sawtooth", "220"});
    const RunResult run = analyse({"--analyse", "short.wav", "-c", "6"});
    ASSERT_EQ(run.status, 0) << run.err;
    int freq = 0;
    const std::vector<double> back = saved("short", &freq);
    EXPECT_EQ(freq, 220);
    ASSERT_EQ(back.size(), 6u);
    for (int n = 1; n <= 6; ++n) EXPECT_NEAR(back[n - 1], 1.0 / n, 0.005) << "harmonic " << n;
    std::filesystem::remove(presets());
  }
}

// Below the pitch search's 40 Hz a given fundamental is measured: A0, on a
// stretch as short as the shortest analysed.
TEST_F(Analyse, AGivenLowFundamentalIsMeasured) {
  sox({"-r", "8000", "-b", "16", "a0.wav", "synth", "0.25", "sawtooth", "27.5"});
  const RunResult run = analyse({"--analyse", "a0.wav", "--fundamental", "27.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  int hundredths = 0;
  const std::vector<double> back = saved("a0", nullptr, &hundredths);
  // Kept to the hundredth, and named.
  EXPECT_EQ(hundredths, 2750);
  EXPECT_NE(run.out.find(" at 8000/s, A0 +0.0c\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\na0 sine 27.50 1.0000 "), std::string::npos) << run.out;
  ASSERT_EQ(back.size(), 13u);
  for (int n = 1; n <= 13; ++n) EXPECT_NEAR(back[n - 1], 1.0 / n, 0.005) << "harmonic " << n;
}

// sox's own pluck has no series to compare with; its pitch is still found.
TEST_F(Analyse, SoxPluckIsFoundAtItsPitch) {
  sox({"-r", "44100", "pluck.wav", "synth", "3", "pluck", "196"});
  const RunResult run = analyse({"--analyse", "pluck.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  int hundredths = 0;
  const std::vector<double> back = saved("pluck", nullptr, &hundredths);
  EXPECT_NEAR(hundredths, 19600, 50);
  ASSERT_EQ(back.size(), 13u);
}

TEST_F(Analyse, EachRefusalSaysWhyAndLeavesThePresetsFileAlone) {
  sox({"-r", "22050", "-b", "16", "tone.wav", "synth", "1", "sine", "440"});
  sox({"-r", "22050", "-b", "16", "silence.wav", "trim", "0", "1"});
  sox({"-r", "22050", "-b", "16", "noise.wav", "synth", "1", "whitenoise"});
  sox({"-r", "22050", "-b", "16", "short.wav", "synth", "0.2", "sine", "440"});
  sox({"-r", "22050", "-b", "16", "tone.flac", "synth", "1", "sine", "440"});
  write_file(dir_.file("text.wav"), "not a sound at all\n");
  write_file(dir_.file("empty.wav"), "");
  const std::string tone = read_file(dir_.file("tone.wav"));
  write_file(dir_.file("cut.wav"), tone.substr(0, tone.size() / 3));
  const std::string flac = read_file(dir_.file("tone.flac"));
  write_file(dir_.file("cut.flac"), flac.substr(0, flac.size() / 2));
  const std::string before = "# mine\nkept sine 440 1.0000 0.5000\n";

  const std::string invalid = "[toneloom] Invalid argument : ";
  const std::string play_pitch =
      "--pitch, --sweep and --steps do not go with --analyse; --fundamental gives the pitch to look for.";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
  } cases[] = {
      {{"--analyse", "text.wav"}, invalid + "text.wav is not a sound file libsndfile reads (", 22},
      {{"--analyse", "empty.wav"}, invalid + "empty.wav is empty.", 22},
      {{"--analyse", "cut.wav"}, invalid + "cut.wav is truncated or damaged: ", 22},
      {{"--analyse", "cut.flac"}, invalid + "cut.flac is truncated or damaged: ", 22},
      {{"--analyse", "silence.wav"}, invalid + "silence.wav is silent.", 22},
      {{"--analyse", "noise.wav"},
       invalid + "No fundamental found in noise.wav: no steady tone of 0.250 s or more.",
       22},
      {{"--analyse", "short.wav"},
       invalid + "short.wav has 0.200 s of sound from 0.000 s, shorter than the 0.250 s needed.",
       22},
      {{"--analyse", "tone.wav", "--from", "0.9"},
       invalid + "tone.wav has 0.100 s of sound from 0.900 s, shorter than the 0.250 s needed.",
       22},
      {{"--analyse", "tone.wav", "--from", "5"}, invalid + "--from 5.000 s is past the end of tone.wav (1.000 s).", 22},
      {{"--analyse", "missing.wav"}, "[toneloom] No such file or directory : cannot open missing.wav.", 2},
      {{"--analyse", "tone.wav", "--name", "two words"}, invalid + "Preset name 'two words': a name is plain text", 22},
      {{"--analyse", "tone.wav", "--name", "#hash"}, invalid + "Preset name '#hash': a name cannot begin with #.", 22},
      {{"--analyse", "tone.wav", "--name", std::string(33, 'n')}, invalid + "Preset name 'nnn", 22},
      {{"--analyse", "tone.wav", "--name", "kept"},
       "[toneloom] File exists : A preset named 'kept' is in " + presets() + " already; give another with --name.",
       17},
      // The count is bounded before any line of that many amplitudes is made.
      {{"-c", "1001", "--analyse", "tone.wav"}, invalid + "1001 harmonics: at most 1000 are measured.", 22},
      {{"-c", "500000", "--analyse", "tone.wav"}, invalid + "500000 harmonics: at most 1000 are measured.", 22},
      // Beyond what any harmonic count may be, the general bound speaks first.
      {{"-c", "100000000", "--analyse", "tone.wav"}, invalid + "Must have at most 500000 harmonics (channels).", 22},
      {{"-c", "2000000000", "--analyse", "tone.wav"}, invalid + "Must have at most 500000 harmonics (channels).", 22},
      {{"--analyse", "tone.wav", "--from", "-1"}, invalid + "--from takes a number, 0 or more, not '-1'.", 22},
      {{"--analyse", "tone.wav", "--length", "0.1"}, invalid + "--length must be at least 0.250 s.", 22},
      // Numbers past what a count of samples holds are refused, not cast.
      {{"--analyse", "tone.wav", "--length", "1e20"}, invalid + "--length must be at most 86400 s, not '1e20'.", 22},
      {{"--analyse", "tone.wav", "--from", "1e300"}, invalid + "--from must be at most 86400 s, not '1e300'.", 22},
      {{"--analyse", "tone.wav", "--fundamental", "1e9"},
       invalid + "--fundamental must be at most 384000 Hz, not '1e9'.",
       22},
      {{"--analyse", "tone.wav", "--fundamental", "12000"},
       invalid + "--fundamental is at or above half the rate of tone.wav.",
       22},
      // A fundamental saved as 0 Hz, or one whose period the stretch does
      // not hold once: the fit cannot tell its harmonics apart.
      {{"--analyse", "tone.wav", "--fundamental", "0.3"},
       invalid + "--fundamental 0.3 Hz would be saved as 0 Hz; give 0.5 Hz or more.",
       22},
      {{"--analyse", "tone.wav", "--fundamental", "1e-300"},
       invalid + "--fundamental 1e-300 Hz would be saved as 0 Hz; give 0.5 Hz or more.",
       22},
      {{"--analyse", "tone.wav", "--fundamental", "3", "--length", "0.25"},
       invalid + "--fundamental 3 Hz is too low for the 0.250 s of tone.wav analysed, which must hold a whole period "
                 "(4 Hz or more).",
       22},
      {{"--analyse", "tone.wav", "--fundamental", "0.6"},
       invalid + "--fundamental 0.6 Hz is too low for the 1.000 s of tone.wav analysed, which must hold a whole period "
                 "(1 Hz or more).",
       22},
      {{"--analyse", "tone.wav", "sine"}, invalid + "--analyse takes no waveform or frequency.", 22},
      {{"--pitch", "A4", "--analyse", "tone.wav"}, invalid + play_pitch, 22},
      {{"--analyse", "tone.wav", "--sweep", "20,200,3"}, invalid + play_pitch, 22},
      {{"--analyse", "tone.wav", "--steps", "tune.steps"}, invalid + play_pitch, 22},
      {{"--analyse"}, invalid + "--analyse needs a sound file.", 22},
      {{"--name", "x"}, invalid + "--name, --from, --length and --fundamental go with --analyse.", 22},
      // The specified options read their values as before: -c takes the next word.
      {{"-c", "--analyse", "tone.wav"}, invalid + "Must have 2 or more harmonics (channels).", 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    write_file(presets(), before);
    const RunResult run = analyse(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(read_file(presets()), before);
    EXPECT_FALSE(std::filesystem::exists(presets() + ".lock"));
  }
}

#ifdef SONIKIT_ANALYSE
// A floating-point file at the integer scale (a peak of 32767) is a sine,
// not the square wave that clipping it would make.
TEST_F(Analyse, FloatFilesAboveFullScaleAreScaledNotClipped) {
  constexpr int kRate = 22050;
  std::vector<float> samples(kRate);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(32767 * std::sin(2 * M_PI * 441 * static_cast<double>(i) / kRate));
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(dir_.file("loud.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(sf_writef_float(file, samples.data(), kRate), kRate);
  sf_close(file);

  const RunResult run = analyse({"--analyse", "loud.wav", "-c", "5"});
  ASSERT_EQ(run.status, 0) << run.err;
  int freq = 0;
  const std::vector<double> back = saved("loud", &freq);
  EXPECT_EQ(freq, 441);
  EXPECT_EQ(back, (std::vector<double>{1, 0, 0, 0, 0}));
}

// The reader's bounds are compared, not cast: a length or a bound far past
// the file reads the whole file.
TEST_F(Analyse, TheReaderTakesAnyLengthAndTellsAnyStart) {
  sox({"-r", "8000", "-b", "16", "tone.wav", "synth", "0.5", "sine", "440"});
  for (const double length : {0.0, 1e20, 1e300}) {
    SoundPart part;
    part.length = length;
    part.max_frames = SIZE_MAX;
    Recording sound;
    Refusal why;
    ASSERT_TRUE(read_sound(dir_.file("tone.wav"), part, sound, why)) << why.message;
    EXPECT_EQ(sound.samples.size(), 4000u) << length;
  }
  // A start past the end is told in seconds, whole, with its unit.
  for (const auto& [from, told] : {std::pair{86400.0, "86400.000 s"}, {1e300, "1e+300 s"}, {1.5e9, "1.5e+09 s"}}) {
    SoundPart part;
    part.from = from;
    Recording sound;
    Refusal why;
    EXPECT_FALSE(read_sound(dir_.file("tone.wav"), part, sound, why));
    EXPECT_EQ(why.message, "--from " + std::string(told) + " is past the end of " + dir_.file("tone.wav") + " (0.500 s)");
  }
}
#endif

TEST_F(Analyse, TheLineIsPrintedAndAddedToTheFile) {
  sox({"-r", "44100", "-b", "16", "my voice.wav", "synth", "2", "sawtooth", "220"});
  write_file(presets(), "# mine\nkept sine 440 1.0000 0.5000");  // no line feed at the end
  // -C with a word that begins with "-" is ignored, as ever; -c sets the count.
  const RunResult run = analyse({"-C", "--analyse", "my voice.wav", "-c", "4", "-s", "8000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t at = run.out.find("\nmy_voice sine 220 ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at + 1, run.out.find('\n', at + 1) - at);
  EXPECT_EQ(read_file(presets()), "# mine\nkept sine 440 1.0000 0.5000\n" + line);
  const std::vector<double> back = saved("my_voice");
  ASSERT_EQ(back.size(), 4u);
  for (int n = 1; n <= 4; ++n) EXPECT_NEAR(back[n - 1], 1.0 / n, 0.0002) << "harmonic " << n;
  EXPECT_EQ(run.out.find("my voice.wav: fundamental 220.00 Hz, from 0.000 s for "), 0u) << run.out;
  EXPECT_NE(run.out.find("\nharmonic   frequency   amplitude      dB\n       1      220 Hz      1.0000     0.0\n"
                         "       2      440 Hz      0.5000    -6.0\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nSaved my_voice in " + presets() + "\n"), std::string::npos) << run.out;

  // Harmonics at or above half the playing rate (8000/s) are kept and told
  // as skipped; those the file cannot hold are 0 and told as not measured.
  sox({"-r", "11025", "-b", "16", "high.wav", "synth", "2", "sawtooth", "1100"});
  const RunResult high = analyse({"--analyse", "high.wav", "-c", "6", "-s", "8000"});
  ASSERT_EQ(high.status, 0) << high.err;
  const std::vector<std::string> rows = split_lines(high.out);
  ASSERT_EQ(rows.size(), 10u) << high.out;
  EXPECT_EQ(rows[4], "       3     3300 Hz      0.3333    -9.5") << high.out;
  EXPECT_EQ(rows[5].substr(0, 30), "       4     4400 Hz      0.25");
  EXPECT_EQ(rows[5].substr(40), "  skipped: at or above rate/2");
  EXPECT_EQ(rows[7], "       6     6600 Hz           -       -  not measured: at or near half the file's rate");
  // A sawtooth's even harmonics are the other way up: phase 180.
  EXPECT_EQ(rows[8].substr(0, 39), "high sine 1100 1.0000 0.5000@180 0.3333");
  EXPECT_EQ(rows[8].substr(rows[8].size() - 7), " 0.0000");
}

// As many harmonics as the analysis measures make a line the presets file
// reads back.
TEST_F(Analyse, TheMostHarmonicsMakeALineThatReadsBack) {
  sox({"-r", "22050", "-b", "16", "saw.wav", "synth", "1", "sawtooth", "441"});
  const RunResult run = analyse({"--analyse", "saw.wav", "-c", "1000"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<double> back = saved("saw");
  ASSERT_EQ(back.size(), 1000u);
  for (int n = 1; n <= 20; ++n) EXPECT_NEAR(back[n - 1], 1.0 / n, 0.005) << "harmonic " << n;
  EXPECT_EQ(back[999], 0);
}

// The preset added is one the form starts on and plays, sample for sample
// the mix of the weights saved.
TEST_F(Analyse, TheAddedPresetPlays) {
  sox({"-r", "44100", "-b", "16", "saw.wav", "synth", "2", "sawtooth", "220"});
  const RunResult run = analyse({"--analyse", "saw.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<int> levels, phases;
  for (double weight : saved("saw", nullptr, nullptr, &phases))
    levels.push_back(static_cast<int>(std::lround(weight * 10000)));
  ASSERT_EQ(levels.size(), 13u);
  ASSERT_EQ(phases.size(), 13u);
  for (size_t j = 0; j < phases.size(); ++j) EXPECT_EQ(phases[j], j % 2 ? 180 : 0) << "harmonic " << j + 1;

  write_file(dir_.file(".sonikit.conf"), "toneloom:preset saw\n");
  harness::Terminal term(toneloom_on_emulator(dir_.path(), {}, {}),
                         harness::TermOptions{.env = {"HOME=" + dir_.path(), "ESCDELAY=25"}, .cwd = dir_.path()});
  ASSERT_TRUE(term.settle());
  EXPECT_TRUE(term.wait_until([&] { return read_wav(dir_.file("capture.wav")).data.size() >= 20 * 2048; }, 20s));
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
  const Expected expected(22050, 16, waveform_index("sine"), 220, levels, 1024, 1, phases);
  const std::vector<int> steps = match_steps(read_wav(dir_.file("capture.wav")).data, expected, {levels});
  ASSERT_GE(steps.size(), 20u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " is not the preset's";
}

}  // namespace
