// SPDX-License-Identifier: BSD-2-Clause
// toneloom's first screen, cell for cell: texts, fields, looks and cursor on
// terminals with 8, 256 and no colours and at several heights.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_session.h"

namespace screen {
namespace {

const std::vector<std::string> kBanner = {
    "    #####  ###  #   # #####  #      ###   ###  #   #",
    "      #   #   # ##  # #      #     #   # #   # ## ##",
    "      #   #   # # # # ####   #     #   # #   # # # #",
    "      #   #   # #  ## #      #     #   # #   # #   #",
    "      #    ###  #   # #####  #####  ###   ###  #   #",
    "    ~^~^~^~^~^~^~^~^~^~^",
    "  Digital Fourier      Waveform Synthesiser",
    " " + std::string(77, '-'),
};
const std::vector<std::string> kWaveArt = {
    "      /\\         ",
    "   --/--\\--/--   ",
    "         \\/      ",
};
const std::string kCredit = "harmonics mixed live on OSS sound";
const std::string kCardLabels = "       samples/sec                 x       byte         ms buffers";
const std::string kHeading = "Wave                       Hz  amplitude";

std::string label(int harmonic) {
  const char* suffix = harmonic == 2 ? "nd" : harmonic == 3 ? "rd" : "th";
  char text[64];
  std::snprintf(text, sizeof text, "    %2d%s Harmonic              amplitude ", harmonic, suffix);
  return text;
}

// The whole first screen of an 80-column terminal with the default device
// (22050 samples/sec, 16 bit, 3 fragments of 2048 bytes); `clock` is the
// text the clock field shows.
std::vector<Row> first_screen(int rows, int harmonics, const std::string& clock) {
  std::vector<Row> screen;
  for (int r = 0; r < 8; ++r) screen.emplace_back(80, kBanner[r], 'h', 79);
  for (int r = 1; r <= 3; ++r) screen[r].put(55, kWaveArt[r - 1], 'a');
  screen[6].put(44, kCredit, 'i');
  screen[5].put(63, "Level    0.0 dB", 'h');

  screen.emplace_back(80, kCardLabels, 'i', 79);
  screen[8]
      .put(0, " 22050", 'c')
      .put(19, "16 bit", 'c')
      .put(26, " MONO ", 'c')
      .put(33, " 3", 'c')
      .put(36, "  2048", 'c')
      .put(48, "  46.439", 'c')
      .put(69, clock, 'c');

  screen.emplace_back(80, kHeading, 'l', 79);
  screen[9].put(7, "sine      ", 'f').put(20, "   440", 'F').put(42, "1.0000", 'f');
  // In free cells right of harmonic 1: the nearest note.
  screen[9].put(50, "A4 +0.0c", 'l');

  for (int r = 10; r < rows - 3; ++r) {
    const int harmonic = r - 8;
    screen.emplace_back(80, harmonic <= harmonics ? label(harmonic) : "", 'l', 79);
    if (harmonic <= harmonics) screen.back().put(42, "0.0000", 'f');
  }
  // More harmonics than rows: the last row says how many more lie below.
  const int last_shown = rows - 4 - 8;
  if (last_shown < harmonics) screen.back().put(50, "v " + std::to_string(harmonics - last_shown) + " more", 'l');
  screen.push_back(info_row(kHnum));
  screen.push_back(info_row(kMmain));
  screen.emplace_back(80, kVersion, 'h', 79);
  return screen;
}

std::string clock_text(Terminal& term) { return term.row_text(8).substr(69, 10); }

void expect_first_screen(Session& s, int harmonics) {
  Terminal& term = s.term();
  const std::string clock = clock_text(term);
  EXPECT_THAT(clock, ::testing::MatchesRegex("[ 12][0-9]:[0-5][0-9]:[0-5][0-9]  "));
  const std::vector<Row> want = first_screen(term.rows(), harmonics, clock);
  ASSERT_EQ(static_cast<int>(want.size()), term.rows());
  for (int r = 0; r < term.rows(); ++r) s.expect_row(r, want[r]);
  EXPECT_EQ(term.cursor(), (Pos{9, 25})) << "the frequency's last digit";
}

class FirstScreen : public ::testing::TestWithParam<std::string> {};

TEST_P(FirstScreen, ShowsTheWholeFormWithTheFrequencyCurrent) {
  Session s({.term = GetParam()});
  ASSERT_TRUE(s.term().settle());
  // Harmonic 13 lies below the window, which says so on its last row.
  expect_first_screen(s, 13);
}

INSTANTIATE_TEST_SUITE_P(Terminals, FirstScreen, ::testing::Values("xterm", "xterm-256color", "vt100"),
                         [](const auto& info) { return info.param == "xterm-256color" ? "xterm_256color" : info.param; });

// NO_COLOR set and not empty asks for the form of a terminal without
// colours; set but empty it asks for nothing.
TEST(FirstScreenColours, NoColorSetAndNotEmptyDrawsWithoutColours) {
  for (const std::string value : {"1", ""}) {
    SCOPED_TRACE("NO_COLOR=" + value);
    Session s({.env = {"NO_COLOR=" + value}});
    ASSERT_TRUE(s.term().settle());
    EXPECT_EQ(s.palette()['h'], (value.empty() ? colour_palette() : mono_palette())['h']);
    expect_first_screen(s, 13);
  }
}

struct Shape {
  std::vector<std::string> args;
  int rows;
  int harmonics;
};

TEST(FirstScreenShapes, LabelRowsFollowTheHeightAndTheNumberOfHarmonics) {
  const Shape shapes[] = {
      {{"-c", "2"}, 24, 2},  // one label row, the others blank
      {{}, 30, 13},          // every label, blank rows below
      {{}, 16, 13},          // the fewest rows for 13: a window of three
      {{"-c", "2"}, 14, 2},  // the fewest rows for 2: one label row
      {{"-c", "3"}, 15, 3},  // the fewest rows for 3: two label rows
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.rows << " rows, " << shape.harmonics << " harmonics");
    Session s({.args = shape.args, .rows = shape.rows});
    ASSERT_TRUE(s.term().settle());
    expect_first_screen(s, shape.harmonics);
  }
}

}  // namespace
}  // namespace screen
