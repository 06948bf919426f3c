// SPDX-License-Identifier: BSD-2-Clause
// toneloom on the emulated device at a fundamental with hundredths of a
// hertz: the frequency a capture holds, fitted over ten seconds; how the form
// shows the pitch; the semitone and cent keys heard from the next fragment,
// every harmonic going on from its phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pitchmix.h"
#include "play_terminal.h"
#include "sound_capture.h"
#include "term_harness.h"
#include "tuning.h"

using namespace std::chrono_literals;

namespace {

class AtAPitch : public ::testing::Test {
 protected:
  std::unique_ptr<harness::Terminal> start(const std::vector<std::string>& args) {
    return start_playing(dir_.path(), args);
  }
  Wav capture() const { return read_wav(dir_.file("capture.wav")); }
  bool wait_bytes(harness::Terminal& term, size_t bytes) {
    return term.wait_until([&] { return capture().data.size() >= bytes; }, 60s);
  }
  void quit(harness::Terminal& term) {
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
  }
  TempDir dir_;
};

std::vector<double> samples_of(const Wav& wav, size_t count) {
  std::vector<double> x(count);
  for (size_t i = 0; i < count; ++i) x[i] = static_cast<int16_t>(le(wav.data, 2 * i, 2));
  return x;
}

// The least-squares sine a cos(wt) + b sin(wt) + c at frequency hz: the sum
// of the squares it leaves, and the tone's power.
struct SineFit {
  double residual = 0;
  double tone = 0;
};

SineFit fit_at(const std::vector<double>& x, int rate, double hz) {
  double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, xc = 0, xs = 0, x1 = 0, xx = 0;
  const double n = static_cast<double>(x.size());
  const double w = 2 * M_PI * hz / rate;
  for (size_t i = 0; i < x.size(); ++i) {
    const double c = std::cos(w * static_cast<double>(i)), s = std::sin(w * static_cast<double>(i));
    cc += c * c, ss += s * s, cs += c * s, c1 += c, s1 += s;
    xc += x[i] * c, xs += x[i] * s, x1 += x[i], xx += x[i] * x[i];
  }
  // The normal equations, 3 x 3, by Cramer's rule.
  const double m[3][3] = {{cc, cs, c1}, {cs, ss, s1}, {c1, s1, n}};
  const double r[3] = {xc, xs, x1};
  const auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    coef[k] = det(mk) / d;
  }
  const double explained = coef[0] * xc + coef[1] * xs + coef[2] * x1;
  return {xx - explained, (coef[0] * coef[0] + coef[1] * coef[1]) / 2 * n};
}

// The frequency of the sine that fits x best, within 0.02 Hz of near.
double fitted_hertz(const std::vector<double>& x, int rate, double near) {
  double lo = near - 0.02, hi = near + 0.02;
  const double golden = (std::sqrt(5.0) - 1) / 2;
  double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
  double fa = fit_at(x, rate, a).residual, fb = fit_at(x, rate, b).residual;
  while (hi - lo > 1e-6) {
    if (fa < fb) {
      hi = b, b = a, fb = fa;
      a = hi - golden * (hi - lo);
      fa = fit_at(x, rate, a).residual;
    } else {
      lo = a, a = b, fa = fb;
      b = lo + golden * (hi - lo);
      fb = fit_at(x, rate, b).residual;
    }
  }
  return (lo + hi) / 2;
}

TEST_F(AtAPitch, TenSecondsHoldTheAskedFrequency) {
  constexpr int kRate = 48000;
  const struct {
    const char* pitch;
    double hz;
  } cases[] = {{"440", 440}, {"466.16", 466.16}, {"82.41", 82.41}, {"27.5", 27.5}, {"10000.01", 10000.01}};
  double whole_db = 0;  // the residual at 440 Hz, from the cache
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    // Two fragments a second: long ones, so that ten seconds come quickly.
    auto term = start({"-s", "48000", "-BPS", "2", "--pitch", c.pitch, "sine"});
    ASSERT_TRUE(wait_bytes(*term, 2 * kRate * 10));
    quit(*term);
    const Wav wav = capture();
    ASSERT_EQ(wav.rate, kRate);
    ASSERT_EQ(wav.bits, 16);
    const std::vector<double> x = samples_of(wav, 10 * kRate);
    const double hz = fitted_hertz(x, kRate, c.hz);
    EXPECT_NEAR(hz, c.hz, 0.0005);
    // What is left beside the sine, below the tone. The base table's own
    // rounding (its single-precision phase) leaves about -59 dB at any
    // pitch: the stepping between its entries must add nothing to that.
    const SineFit fit = fit_at(x, kRate, hz);
    const double db = 10 * std::log10(fit.residual / fit.tone);
    std::printf("%s Hz: fitted %.6f Hz, residual %.1f dB\n", c.pitch, hz, db);
    if (c.hz == 440)
      whole_db = db;
    else
      EXPECT_LT(db, whole_db + 0.5);
  }
}

// --pitch, then the positional frequency, then the pitch key, then a
// starting preset's frequency; notes are named against the a4 key.
TEST_F(AtAPitch, TheFundamentalComesFromTheFirstThatGivesIt) {
  const struct {
    std::string conf;
    std::vector<std::string> args;
    const char* shown;  // row 9, columns 20 to 28
    const char* note;   // row 9, columns 50 to 61
  } cases[] = {
      {"", {}, "   440 Hz", "A4 +0.0c    "},
      {"pitch 466.16\n", {}, "   466.16", "A#4 +0.0c   "},
      {"pitch 466.16\n", {"sine", "220"}, "   220 Hz", "A3 +0.0c    "},
      {"pitch 466.16\n", {"--pitch", "27.5", "sine", "220"}, "    27.50", "A0 +0.0c    "},
      {"preset low\n", {}, "    82.41", "E2 +0.1c    "},
      {"preset low\ntoneloom:pitch E2-3.5c\n", {}, "    82.24", "E2 -3.5c    "},
      {"preset low\n", {"sine", "100"}, "   100 Hz", "G2 +35.0c   "},
      {"a4 432\n", {"--pitch", "A4"}, "   432 Hz", "A4 +0.0c    "},
      {"a4 415\npitch A#4\n", {}, "   439.68", "A#4 +0.0c   "},
  };
  write_file(dir_.file(".sonikit.presets"), "low sine 82.41 1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf + (c.args.empty() ? "" : c.args.front()));
    write_file(dir_.file(".sonikit.conf"), c.conf);
    auto term = start(c.args);
    EXPECT_EQ(term->row_text(9).substr(20, 9), c.shown);
    EXPECT_EQ(term->row_text(9).substr(50, 12), c.note);
    quit(*term);
  }
}

// The capture is the mix at each pitch in turn, fragment by fragment, the
// phases carried from one to the next: a key is heard from the fragment
// after it, and a fragment is all of one pitch.
TEST_F(AtAPitch, SemitoneAndCentKeysAreHeardFromTheNextFragment) {
  constexpr unsigned kRate = 22050;
  constexpr int kFrames = 1024;
  constexpr int kHarmonics = 13;
  auto term = start({"--pitch", "A#4", "sine"});
  // The fundamental as set: the hundredths beside the field, the note right
  // of harmonic 1's amplitude.
  EXPECT_EQ(term->row_text(9).substr(20, 9), "   466.16");
  EXPECT_EQ(term->row_text(9).substr(50, 12), "A#4 +0.0c   ");
  std::vector<int> pitches = {46616};
  const size_t bytes = kFrames * 2;
  ASSERT_TRUE(wait_bytes(*term, 4 * bytes));
  const struct {
    const char* key;
    int cents;
    const char* shown;
    const char* note;
  } keys[] = {{">", 100, "   493.88", "B4 +0.0c    "},
              {".", 1, "   494.17", "B4 +1.0c    "},
              {"<", -100, "   466.43", "A#4 +1.0c   "},
              {",", -1, "   466.16", "A#4 +0.0c   "}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    const size_t before = capture().data.size();
    term->send_text(k.key);
    ASSERT_TRUE(term->settle());
    pitches.push_back(shift_pitch(pitches.back(), k.cents, kPitchLowest, kRate * 50));
    EXPECT_EQ(term->row_text(9).substr(20, 9), k.shown);
    EXPECT_EQ(term->row_text(9).substr(50, 12), k.note);
    ASSERT_TRUE(wait_bytes(*term, before + 4 * bytes));
  }
  // Editing the frequency field sets whole hertz: the hundredths go, and
  // the heading's "Hz" is back.
  term->send_text("+");
  ASSERT_TRUE(term->settle());
  EXPECT_EQ(term->row_text(9).substr(20, 9), "   467 Hz");
  EXPECT_EQ(term->row_text(9).substr(50, 12), (describe_pitch(46700, kA4Default) + "   ").substr(0, 12));
  quit(*term);

  const char** names = nullptr;
  unsigned char** tables = nullptr;
  ASSERT_EQ(genAllWaveforms(&names, &tables, 1, kRate, 16), 0);
  const auto* table = reinterpret_cast<const int16_t*>(tables[waveform_index("sine")]);
  std::vector<int> levels(kHarmonics, 0);
  levels[0] = 10000;
  const std::string data = capture().data;
  std::vector<uint32_t> off(kHarmonics, 0);
  std::vector<uint8_t> frac(kHarmonics, 0);
  size_t step = 0;
  std::vector<size_t> heard;
  for (size_t at = 0; at + bytes <= data.size(); at += bytes) {
    bool matched = false;
    for (size_t s = step; s < pitches.size() && !matched; ++s) {
      std::vector<uint32_t> o = off;
      std::vector<uint8_t> f = frac;
      std::vector<int16_t> mono(kFrames, 0);
      mix_fraction_formula(mono.data(), kFrames, table, 0, kRate, pitches[s], levels.data(), kHarmonics, o.data(),
                           f.data());
      if (std::string(reinterpret_cast<const char*>(mono.data()), bytes) != data.substr(at, bytes)) continue;
      matched = true;
      step = s;
      off = o;
      frac = f;
    }
    // The typed whole hertz ends the walk.
    if (!matched) break;
    heard.push_back(step);
  }
  for (int i = 0; tables[i]; ++i) std::free(tables[i]);
  std::free(tables);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), 0u);
  EXPECT_EQ(heard.back(), pitches.size() - 1) << "fragment " << heard.size() << " is none of the pitches";
  // Every pitch was heard, in the order the keys set them.
  for (size_t s = 0; s < pitches.size(); ++s)
    EXPECT_GE(std::count(heard.begin(), heard.end(), s), 1) << "pitch " << pitches[s];
}

// While the name prompt is open the pitch keys are characters of the name,
// and the preset keeps the hundredths.
TEST_F(AtAPitch, PitchKeysAreTypedIntoTheNameAndTheHundredthsSaved) {
  auto term = start({"--pitch", "466.16", "sine"});
  for (const char* keys : {"W", "a<b,c.d>", "\r"}) {
    term->send_text(keys);
    ASSERT_TRUE(term->settle());
  }
  EXPECT_EQ(term->row_text(9).substr(20, 9), "   466.16");
  quit(*term);
  const std::string saved = read_file(dir_.file(".sonikit.presets"));
  EXPECT_EQ(saved.substr(0, std::min(saved.size(), size_t{31})), "a<b,c.d> sine 466.16 1.0000 0.0") << saved;
}

}  // namespace
