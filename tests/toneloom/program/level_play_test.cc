// SPDX-License-Identifier: BSD-2-Clause
// toneloom on the emulated device at a level: the capture is the mix with
// the reference gain, sample for sample, at 16 and 8 bits; the level keys
// and mute change it from the next fragment, phases going on; and the
// panel's meter reads what the capture holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "play_terminal.h"
#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 1024;  // 22050 samples/s at 15 fragments a second

// The reference gain: the nearest integer to sample x 10^(tenths / 200),
// ties to even, on the 16-bit value or on the byte less 128. At whole
// decades the gain is taken as 1 / 10^k, exactly, so that products exactly
// half-way go to the even integer (1500 at -60 dB gives 2, 2500 gives 2).
std::string with_level(const std::string& fragment, int bits, int tenths, bool muted) {
  const long double gain = muted            ? 0.0L
                           : tenths % 200 == 0 ? 1.0L / std::pow(10.0L, -tenths / 200)
                                               : std::exp(std::log(10.0L) * tenths / 200.0L);
  std::string out = fragment;
  if (bits == 16) {
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      const auto sample = static_cast<int16_t>(le(out, i, 2));
      const auto scaled = static_cast<uint16_t>(static_cast<int16_t>(std::nearbyintl(sample * gain)));
      out[i] = static_cast<char>(scaled & 0xff);
      out[i + 1] = static_cast<char>(scaled >> 8);
    }
  } else {
    for (char& byte : out)
      byte = static_cast<char>(std::nearbyintl((static_cast<unsigned char>(byte) - 128) * gain) + 128);
  }
  return out;
}

struct Setting {
  int tenths;
  bool muted;
};

constexpr int kGlide = 22050 * 5 / 1000;  // samples a new level takes to glide in

int sample_at(const std::string& data, size_t i, int bits) {
  return bits == 16 ? static_cast<int16_t>(le(data, 2 * i, 2)) : static_cast<unsigned char>(data[i]) - 128;
}

// Walks the capture through settings of the level over one mix: the index
// of the setting each fragment matched, -1 at the first that matches none.
// The first fragment of a new setting may begin with the glide to it: there
// each sample lies between the old setting's and the new one's.
std::vector<int> match_levels(const std::string& capture, const Expected& expected, int bits,
                              const std::vector<Setting>& steps) {
  const size_t bytes = expected.bytes();
  const size_t head = static_cast<size_t>(kGlide * bits / 8);
  std::vector<int> matched;
  size_t step = 0;
  for (size_t at = 0, k = 0; at + bytes <= capture.size(); at += bytes, ++k) {
    const std::string got = capture.substr(at, bytes);
    const auto with = [&](size_t s) {
      return with_level(expected.fragment(static_cast<long>(k)), bits, steps[s].tenths, steps[s].muted);
    };
    const auto glides_in = [&](size_t s) {
      const std::string from = with(step), to = with(s);
      if (got.substr(head) != to.substr(head)) return false;
      for (size_t i = 0; i < static_cast<size_t>(kGlide); ++i) {
        const int a = sample_at(from, i, bits), b = sample_at(to, i, bits), g = sample_at(got, i, bits);
        if (g < std::min(a, b) - 1 || g > std::max(a, b) + 1) return false;
      }
      return true;
    };
    size_t s = step;
    while (s < steps.size() && with(s) != got && !(s > step && glides_in(s))) ++s;
    if (s == steps.size()) {
      matched.push_back(-1);
      return matched;
    }
    step = s;
    matched.push_back(static_cast<int>(s));
  }
  return matched;
}

class AtALevel : public ::testing::Test {
 protected:
  std::unique_ptr<harness::Terminal> start(const std::string& conf, const std::vector<std::string>& args,
                                           int rows = 24, int cols = 80) {
    write_file(dir_.file(".sonikit.conf"), conf);
    return start_playing(dir_.path(), args, rows, cols);
  }
  Wav capture() const { return read_wav(dir_.file("capture.wav")); }
  bool wait_fragments(harness::Terminal& term, size_t more, size_t bytes) {
    const size_t target = capture().data.size() + more * bytes;
    return term.wait_until([&] { return capture().data.size() >= target; }, 10s);
  }
  void quit(harness::Terminal& term) {
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
  }
  static std::string level_cells(harness::Terminal& term) { return term.row_text(5).substr(63, 15); }
  TempDir dir_;
};

double rms_dbfs(const std::string& data) {
  double squares = 0;
  const size_t count = data.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    const double sample = static_cast<int16_t>(le(data, 2 * i, 2));
    squares += sample * sample;
  }
  return 20 * std::log10(std::sqrt(squares / static_cast<double>(count)) * std::sqrt(2.0) / 32767);
}

TEST_F(AtALevel, CaptureIsTheMixWithTheReferenceGain) {
  for (const int bits : {16, 8}) {
    for (const char* level : {"0", "-6.0", "-18.0", "-60.0", "-96.0"}) {
      SCOPED_TRACE(std::to_string(bits) + " bits at " + level + " dB");
      auto term = start(std::string("level ") + level + "\n", {"-b", std::to_string(bits)});
      char shown[16];
      std::snprintf(shown, sizeof shown, "Level %6.1f dB", std::atof(level));
      EXPECT_EQ(level_cells(*term), shown);
      const size_t bytes = static_cast<size_t>(kFrames * bits / 8);
      ASSERT_TRUE(wait_fragments(*term, 20, bytes));
      quit(*term);

      const Wav wav = capture();
      ASSERT_EQ(wav.bits, bits);
      ASSERT_EQ(wav.rate, 22050);
      const Expected expected(22050, bits, waveform_index("sine"), 440, amplitudes(), kFrames);
      const int tenths = static_cast<int>(std::lround(std::atof(level) * 10));
      size_t fragments = 0;
      for (size_t at = 0; at + bytes <= wav.data.size(); at += bytes, ++fragments) {
        const std::string mix = expected.fragment(static_cast<long>(fragments));
        // Level 0 is the mix itself, bit for bit.
        const std::string want = tenths == 0 ? mix : with_level(mix, bits, tenths, false);
        ASSERT_EQ(wav.data.substr(at, bytes), want) << "fragment " << fragments;
      }
      EXPECT_GE(fragments, 20u);
      // Down to -60 dB the rounding's noise is far below 0.05 dB of a sine;
      // at -96 dB its peak is half a step and rounding decides what is left.
      if (bits == 16 && tenths >= -600) {
        EXPECT_NEAR(rms_dbfs(wav.data), tenths / 10.0, 0.05);
      }
    }
  }
}

TEST_F(AtALevel, KeysStepTheLevelAndMuteFromTheNextFragmentWithPhasesGoingOn) {
  for (const int bits : {16, 8}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    auto term = start("level -10\n", {"-b", std::to_string(bits)});
    const size_t bytes = static_cast<size_t>(kFrames * bits / 8);
    const struct {
      const char* key;
      const char* shown;
    } keys[] = {{"[", "Level  -11.0 dB"}, {"}", "Level  -10.9 dB"}, {"m", "MUTE   -10.9 dB"},
                {"M", "Level  -10.9 dB"}, {"]", "Level   -9.9 dB"}};
    EXPECT_EQ(level_cells(*term), "Level  -10.0 dB");
    ASSERT_TRUE(wait_fragments(*term, 6, bytes));
    for (const auto& k : keys) {
      term->send_text(k.key);
      ASSERT_TRUE(term->settle());
      EXPECT_EQ(level_cells(*term), k.shown);
      ASSERT_TRUE(wait_fragments(*term, 6, bytes));
    }
    quit(*term);

    const Expected expected(22050, bits, waveform_index("sine"), 440, amplitudes(), kFrames);
    const std::vector<Setting> steps = {{-100, false}, {-110, false}, {-109, false}, {-109, true}, {-109, false},
                                        {-99, false}};
    const std::vector<int> matched = match_levels(capture().data, expected, bits, steps);
    ASSERT_GE(matched.size(), 36u);
    EXPECT_EQ(matched.front(), 0);
    EXPECT_EQ(matched.back(), 5) << "fragment " << matched.size() - 1 << " matches none of the settings";
    // Every setting was played, muted ones as silence, in whole fragments.
    EXPECT_EQ(std::set<int>(matched.begin(), matched.end()), (std::set<int>{0, 1, 2, 3, 4, 5}));
  }
}

// A full-scale 1000 Hz sine through steps of the level, mutes and unmutes:
// no sample-to-sample step is larger than the steady sine's own, so none of
// them clicks.
TEST_F(AtALevel, LevelStepsAndMuteGlideWithoutAStepLargerThanTheSine) {
  auto term = start("", {"sine", "1000"});
  const size_t bytes = 2 * kFrames;
  ASSERT_TRUE(wait_fragments(*term, 6, bytes));
  for (const char* keys : {"[", "[[[[[[[[[[", "m", "M", "]]]]]]]]]]]", "m", "M", "{", "m", "}", "M"}) {
    term->send_text(keys);
    ASSERT_TRUE(term->settle());
    ASSERT_TRUE(wait_fragments(*term, 3, bytes));
  }
  quit(*term);

  const std::string data = capture().data;
  const size_t samples = data.size() / 2, steady = 6 * kFrames;
  ASSERT_GT(samples, 30 * static_cast<size_t>(kFrames));
  const auto largest_step = [&](size_t from, size_t to) {
    int largest = 0;
    for (size_t i = from + 1; i < to; ++i) largest = std::max(largest, std::abs(sample_at(data, i, 16) - sample_at(data, i - 1, 16)));
    return largest;
  };
  const int sine = largest_step(0, steady), through = largest_step(steady, samples);
  std::printf("largest step: steady sine %d, through the level keys %d\n", sine, through);
  EXPECT_GT(sine, 9000);  // 2 x 32767 x sin(pi x 1000 / 22050) is 9298
  EXPECT_LE(through, sine);
}

TEST_F(AtALevel, KeysStopAtTheEndsOfTheRangeAndLeaveNumberFieldsAlone) {
  auto term = start("level -95.5\n", {});
  // The frequency field is current: '-' and '+' stay its own keys.
  term->send_text("[[{");
  ASSERT_TRUE(term->settle());
  EXPECT_EQ(level_cells(*term), "Level  -96.0 dB");
  term->send_text("-");
  ASSERT_TRUE(term->settle());
  EXPECT_EQ(term->row_text(9).substr(20, 6), "   439");
  EXPECT_EQ(level_cells(*term), "Level  -96.0 dB");
  for (int i = 0; i < 100; ++i) term->send_text("]");
  ASSERT_TRUE(term->settle());
  EXPECT_EQ(level_cells(*term), "Level    0.0 dB");
  quit(*term);
}

// The meter's figures read off the panel at 132x40 against the peak and RMS
// of the captured fragments: the pair shown is the pair of a fragment that
// was played. A sine at -18 dB, a square made of its odd harmonics at -6 dB,
// noise, and silence when muted.
struct Figures {
  std::string peak, rms;
  bool operator<(const Figures& o) const { return peak != o.peak ? peak < o.peak : rms < o.rms; }
};

std::string figure(double db) {
  if (std::isinf(db)) return "-inf";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", db);
  return std::string(text) == "-0.0" ? "0.0" : text;
}

// Peak and RMS of each fragment in the second half of a 16-bit capture
// (well after the keys), computed here.
std::set<Figures> fragment_figures(const std::string& data, size_t bytes) {
  std::set<Figures> out;
  const size_t count = data.size() / bytes;
  for (size_t at = count / 2 * bytes; at + bytes <= data.size(); at += bytes) {
    int peak = 0;
    double squares = 0;
    for (size_t i = at; i < at + bytes; i += 2) {
      const int sample = static_cast<int16_t>(le(data, i, 2));
      peak = std::max(peak, std::abs(sample));
      squares += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(squares / static_cast<double>(bytes / 2));
    out.insert(peak == 0 ? Figures{"-inf", "-inf"}
                         : Figures{figure(20 * std::log10(peak / 32767.0)),
                                   figure(20 * std::log10(rms * std::sqrt(2.0) / 32767))});
  }
  return out;
}

TEST_F(AtALevel, MeterShowsThePeakAndRmsOfAFragmentPlayed) {
  struct Case {
    const char* what;
    std::string conf;
    std::vector<std::string> args;
    std::string keys;
    std::optional<Figures> about;  // the figures to expect, near enough
  } cases[] = {
      {"sine", "level -18\n", {}, "", Figures{"-18.0", "-18.0"}},
      // Tab to harmonic 3's field, 1/3; harmonic 5 at 1/5.
      {"square", "level -6\n", {}, "\t\t\t3333\t\t2000", std::nullopt},
      {"noise", "", {"noise"}, "", std::nullopt},
      {"muted", "", {}, "m", Figures{"-inf", "-inf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto term = start(c.conf, c.args, 40, 132);
    if (!c.keys.empty()) term->send_text(c.keys);
    ASSERT_TRUE(term->settle());
    ASSERT_TRUE(wait_fragments(*term, 10, 2 * kFrames));
    // The meter measures a few times a second: a while after the keys it
    // shows a fragment played after them.
    const auto since = std::chrono::steady_clock::now();
    term->wait_until([&] { return std::chrono::steady_clock::now() - since > 800ms; }, 2s);
    ASSERT_TRUE(term->settle());  // no meter half drawn
    // The meter's rows: "Peak  -18.0" and "RMS   -18.0", then the bars.
    ASSERT_EQ(term->row_text(1).substr(81, 4), "Peak");
    ASSERT_EQ(term->row_text(2).substr(81, 3), "RMS");
    const auto read = [&] {
      const auto field = [&](int row) {
        const std::string text = term->row_text(row).substr(86, 6);
        return text.substr(text.find_first_not_of(' '));
      };
      return Figures{field(1), field(2)};
    };
    const Figures shown = read();
    const std::string screen = term->screen_text();
    quit(*term);
    const std::set<Figures> played = fragment_figures(capture().data, 2 * kFrames);
    EXPECT_EQ(played.count(shown), 1u) << "shown " << shown.peak << " / " << shown.rms << " over "
                                       << played.size() << " different fragments\n" << screen;
    if (c.about) {
      EXPECT_EQ(shown.peak, c.about->peak) << screen;
      EXPECT_EQ(shown.rms, c.about->rms);
    }
  }
}

}  // namespace
