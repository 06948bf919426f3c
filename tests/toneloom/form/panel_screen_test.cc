// SPDX-License-Identifier: BSD-2-Clause
// The panel in the running program: where it shows at 132x40 and 80x24,
// that its cells are a plain drawing of the mixer's samples for the mix the
// keys made, and that it leaves the form's cells and no stale ones behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_model.h"
#include "panel_reference.h"
#include "screen_session.h"
#include "typing.h"

namespace screen {
namespace {

constexpr uint32_t kRate = 22050;  // the emulated device's default grant
constexpr int kHarmonics = 13;

// The reference's letter for a cell the terminal shows, by its character
// and look: the line-drawing characters of the trace ('a', the wave art's
// look) and the zero line, and bar cells.
char letter(const Cell& c, const Palette& palette, bool colours) {
  static const std::pair<const char*, char> kLines[] = {
      {"\u23ba", 'o'}, {"\u23bb", 'p'}, {"\u2500", 'q'}, {"\u23bc", 'r'}, {"\u23bd", 's'}, {"\u2502", 'x'},
  };
  // Without colours curses starts no pairs: the terminal's own colours.
  const Look trace = colours ? palette['a'] : Look{kDefaultColor, kDefaultColor, true};
  const Look axis = colours ? palette['l'] : Look{};
  for (const auto& [text, l] : kLines) {
    if (c.text != text) continue;
    if (trace.matches(c)) return l;
    return l == 'q' && axis.matches(c) ? '=' : '?';
  }
  const Look bar = colours ? palette['f'] : Look{kDefaultColor, kDefaultColor, false, true};
  if (c.text == " " && bar.matches(c)) return '#';
  return c.text.size() == 1 ? c.text[0] : '?';
}

class PanelScreen {
 public:
  // colours: false when the options set NO_COLOR.
  explicit PanelScreen(Options o, bool colours = true) : s(std::move(o)), colours(colours) {
    EXPECT_TRUE(s.term().settle()) << "no first screen";
  }

  std::string letters(int row, int col, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) out += letter(s.term().cell(row, col + i), s.palette(), colours);
    return out;
  }

  // The panel held against the plain drawing of the mix: every plot row and
  // every harmonic row that fits.
  void expect_panel(const panel_ref::Mix& mix, const PanelRect& rect) const {
    const PanelLayout layout = panel_layout(rect.rows, rect.cols, kHarmonics);
    const int plot_cols = layout.scope.cols - kScopeAxis;
    const auto plot = panel_ref::scope(mix, layout.plot_rows, plot_cols);
    for (int r = 0; r < layout.plot_rows; ++r)
      EXPECT_EQ(letters(rect.top + layout.scope.top + 1 + r, rect.left + layout.scope.left + kScopeAxis, plot_cols),
                plot[static_cast<size_t>(r)])
          << "plot row " << r;
    const auto bars = panel_ref::shares(mix, layout.bars, layout.spectrum.cols);
    for (int j = 0; j < layout.bars; ++j)
      EXPECT_EQ(letters(rect.top + layout.spectrum.top + 2 + j, rect.left + layout.spectrum.left, layout.spectrum.cols),
                bars[static_cast<size_t>(j)])
          << "harmonic " << j + 1;
  }

  // Text and looks of columns [from, to) of every row, the clock blanked.
  std::string cells(int from, int to) const {
    std::string out;
    for (int r = 0; r < s.term().rows(); ++r) {
      for (int c = from; c < to; ++c) {
        const Cell cell = s.term().cell(r, c);
        const bool clock = r == 8 && c >= 69 && c < 79;
        out += clock ? std::string("_") : cell.text;
        out += s.palette().letter_of(cell);
      }
      out += '\n';
    }
    return out;
  }

  Session s;
  bool colours;
};

std::vector<int> amplitudes(std::initializer_list<std::pair<int, int>> set) {
  std::vector<int> levels(kHarmonics, 0);
  for (auto [harmonic, value] : set) levels[static_cast<size_t>(harmonic - 1)] = value;
  return levels;
}

// From the start (frequency field current, harmonic 1 at 1.0000): harmonics
// 3 and 5 at 1/3 and 1/5 make the first partial sums of a square wave; 'Z'
// goes back to the single sine; harmonic 1 erased leaves silence.
void square_sine_silence(PanelScreen& p, const PanelRect& rect) {
  const int16_t* sine = panel_ref::sine_table(kRate);
  ASSERT_NE(sine, nullptr);
  {
    SCOPED_TRACE("single sine at start");
    p.expect_panel({sine, kRate, 440, amplitudes({{1, 10000}})}, rect);
  }
  p.s.type("\t\t\t3333\t\t2000");
  {
    SCOPED_TRACE("square from harmonics 1, 3, 5");
    p.expect_panel({sine, kRate, 440, amplitudes({{1, 10000}, {3, 3333}, {5, 2000}})}, rect);
  }
  p.s.type("Z");
  {
    SCOPED_TRACE("back to the sine");
    p.expect_panel({sine, kRate, 440, amplitudes({{1, 10000}})}, rect);
  }
  p.s.type("\t");
  for (int i = 0; i < 5; ++i) p.s.send(Key::Backspace);
  {
    SCOPED_TRACE("silence");
    p.expect_panel({sine, kRate, 440, amplitudes({})}, rect);
  }
}

TEST(PanelScreen, At132x40BesideTheFormWithNoKeyAndTheFormUnchanged) {
  PanelScreen p({.rows = 40, .cols = 132});
  const PanelRect rect = panel_place(40, 132, -1);
  ASSERT_FALSE(rect.empty());
  EXPECT_EQ(p.s.term().row_text(0).substr(81, 36), " Level 0.0 dB; meter -60..0 dBFS    ");
  EXPECT_EQ(p.s.term().row_text(1).substr(81, 11), "Peak    0.0");
  EXPECT_EQ(p.s.term().row_text(2).substr(81, 11), "RMS     0.0");
  EXPECT_EQ(p.s.term().row_text(4).substr(81, 30), " Scope: one period of 440 Hz  ");

  // The form's cells are the same with the panel hidden, and hiding it
  // leaves only cells never drawn.
  const std::string form = p.cells(0, 81);
  p.s.type("V");
  EXPECT_EQ(p.cells(0, 81), form);
  for (int r = 0; r < rect.rows; ++r)
    for (int c = rect.left; c < 132; ++c) {
      const Cell cell = p.s.term().cell(r, c);
      ASSERT_TRUE(cell.text == " " && p.s.palette()['.'].matches(cell)) << "stale cell at " << r << "," << c;
    }
  // The key's hint stays on the mode row, right of the form.
  EXPECT_EQ(p.s.term().row_text(38).substr(79), "  'V'iew panel on/off" + std::string(32, ' '));
  p.s.type("v");
  EXPECT_EQ(p.cells(0, 81), form);
  square_sine_silence(p, rect);
}

// More harmonics than fit: the spectrum lists the one that sounds and counts
// the rest, and the scope keeps its 21 plot rows rather than leaving the
// spectrum's rows empty.
TEST(PanelScreen, ManyHarmonicsLeaveTheScopeItsRows) {
  PanelScreen p({.args = {"-c", "25"}, .rows = 40, .cols = 132});
  const Terminal& term = p.s.term();
  const auto scope = term.find_text(" Scope: one period of 440 Hz");
  const auto spectrum = term.find_text(" Spectrum: Hz, dB in the output, phase");
  ASSERT_TRUE(scope && spectrum) << term.screen_text();
  EXPECT_EQ(spectrum->row - scope->row, 1 + 21 + 1) << term.screen_text();
  EXPECT_EQ(term.row_text(spectrum->row + 3).substr(81, 37), "24 more not listed: quieter or silent");
}

TEST(PanelScreen, At80x24OnlyAfterTheKeyInPlaceOfTheHarmonicRows) {
  PanelScreen p({});
  const std::string first = p.cells(0, 80);
  EXPECT_EQ(p.s.term().row_text(10).substr(0, 28), "     2nd Harmonic           ");
  EXPECT_EQ(p.s.term().find_text("'V'"), std::nullopt) << "no room for the hint";

  p.s.type("v");
  const PanelRect rect = panel_place(24, 80, 1);
  EXPECT_EQ(p.s.term().row_text(10).substr(0, 28), " Scope: one period of 440 Hz");
  // Rows above and below are the form's, as they were.
  const std::string now = p.cells(0, 80);
  const auto rows_of = [](const std::string& cells, int from, int to) {
    std::string out;
    size_t at = 0;
    for (int r = 0; r < to; ++r) {
      const size_t end = cells.find('\n', at);
      if (r >= from) out += cells.substr(at, end - at + 1);
      at = end + 1;
    }
    return out;
  };
  EXPECT_EQ(rows_of(now, 0, 10), rows_of(first, 0, 10));
  EXPECT_EQ(rows_of(now, 21, 24), rows_of(first, 21, 24));
  square_sine_silence(p, rect);

  // Hidden again: the first screen's harmonic rows, and the form's values.
  p.s.type("Zv");
  EXPECT_EQ(p.cells(0, 80), first);
}

// Each kind of edit shows at once: the frequency, the waveform, and new
// card settings (the device reopened, the tables rebuilt at the new rate).
TEST(PanelScreen, EveryEditRedrawsIt) {
  PanelScreen p({.rows = 40, .cols = 132});
  const PanelRect rect = panel_place(40, 132, -1);
  const auto one = amplitudes({{1, 10000}});
  struct Step {
    const char* what;
    Keys keys;
    panel_ref::Mix mix;
  };
  const Step steps[] = {
      {"frequency up", {"+"}, {panel_ref::sine_table(kRate), kRate, 441, one}},
      // Left past the frequency's first digit goes to the waveform; two more
      // choices on from sine is square.
      {"square waveform",
       {Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, " ", " "},
       {panel_ref::base_table(kRate, 2), kRate, 441, one}},
      // Card mode: the rate erased digit by digit and typed anew, then applied.
      {"rate 11025",
       {"S", Key::Backspace, Key::Backspace, Key::Backspace, Key::Backspace, Key::Backspace, "11025", "S"},
       {panel_ref::base_table(11025, 2), 11025, 441, one}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    type_each(p.s.term(), step.keys);
    p.expect_panel(step.mix, rect);
  }
  EXPECT_EQ(p.s.term().row_text(8).substr(0, 6), " 11025") << "the device took the new rate";
}

// A resize moves the panel or takes it away, and brings back exactly what
// the new size shows from the start.
TEST(PanelScreen, ResizesLeaveNoStaleCells) {
  PanelScreen wide({.rows = 40, .cols = 132});
  PanelScreen narrow({});
  const std::string narrow_first = narrow.cells(0, 80);
  const std::string wide_first = wide.cells(0, 132);

  Terminal& term = wide.s.term();
  term.resize(24, 80);
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(23).rfind(kVersion.substr(0, 79), 0) == 0; }));
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(wide.cells(0, 80), narrow_first);

  term.resize(40, 132);
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(39).rfind(kVersion, 0) == 0; }));
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(wide.cells(0, 132), wide_first);
}

TEST(PanelScreen, NoColourGivesAttributesOnly) {
  PanelScreen p({.rows = 40, .cols = 132, .env = {"NO_COLOR=1"}}, false);
  const int16_t* sine = panel_ref::sine_table(kRate);
  const PanelRect rect = panel_place(40, 132, -1);
  p.expect_panel({sine, kRate, 440, amplitudes({{1, 10000}})}, rect);
  for (int r = rect.top; r < rect.top + rect.rows; ++r)
    for (int c = rect.left; c < rect.left + rect.cols; ++c) {
      const Cell cell = p.s.term().cell(r, c);
      ASSERT_TRUE(cell.fg == kDefaultColor && cell.bg == kDefaultColor) << "colour at " << r << "," << c << ": " << cell;
    }
}

}  // namespace
}  // namespace screen
