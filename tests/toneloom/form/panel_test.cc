// SPDX-License-Identifier: BSD-2-Clause
#include "panel_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "../fields/curses_screen.h"
#include "panel_reference.h"
#include "output.h"
#include "pitchmix.h"

namespace {

constexpr uint32_t kRate = 22050;

struct MixCase {
  const char* name;
  int freq;
  std::vector<int> levels;
};

// Square waves from their odd harmonics at 1/n, a single sine, silence, a
// short period (two shown) and harmonics that reach half the rate.
const std::vector<MixCase> kMixes = {
    {"square 1 3 5", 440, {10000, 0, 3333, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"square 1 to 9", 220, {10000, 0, 3333, 0, 2000, 0, 1429, 0, 1111, 0, 0, 0, 0}},
    {"single sine", 440, {10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"silence", 440, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"short period", 2000, {10000, 5000, 0, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"above half the rate", 4000, {10000, 10000, 10000, 10000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class PanelTest : public CursesTest {
 protected:
  void SetUp() override {
    CursesTest::SetUp();
    table_ = panel_ref::sine_table(kRate);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override { resizeterm(kRows, kCols); }

  PanelSound sound(const MixCase& m) const {
    return {table_, 16, kRate, m.freq, m.levels.data(), static_cast<int>(m.levels.size())};
  }
  panel_ref::Mix mix(const MixCase& m) const { return {table_, kRate, m.freq, m.levels}; }

  // Cells of stdscr as the reference's letters.
  static std::string letters(int row, int col, int count, const PanelLook& look) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const chtype cell = cell_at(row, col + i);
      const chtype attrs = cell & A_ATTRIBUTES & ~A_ALTCHARSET;
      const char ch = static_cast<char>(cell & A_CHARTEXT);
      if (cell & A_ALTCHARSET)
        out += attrs == look.trace ? ch : (ch == 'q' && attrs == look.axis) ? '=' : '?';
      else
        out += ch == ' ' && attrs == look.bar ? '#' : ch;
    }
    return out;
  }

  // The panel drawn at rect and held against the plain drawing: every plot
  // row and every harmonic row that fits.
  void expect_matches_reference(const MixCase& m, const PanelRect& rect) {
    SCOPED_TRACE(m.name);
    const PanelLook look = panel_look(true);
    Panel panel;
    ASSERT_TRUE(panel.update(sound(m), rect, look, false));
    const PanelLayout layout = panel_layout(rect.rows, rect.cols, static_cast<int>(m.levels.size()));
    const int plot_cols = layout.scope.cols - kScopeAxis;
    const auto plot = panel_ref::scope(mix(m), layout.plot_rows, plot_cols);
    for (int r = 0; r < layout.plot_rows; ++r)
      EXPECT_EQ(letters(rect.top + layout.scope.top + 1 + r, rect.left + layout.scope.left + kScopeAxis, plot_cols, look),
                plot[static_cast<size_t>(r)])
          << "plot row " << r;
    const auto bars = panel_ref::shares(mix(m), layout.bars, layout.spectrum.cols);
    for (int j = 0; j < layout.bars; ++j)
      EXPECT_EQ(letters(rect.top + layout.spectrum.top + 2 + j, rect.left + layout.spectrum.left, layout.spectrum.cols,
                        look),
                bars[static_cast<size_t>(j)])
          << "harmonic " << j + 1;
  }

  const int16_t* table_ = nullptr;
};

TEST_F(PanelTest, BesideTheFormAt132x40MatchesAPlainDrawingOfTheMixersSamples) {
  resizeterm(40, 132);
  const PanelRect rect = panel_place(40, 132, -1);
  for (const MixCase& m : kMixes) {
    werase(stdscr);
    expect_matches_reference(m, rect);
  }
}

TEST_F(PanelTest, InPlaceOfTheHarmonicRowsAt80x24MatchesAPlainDrawingOfTheMixersSamples) {
  const PanelRect rect = panel_place(24, 80, 1);
  for (const MixCase& m : kMixes) {
    werase(stdscr);
    expect_matches_reference(m, rect);
  }
}

// Where each part lands: the tests above take their rows from here.
TEST_F(PanelTest, LayoutStacksBesideTheFormAndSitsSideBySideInTheHarmonicRows) {
  const PanelLayout wide = panel_layout(38, 50, 13);
  EXPECT_EQ(wide.meter, (PanelRect{0, 0, 3, 50}));  // on top, a blank row under it
  EXPECT_EQ(wide.plot_rows, 17);
  EXPECT_EQ(wide.bars, 13);
  EXPECT_EQ(wide.scope, (PanelRect{4, 0, 18, 50}));
  EXPECT_EQ(wide.spectrum, (PanelRect{23, 0, 15, 50}));

  const PanelLayout narrow = panel_layout(11, 79, 13);
  EXPECT_EQ(narrow.plot_rows, 7);  // odd, so that 0 has a middle line
  EXPECT_EQ(narrow.bars, 9);       // as many harmonics as fit
  EXPECT_EQ(narrow.scope, (PanelRect{0, 0, 8, 38}));
  EXPECT_EQ(narrow.meter, (PanelRect{8, 0, 3, 38}));  // under the scope
  EXPECT_EQ(narrow.spectrum, (PanelRect{0, 39, 11, 40}));

  // Too few rows for a plot beside it: no meter.
  EXPECT_TRUE(panel_layout(6, 79, 13).meter.empty());
  EXPECT_TRUE(panel_layout(6, 50, 13).meter.empty());
}

TEST(PanelPlace, BesideTheFormFrom120ColumnsElseOnlyWhenAskedInPlaceOfTheHarmonicRows) {
  struct Case {
    int lines, cols, asked;
    PanelRect want;
  };
  const Case cases[] = {
      {40, 132, -1, {0, 81, 38, 50}},  {40, 132, 1, {0, 81, 38, 50}}, {40, 132, 0, {}},
      {24, 120, -1, {0, 81, 22, 38}},  {24, 119, -1, {}},              {24, 119, 1, {10, 0, 11, 80}},
      {24, 80, -1, {}},                {24, 80, 0, {}},               {24, 80, 1, {10, 0, 11, 79}},
      {17, 80, 1, {}},                 {24, 39, 1, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(panel_place(c.lines, c.cols, c.asked), c.want) << c.lines << "x" << c.cols << " asked " << c.asked;
}

// The partial sums of a square wave overshoot next to each edge (Gibbs):
// the trace is higher there than in the middle of the half period.
TEST_F(PanelTest, SquareFromOddHarmonicsOvershootsNextToEachEdge) {
  resizeterm(40, 132);
  const MixCase square = kMixes[1];
  const PanelRect rect = panel_place(40, 132, -1);
  const PanelLook look = panel_look(true);
  Panel panel;
  ASSERT_TRUE(panel.update(sound(square), rect, look, false));
  const PanelLayout layout = panel_layout(rect.rows, rect.cols, 13);
  const int width = layout.scope.cols - kScopeAxis;
  // The highest scan line of each column's trace.
  std::vector<int> height(static_cast<size_t>(width), 1000);
  for (int r = layout.plot_rows - 1; r >= 0; --r) {
    const std::string row = letters(rect.top + layout.scope.top + 1 + r, rect.left + kScopeAxis, width, look);
    for (int c = 0; c < width; ++c) {
      const auto at = std::string("opqrsx").find(row[static_cast<size_t>(c)]);
      if (at != std::string::npos) height[static_cast<size_t>(c)] = r * 5 + (at == 5 ? 0 : static_cast<int>(at));
    }
  }
  const int top = *std::min_element(height.begin(), height.end());
  const int half = width / 2;  // one period: the plateau is the first half
  int first_peak = -1, last_peak = -1;
  for (int c = 0; c < half; ++c)
    if (height[static_cast<size_t>(c)] == top) (first_peak < 0 ? first_peak : last_peak) = c;
  EXPECT_LT(first_peak, half / 4);
  EXPECT_GT(last_peak, half - half / 4);
  EXPECT_GT(height[static_cast<size_t>(half / 2)], top) << "no dip between the overshoots";
}

// Each harmonic's frequency, its level in the output (its share of full
// scale, after the level) and its phase; the bar on a scale of -60 to 0 dB.
TEST_F(PanelTest, SpectrumShowsHertzDecibelsAfterTheLevelAndPhases) {
  const MixCase square = kMixes[0];
  resizeterm(40, 132);
  const PanelRect rect = panel_place(40, 132, -1);
  const PanelLook look = panel_look(true);
  const PanelLayout layout = panel_layout(rect.rows, rect.cols, 13, 3);
  const int top = rect.top + layout.spectrum.top, left = rect.left + layout.spectrum.left;
  const int cols = layout.spectrum.cols;
  // 1, 1/3 and 1/5 over 1.5333: 65%, 22% and 13% of full scale.
  std::vector<int> phases(13, 0);
  phases[2] = 180;
  phases[4] = 90;
  for (int level : {0, -60}) {
    SCOPED_TRACE(level);
    PanelSound shown = sound(square);
    shown.phases = phases.data();
    shown.level = level;
    werase(stdscr);
    Panel panel;
    ASSERT_TRUE(panel.update(shown, rect, look, false));
    EXPECT_EQ(text_at(top, left, 38), " Spectrum: Hz, dB in the output, phase");
    EXPECT_EQ(text_at(top + 1, left + 3, 27), "frequency     level    deg ");
    const char* rows[2][3] = {
        {"      440 Hz   -3.7 dB   0 ", "     1320 Hz  -13.3 dB 180 ", "     2200 Hz  -17.7 dB  90 "},
        {"      440 Hz   -9.7 dB   0 ", "     1320 Hz  -19.3 dB 180 ", "     2200 Hz  -23.7 dB  90 "}};
    for (int j = 0; j < 3; ++j) EXPECT_EQ(text_at(top + 2 + 2 * j, left + 3, 27), rows[level != 0][j]) << j;
    EXPECT_EQ(text_at(top + 3, left + 3, 27), "      880 Hz   -inf dB   0 ");
    EXPECT_EQ(text_at(top + 2, left + cols - kShareValue, kShareValue), "  65%");
    EXPECT_EQ(text_at(top + 4, left + cols - kShareValue, kShareValue), "  22%");
    // The bar: (dB + 60) / 60 of the cells between the figures and the share.
    const int bar_cols = cols - 3 - kSpectrumText - kShareValue;
    for (int j = 0; j < 3; ++j) {
      const double share = square.levels[static_cast<size_t>(2 * j)] / 15333.0;
      const double at = 20 * std::log10(share) + level / 10.0;
      const int length = static_cast<int>(std::lround(std::clamp((at + 60) / 60, 0.0, 1.0) * bar_cols));
      const std::string bar = letters(top + 2 + 2 * j, left + 3 + kSpectrumText, bar_cols, look);
      const std::string drawn(static_cast<size_t>(length), '#');
      EXPECT_EQ(bar, drawn + std::string(static_cast<size_t>(bar_cols - length), ' '))
          << j;
    }
  }
}

// The spectrum's figures against the spectrum of the samples the mixer
// plays: a sawtooth (its even harmonics at 180 degrees) and a square, two
// periods of 441 Hz at 22050/s, each harmonic measured on its own
// frequency. The levels agree within 0.1 dB, the phases within a degree.
TEST_F(PanelTest, SpectrumAgreesWithTheSpectrumOfThePlayedSamples) {
  const std::vector<int> saw = {10000, 5000, 3333, 2500, 2000, 1667, 1429, 1250, 1111, 1000, 909, 833, 769};
  const std::vector<int> square = {10000, 0, 3333, 0, 2000, 0, 1429, 0, 1111, 0, 909, 0, 769};
  std::vector<int> saw_phases(13, 0), square_phases(13, 0);
  for (size_t j = 1; j < saw_phases.size(); j += 2) saw_phases[j] = 180;
  resizeterm(40, 132);
  const PanelRect rect = panel_place(40, 132, -1);
  for (const auto& [levels, phases] : {std::pair{saw, saw_phases}, std::pair{square, square_phases}}) {
    PanelSound shown{table_, 16, kRate, 441, levels.data(), 13, 0, phases.data()};
    werase(stdscr);
    Panel panel;
    ASSERT_TRUE(panel.update(shown, rect, panel_look(true), false));
    const ScopeTrace trace = scope_trace(shown, 80);
    ASSERT_EQ(trace.samples.size(), 101u);  // two periods and the sample that closes them
    const PanelLayout layout = panel_layout(rect.rows, rect.cols, 13, 13);
    const int top = rect.top + layout.spectrum.top + 2, left = rect.left + layout.spectrum.left + 3;
    for (int j = 1; j <= 13; ++j) {
      SCOPED_TRACE("harmonic " + std::to_string(j));
      double c = 0, s = 0;
      for (int i = 0; i < 100; ++i) {
        const double w = 2 * M_PI * j * i / 50.0;
        c += trace.samples[static_cast<size_t>(i)] * std::cos(w);
        s += trace.samples[static_cast<size_t>(i)] * std::sin(w);
      }
      const double amplitude = std::hypot(c, s) / 50;
      const std::string db = text_at(top + j - 1, left + 13, 6), degrees = text_at(top + j - 1, left + 23, 3);
      if (levels[static_cast<size_t>(j - 1)] == 0) {
        EXPECT_EQ(db, "  -inf");
        EXPECT_LT(amplitude, 10.0) << "below -70 dBFS";
        continue;
      }
      EXPECT_NEAR(std::stod(db), 20 * std::log10(amplitude / 32767), 0.1);
      const double measured = std::fmod(std::atan2(c, s) * 180 / M_PI + 360, 360);
      const double off = std::fabs(measured - std::stoi(degrees));
      EXPECT_LE(std::min(off, 360 - off), 1.0) << measured << " against " << degrees;
    }
  }
}

// The meter's own reading of the played samples: the phases move the peak
// of 13 equal harmonics, never their RMS (220 Hz at 44100/s).
TEST_F(PanelTest, MeterReadsTheCrestFactorThePhasesMake) {
  const int16_t* table = panel_ref::sine_table(44100);
  ASSERT_NE(table, nullptr);
  const std::vector<int> levels(13, 10000);
  std::vector<int> schroeder(13);
  for (int k = 1; k <= 13; ++k)
    schroeder[static_cast<size_t>(k - 1)] = static_cast<int>((std::lround(-180.0 * k * (k - 1) / 13) % 360 + 360) % 360);
  const struct {
    std::vector<int> phases;
    double peak;
  } cases[] = {{std::vector<int>(13, 90), 0.0}, {std::vector<int>(13, 0), -2.5}, {schroeder, -8.8}};
  // One fragment of 0.1 s (22 periods), as the loop hands the meter what it wrote.
  static std::string written;
  const OutputOps keep{.name = "kept",
                       .state =
                           [](void*, bool, OutputState* now) {
                             *now = OutputState{};
                             now->free_fragments = 1;
                             return 0;
                           },
                       .write =
                           [](void*, const void* data, size_t bytes) {
                             written.assign(static_cast<const char*>(data), bytes);
                             return static_cast<long>(bytes);
                           }};
  for (const auto& c : cases) {
    const MixInput in{table, levels.data(), 13, 220, 44100, 16, 0, 8820, 4410, 1, 0, false, 0, c.phases.data()};
    MixState state;
    ASSERT_EQ(mix_and_play(state, in, keep, nullptr), 0);
    const MeterReading reading =
        measure_fragment(reinterpret_cast<const unsigned char*>(written.data()), static_cast<int>(written.size()), 16);
    EXPECT_NEAR(reading.peak, c.peak, 0.05) << c.phases[2];
    EXPECT_NEAR(reading.rms, -11.1, 0.05) << c.phases[2];
  }
}

// From the 100th harmonic on the numbers are wider than two digits: the
// column widens, so none is cut and a blank stays before every row's text.
TEST_F(PanelTest, HarmonicNumbersOfThreeAndFourDigitsAreShownWhole) {
  std::vector<int> levels(1200, 0);
  levels[0] = 10000;
  levels[99] = 5000;
  levels[1199] = 2500;
  const MixCase wide{"wide numbers", 1, levels};
  const PanelRect rect = panel_place(24, 80, 1);
  const PanelLook look = panel_look(true);
  Panel panel;
  ASSERT_TRUE(panel.update(sound(wide), rect, look, false));
  const PanelLayout layout = panel_layout(rect.rows, rect.cols, static_cast<int>(levels.size()));
  const int top = rect.top + layout.spectrum.top + 2, left = rect.left + layout.spectrum.left;
  EXPECT_EQ(letters(top, left, 15, look), " 1           1 ");
  EXPECT_EQ(letters(top + 1, left, 15, look), "100        100 ");
  EXPECT_EQ(letters(top + 2, left, 15, look), "1200      1200 ");
  EXPECT_EQ(text_at(top + 2, left + 10, 20), "1200 Hz  -16.9 dB   ");
}

TEST_F(PanelTest, EightBitTablesAreShownAtTheSixteenBitScale) {
  const char** names = nullptr;
  unsigned char** tables = nullptr;
  ASSERT_EQ(genAllWaveforms(&names, &tables, 1, 8000, 8), 0);
  const int levels[] = {10000, 0};
  const PanelSound sine8{tables[0], 8, 8000, 100, levels, 2};
  const ScopeTrace trace = scope_trace(sine8, 40);
  for (int i = 0; tables[i]; ++i) std::free(tables[i]);
  std::free(tables);
  ASSERT_EQ(trace.periods, 1);
  EXPECT_EQ(*std::max_element(trace.samples.begin(), trace.samples.end()), 127 * 256);
  EXPECT_EQ(*std::min_element(trace.samples.begin(), trace.samples.end()), -127 * 256);
}

// Tables rebuilt where the old ones were: once the loop says so for its own
// mixer, the scope shows the new tables, not what the panel's mixer kept.
TEST(ScopeTrace, FollowsTablesRebuiltInPlace) {
  std::vector<int16_t> table(8000);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>(i % 2000 * 16 - 16000);
  const int levels[] = {10000, 7000, 3000};
  const PanelSound sound{table.data(), 16, 8000, 100, levels, 3};
  const ScopeTrace before = scope_trace(sound, 40);
  for (int16_t& sample : table) sample = static_cast<int16_t>(-sample);
  MixState loop_mixer;
  tables_rebuilt(loop_mixer);
  const ScopeTrace after = scope_trace(sound, 40);
  ASSERT_EQ(before.samples.size(), after.samples.size());
  ASSERT_NE(before.samples, std::vector<int16_t>(before.samples.size(), 0));
  for (size_t i = 0; i < before.samples.size(); ++i)
    EXPECT_NEAR(after.samples[i], -before.samples[i], 1) << "sample " << i;
}

// A fractional pitch: the scope holds the fraction mixer's own samples from
// phase 0 over the exact period (not those of the whole hertz below it),
// the title gives the pitch as played, and a harmonic is skipped by the
// mixer's rule in hundredths.
TEST_F(PanelTest, FractionalPitchShowsTheFractionMixersSamplesOverItsExactPeriod) {
  const std::vector<int> levels = {10000, 0, 3333, 0, 2000};
  struct Case {
    int pitch, columns, periods;
    const char* title;
  };
  // 22050 / 27.5 = 801.8 samples a period (27 Hz: 816.7); 22050 / 466.16 =
  // 47.3, so two periods on a plot of 60 columns: 94.6; 0.01 Hz, a period of
  // 100 seconds, is mixed in several fragments.
  const Case cases[] = {{2750, 46, 1, " Scope: one period of 27.50 Hz"},
                        {46616, 64, 2, " Scope: two periods of 466.16 Hz"},
                        {1, 46, 1, " Scope: one period of 0.01 Hz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const PanelSound s{table_, 16, kRate, c.pitch / 100, levels.data(), 5, c.pitch};
    const int width = c.columns - kScopeAxis;
    const ScopeTrace trace = scope_trace(s, width);
    EXPECT_EQ(trace.periods, c.periods);
    const int count = static_cast<int>(int64_t{c.periods} * kRate * 100 / c.pitch) + 1;
    std::vector<int16_t> want(static_cast<size_t>(count), 0);
    std::vector<uint32_t> off(levels.size(), 0);
    std::vector<uint8_t> frac(levels.size(), 0);
    ASSERT_TRUE(mix_fraction_formula(want.data(), count, table_, 0, kRate, c.pitch, levels.data(), 5, off.data(),
                                     frac.data()));
    EXPECT_EQ(trace.samples, want);
    EXPECT_EQ(trace.last(width - 1, width), count - 1);

    // Drawn on 30 rows, the scope as wide as the panel less its axis.
    const std::vector<chtype> cells = render_panel(s, 30, c.columns, panel_look(false));
    const PanelLayout layout = panel_layout(30, c.columns, 5);
    std::string title;
    for (int i = 0; i < 40 && i < c.columns; ++i)
      title += static_cast<char>(cells[static_cast<size_t>(layout.scope.top * c.columns + i)] & A_CHARTEXT);
    EXPECT_EQ(title.substr(0, std::string(c.title).size()), c.title);
  }
  // 11025 Hz is half the rate: 4 x 2756.25 Hz reaches it, 4 x 2756 does not.
  const PanelSound near_half{table_, 16, kRate, 2756, levels.data(), 5, 275625};
  EXPECT_TRUE(harmonic_shares(near_half)[3].above_half_rate);
  EXPECT_FALSE(harmonic_shares(near_half)[2].above_half_rate);
}

// More harmonics than rows: the ones that sound, loudest first, and a row
// for the rest; all in order when they fit, silent ones included.
TEST(SpectrumRows, AllInOrderWhenTheyFitElseTheLoudestFirst) {
  const auto shares = [](std::vector<int> levels, int skipped_from = 99) {
    std::vector<Share> out;
    for (size_t j = 1; j <= levels.size(); ++j)
      out.push_back({levels[j - 1], static_cast<int>(j) >= skipped_from});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Share> shares;
    int rows;
    std::vector<int> listed;
    int left_out;
  };
  const Case cases[] = {
      {"all fit", shares({0, 5, 0}), 3, {1, 2, 3}, 0},
      {"loudest first, equals by number", shares({1, 0, 7, 3, 7, 0}), 4, {3, 5, 4}, 3},
      {"fewer sound than rows", shares({2, 0, 0, 0, 0}), 4, {1}, 4},
      {"too high to be mixed", shares({2, 0, 9, 0, 0}, 3), 4, {1}, 4},
      {"silence", shares({0, 0, 0}), 2, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SpectrumRows got = spectrum_rows(c.shares, c.rows);
    EXPECT_EQ(got.harmonics, c.listed);
    EXPECT_EQ(got.left_out, c.left_out);
  }
}

TEST(ScopeLevel, FullScaleAtTheEdgesAndZeroOnTheMiddleLine) {
  for (int rows : {5, 9, 21}) {
    EXPECT_EQ(scope_level(32767, rows), 0);
    EXPECT_EQ(scope_level(-32768, rows), 5 * rows - 1);
    EXPECT_EQ(scope_level(0, rows), 5 * (rows / 2) + 2) << rows << " rows";
  }
}

TEST_F(PanelTest, DrawsOnlyWhenWhatItShowsChanged) {
  std::vector<int> levels = {10000, 0, 3333}, phases = {0, 0, 0};
  const int16_t* square = panel_ref::base_table(kRate, 2);
  const int16_t* slower = panel_ref::sine_table(11025);
  PanelSound s{table_, 16, kRate, 440, levels.data(), 3};
  PanelRect rect = panel_place(24, 80, 1);
  PanelLook look = panel_look(true);
  Panel panel;
  ASSERT_TRUE(panel.update(s, rect, look, false));
  EXPECT_FALSE(panel.update(s, rect, look, false)) << "nothing changed";

  // Each input in turn, as the keys change it.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"amplitude", [&] { levels[2] = 2000; }},
      {"phases shown", [&] { s.phases = phases.data(); }},
      {"phase", [&] { phases[2] = 90; }},
      {"output level", [&] { s.level = -180; }},
      {"frequency", [&] { s.freq = 220; }},
      {"pitch", [&] { s.pitch = 22050; }},
      {"waveform", [&] { s.table = square; }},
      {"rate", [&] { s.table = slower, s.rate = 11025; }},
      {"size", [&] { rect.rows = 9; }},
      {"look", [&] { look = panel_look(false); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_TRUE(panel.update(s, rect, look, false)) << what;
    EXPECT_FALSE(panel.update(s, rect, look, false)) << what << " drawn twice";
  }
}

TEST_F(PanelTest, RepaintPutsBackWhatTheFormDrewOverAndLeavesTheCursor) {
  const MixCase square = kMixes[0];
  const PanelRect rect = panel_place(24, 80, 1);
  const PanelLook look = panel_look(true);
  Panel panel;
  ASSERT_TRUE(panel.update(sound(square), rect, look, false));
  const std::string before = text_at(rect.top + 3, 0, 79);
  mvwaddstr(stdscr, rect.top + 3, 40, "XXXXXX");
  wmove(stdscr, 11, 45);
  EXPECT_TRUE(panel.update(sound(square), rect, look, true));
  EXPECT_EQ(text_at(rect.top + 3, 0, 79), before);
  EXPECT_EQ(stdscr_cursor(), (Cursor{11, 45}));
}

// The meter alone: only its rows are drawn, only when what they show
// changed, and nothing while the panel is not drawn.
TEST_F(PanelTest, MeterRedrawsOnlyItsOwnRowsWhenItsFiguresChange) {
  resizeterm(40, 132);
  const MixCase sine = kMixes[2];
  const PanelRect rect = panel_place(40, 132, -1);
  const PanelLook look = panel_look(true);
  const MeterShown quiet{-180, false, {-18.04, -21.06}};
  Panel hidden;
  EXPECT_FALSE(hidden.update_meter(quiet)) << "not drawn yet";

  Panel panel;
  ASSERT_TRUE(panel.update(sound(sine), rect, look, false));
  EXPECT_EQ(text_at(rect.top, rect.left, 36), " Level 0.0 dB; meter -60..0 dBFS    ");
  EXPECT_EQ(text_at(rect.top + 1, rect.left, 12), "Peak   -inf ");
  const PanelLayout layout = panel_layout(rect.rows, rect.cols, 13);
  const int scope_row = rect.top + layout.scope.top;
  const std::string scope_title = text_at(scope_row, rect.left, 30);
  mvwaddstr(stdscr, scope_row, rect.left, "XXXXXX");  // the form drew over the scope

  ASSERT_TRUE(panel.update_meter(quiet));
  EXPECT_EQ(text_at(rect.top, rect.left, 36), " Level -18.0 dB; meter -60..0 dBFS  ");
  EXPECT_EQ(text_at(rect.top + 1, rect.left, 12), "Peak  -18.0 ");
  EXPECT_EQ(text_at(rect.top + 2, rect.left, 12), "RMS   -21.1 ");
  // The bars: -18 dBFS is 42 of the 60 dB they span.
  const int bar_cols = rect.cols - kMeterLabel;
  int bar = 0;
  while (bar < bar_cols && (cell_at(rect.top + 1, rect.left + kMeterLabel + bar) & A_ATTRIBUTES) == look.bar) ++bar;
  EXPECT_EQ(bar, static_cast<int>(std::lround(42.0 / 60 * bar_cols)));
  EXPECT_EQ(text_at(scope_row, rect.left, 6), "XXXXXX") << "only the meter's rows";
  EXPECT_FALSE(panel.update_meter(quiet)) << "the same figures";
  EXPECT_TRUE(panel.update_meter({-180, true, {-HUGE_VAL, -HUGE_VAL}}));
  EXPECT_EQ(text_at(rect.top, rect.left, 16), " MUTE  -18.0 dB;");
  EXPECT_EQ(text_at(rect.top + 2, rect.left, 12), "RMS    -inf ");
  // A whole redraw keeps the last figures.
  ASSERT_TRUE(panel.update(sound(sine), rect, look, true));
  EXPECT_EQ(text_at(rect.top + 1, rect.left, 12), "Peak   -inf ");
  EXPECT_EQ(text_at(scope_row, rect.left, 30), scope_title);
}

// A stereo fragment: the meter's rows show the left and the right peak.
TEST_F(PanelTest, StereoMeterShowsLeftAndRightApart) {
  resizeterm(40, 132);
  const PanelRect rect = panel_place(40, 132, -1);
  Panel panel;
  ASSERT_TRUE(panel.update(sound(kMixes[2]), rect, panel_look(true), false));
  MeterShown stereo{0, false, {-6.02, -6.02}};
  stereo.stereo = true;
  stereo.right = {-HUGE_VAL, -HUGE_VAL};
  ASSERT_TRUE(panel.update_meter(stereo));
  EXPECT_EQ(text_at(rect.top, rect.left, 36), " Level 0.0 dB; peak L/R -60..0 dBFS ");
  EXPECT_EQ(text_at(rect.top + 1, rect.left, 12), "Left   -6.0 ");
  EXPECT_EQ(text_at(rect.top + 2, rect.left, 12), "Right  -inf ");
}

TEST_F(PanelTest, WithoutColoursOnlyAttributes) {
  const PanelLook mono = panel_look(false);
  for (chtype a : {mono.back, mono.title, mono.trace, mono.axis, mono.bar, mono.skipped}) EXPECT_EQ(a & A_COLOR, 0u);
  EXPECT_NE(mono.trace, mono.axis) << "the trace must stand out from the zero line";
  EXPECT_NE(mono.bar, mono.back) << "bars must show";
}

}  // namespace
