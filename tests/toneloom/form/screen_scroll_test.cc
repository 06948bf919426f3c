// SPDX-License-Identifier: BSD-2-Clause
// More harmonics than rows: the harmonic rows are a window that follows the
// current field, and a terminal too small for the form says so while the
// sound goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "screen_session.h"
#include "sound_capture.h"

using namespace std::chrono_literals;

namespace screen {
namespace {

constexpr int kFieldCol = 42;
constexpr int kMarkerCol = 50;
constexpr int kFormCols = 80;

std::string label(int harmonic) {
  const char* suffix = harmonic == 2 ? "nd" : harmonic == 3 ? "rd" : "th";
  char text[64];
  std::snprintf(text, sizeof text, "    %2d%s Harmonic              amplitude ", harmonic, suffix);
  return text;
}

std::string more(char arrow, int count) { return std::string(1, arrow) + " " + std::to_string(count) + " more"; }

// The form on a terminal where not every harmonic has a row of its own.
class Scrolled {
 public:
  Scrolled(int harmonics, int rows, int cols) : harmonics(harmonics), s({.args = {"-c", std::to_string(harmonics)},
                                                                          .rows = rows, .cols = cols}) {
    EXPECT_TRUE(s.term().settle());
    bottom_ = bottom();
  }

  int rows() const { return s.term().rows(); }
  int window_rows() const { return rows() - 13; }

  // Text and looks of the help rows and the version row, the form's columns.
  std::string bottom() const {
    std::string out;
    for (int r = rows() - 3; r < rows(); ++r)
      out += s.term().row_text(r).substr(0, kFormCols) + "\n" + s.looks_of_row(r, "").substr(0, kFormCols) + "\n";
    return out;
  }

  // The window rows show harmonics first, first + 1, ..., each field on its
  // own label's row with its value, `current` highlighted with the cursor on
  // it, the markers counting what lies above and below; the rows below the
  // window are as they were at the start.
  void expect_window(int first, int current, const std::map<int, std::string>& values = {},
                     bool same_bottom = true) const {
    const int last_row = rows() - 4;
    for (int r = 10; r <= last_row; ++r) {
      const int j = first + r - 10;
      SCOPED_TRACE(::testing::Message() << "row " << r << ", harmonic " << j);
      ASSERT_LE(j, harmonics) << "a window row past the last harmonic";
      const auto value = values.find(j);
      // The form's rows are 80 cells, the last column of an 80-column terminal left alone.
      Row want(kFormCols, label(j), 'l', std::min(kFormCols, s.term().cols() - 1));
      want.put(kFieldCol, value == values.end() ? "0.0000" : value->second, j == current ? 'F' : 'f');
      if (r == 10 && first > 2) want.put(kMarkerCol, more('^', first - 2), 'l');
      if (r == last_row && j < harmonics) want.put(kMarkerCol, more('v', harmonics - j), 'l');
      EXPECT_EQ(s.term().row_text(r).substr(0, kFormCols), want.text);
      EXPECT_EQ(s.looks_of_row(r, want.looks).substr(0, kFormCols), want.looks);
    }
    if (current >= first && current < first + window_rows()) {
      EXPECT_EQ(s.term().cursor(), (Pos{10 + current - first, kFieldCol + 5}));
    }
    if (same_bottom) {
      EXPECT_EQ(bottom(), bottom_) << "the help rows or the version row changed";
    }
  }

  const int harmonics;
  Session s;

 private:
  std::string bottom_;
};

struct Shape {
  int harmonics, rows, cols;
};

// Tab from the frequency through every amplitude: the window scrolls one
// row at a time once the field passes its bottom row, and Tab after the last
// wraps to the waveform with the window left where it is.
TEST(ScrollingWindow, TabReachesEveryHarmonicOnItsOwnLabelsRow) {
  for (const Shape& shape : {Shape{40, 24, 80}, Shape{40, 40, 80}, Shape{100, 40, 132}}) {
    SCOPED_TRACE(::testing::Message() << "-c " << shape.harmonics << " on " << shape.cols << "x" << shape.rows);
    Scrolled w(shape.harmonics, shape.rows, shape.cols);
    Terminal& term = w.s.term();
    if (shape.cols >= 120) {
      ASSERT_NE(term.find_text("Scope:"), std::nullopt) << "the panel shows";
      // The spectrum lists the one harmonic that sounds and counts the rest.
      EXPECT_NE(term.find_text("99 more not listed: quieter or silent"), std::nullopt);
    }
    w.expect_window(2, 0);
    w.s.send(Key::Tab);
    EXPECT_EQ(term.cursor(), (Pos{9, kFieldCol + 5})) << "harmonic 1 on the waveform row";
    int first = 2;
    for (int j = 2; j <= shape.harmonics; ++j) {
      SCOPED_TRACE(::testing::Message() << "harmonic " << j);
      w.s.send(Key::Tab);
      if (j >= first + w.window_rows()) first = j - w.window_rows() + 1;
      w.expect_window(first, j);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(first, 2) << "the window never scrolled";
    w.s.send(Key::Tab);
    EXPECT_EQ(term.cursor(), (Pos{9, 16})) << "wrapped to the waveform";
    EXPECT_EQ(term.row_text(shape.rows - 3).substr(0, 79), info_row(kHwav).text.substr(0, 79));
    w.expect_window(first, 0, {}, false);
    if (shape.cols >= 120) {
      EXPECT_NE(term.find_text("Scope:"), std::nullopt) << "the panel stays";
    }
  }
}

// Left handed back by the waveform wraps to the last harmonic; going back
// past the window's top scrolls it up by one row.
TEST(ScrollingWindow, BackwardsFromTheWaveformToTheLastHarmonicAndUpOneRow) {
  Scrolled w(40, 24, 80);
  Terminal& term = w.s.term();
  w.s.send(Key::Home);
  w.s.send(Key::Left);
  EXPECT_EQ(term.cursor(), (Pos{20, kFieldCol + 5}));
  w.expect_window(30, 40);
  // An amplitude field not edited yet takes four Lefts across its digits
  // and hands the fifth back.
  const auto previous_field = [&] {
    for (int i = 0; i < 5; ++i) w.s.send(Key::Left);
  };
  for (int j = 39; j >= 30; --j) previous_field();
  w.expect_window(30, 30);
  previous_field();
  w.expect_window(29, 29);
}

TEST(ScrollingWindow, DefaultThirteenHarmonicsOn24RowsReachTheThirteenth) {
  Scrolled w(13, 24, 80);
  EXPECT_EQ(w.s.term().row_text(20).substr(kMarkerCol, 8), "v 1 more");
  for (int i = 0; i < 13; ++i) w.s.send(Key::Tab);
  w.expect_window(3, 13);
  EXPECT_EQ(w.s.term().row_text(20).substr(0, 48), "    13th Harmonic              amplitude  0.0000");
}

// Harmonic 1's field is on the waveform's row: making it current, and the
// keys that keep it current, leave the window at harmonics 2 to 12.
TEST(ScrollingWindow, HarmonicOneCurrentLeavesTheWindowAlone) {
  Scrolled w(13, 24, 80);
  w.s.send(Key::Tab);
  EXPECT_EQ(w.s.term().cursor(), (Pos{9, kFieldCol + 5}));
  w.expect_window(2, 1);
  for (const char* key : {"Z", "P"}) {
    SCOPED_TRACE(key);
    w.s.type(key);
    EXPECT_EQ(w.s.term().row_text(10).substr(0, 40), label(2).substr(0, 40));
    EXPECT_EQ(w.s.term().row_text(20).substr(0, 40), label(12).substr(0, 40));
    EXPECT_EQ(w.s.term().row_text(20).substr(kMarkerCol, 8), "v 1 more");
  }
}

// From the 1000th harmonic on the number takes its room from the gap before
// "amplitude", so the label still ends a blank before the field.
TEST(ScrollingWindow, FourDigitHarmonicsKeepTheBlankBeforeTheirField) {
  Scrolled w(1000, 24, 80);
  w.s.send(Key::Home);
  w.s.send(Key::Left);
  EXPECT_EQ(w.s.term().row_text(20).substr(0, 48), "    1000th Harmonic             amplitude 0.0000");
  EXPECT_EQ(w.s.term().row_text(19).substr(0, 48), "    999th Harmonic              amplitude 0.0000");
}

// A preset recall and 'Z' change fields out of view: scrolled back in they
// show the values of now.
TEST(ScrollingWindow, FieldsOutOfViewShowTheirNewValuesWhenScrolledBack) {
  Scrolled w(40, 24, 80);
  std::string preset = "far sine 440 1.0000 0.2500";
  for (int j = 3; j < 40; ++j) preset += " 0";
  const std::string home = w.s.log_path().substr(0, w.s.log_path().rfind('/'));
  write_file(home + "/.sonikit.presets", preset + " 0.7500\n");
  for (int i = 0; i < 32; ++i) w.s.send(Key::Tab);
  w.expect_window(22, 32);
  w.s.type("P");
  EXPECT_EQ(w.s.term().row_text(21), info_row("Preset far (1 of 1)").text);
  w.expect_window(22, 32, {}, false);
  for (int i = 0; i < 8; ++i) w.s.send(Key::Tab);
  w.expect_window(30, 40, {{40, "0.7500"}});
  w.s.send(Key::Home);
  w.s.send(Key::Tab);
  w.s.send(Key::Tab);
  w.s.send(Key::Tab);
  w.expect_window(2, 2, {{2, "0.2500"}});
  w.s.type("Z");
  w.s.send(Key::Home);
  w.s.send(Key::Left);
  w.expect_window(30, 40);
}

// The amplitude typed into harmonic 37, far below the first screen's rows,
// shows in its field and is heard from the next fragment on (at 220 Hz, so
// that it lies below half the sample rate and is mixed).
TEST(ScrollingWindow, AValueTypedIntoHarmonic37ShowsAndIsHeard) {
  TempDir dir;
  Terminal term(toneloom_on_emulator(dir.path(), {}, {"-c", "40", "sine", "220"}),
                harness::TermOptions{.env = {"HOME=" + dir.path(), "TZ=UTC0"}, .cwd = dir.path()});
  ASSERT_TRUE(term.settle());
  const auto captured = [&] { return read_wav(dir.file("capture.wav")).data.size(); };
  ASSERT_TRUE(term.wait_until([&] { return captured() >= 5 * 2048; }, 10s));
  for (int i = 0; i < 37; ++i) term.send_key(Key::Tab);
  ASSERT_TRUE(term.settle());
  term.send_text("5000");
  ASSERT_TRUE(term.settle());
  const size_t typed_at = captured();
  ASSERT_TRUE(term.wait_until([&] { return captured() >= typed_at + 5 * 2048; }, 10s));
  EXPECT_EQ(term.row_text(20).substr(0, 48), "    37th Harmonic              amplitude  0.5000");
  EXPECT_EQ(term.cursor(), (Pos{20, kFieldCol + 5}));
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);

  std::vector<std::vector<int>> steps;
  for (int value : {0, 5, 50, 500, 5000}) {
    std::vector<int> levels(40, 0);
    levels[0] = 10000;
    levels[36] = value;
    steps.push_back(levels);
  }
  const Expected expected(22050, 16, waveform_index("sine"), 220, steps[0], 1024);
  const auto matched = match_steps(read_wav(dir.file("capture.wav")).data, expected, steps);
  ASSERT_GE(matched.size(), 10u);
  EXPECT_EQ(matched.back(), 4) << "fragment " << matched.size() - 1 << " matches none of the settings";
}

// A resize keeps the current field in the window and moves the window no
// more than that takes; grown past the end of the list the window comes
// back up so that no row below the last harmonic stays empty.
TEST(ScrollingWindow, ResizesWhileScrolledKeepTheCurrentFieldInView) {
  Scrolled w(40, 24, 80);
  Terminal& term = w.s.term();
  for (int i = 0; i < 30; ++i) w.s.send(Key::Tab);  // harmonic 30, the window from 20
  ASSERT_EQ(term.cursor(), (Pos{20, kFieldCol + 5}));
  struct Step {
    int rows, first;
  };
  for (const Step& step : {Step{30, 20}, Step{18, 26}, Step{24, 26}, Step{40, 14}, Step{24, 20}}) {
    SCOPED_TRACE(::testing::Message() << step.rows << " rows");
    term.resize(step.rows, 80);
    ASSERT_TRUE(term.wait_until([&] { return term.row_text(step.rows - 1).rfind(kVersion.substr(0, 79), 0) == 0; }));
    ASSERT_TRUE(term.settle());
    // The rows below the window are the new bottom's: compare them afresh.
    Row help = info_row(kHnum), mode = info_row(kMmain), version(80, kVersion, 'h', 79);
    w.s.expect_row(step.rows - 3, help);
    w.s.expect_row(step.rows - 2, mode);
    w.s.expect_row(step.rows - 1, version);
    const int last_row = step.rows - 4;
    for (int r = 10; r <= last_row; ++r) {
      const int j = step.first + r - 10;
      EXPECT_EQ(term.row_text(r).substr(0, 48), label(j) + " 0.0000") << "row " << r;
    }
    EXPECT_EQ(term.cursor(), (Pos{10 + 30 - step.first, kFieldCol + 5}));
  }
}

constexpr const char* kTooSmall = "toneloom needs at least 80x16 (this terminal is 60x20)";

// 60x20 at start-up: one line says why there is no form, the sound plays,
// keys for fields change nothing; grown to 80x24 the whole form comes, as it
// would have at start, and shrinking again brings the line back.
TEST(TooSmall, SaysSoWhileTheSoundGoesOnAndDrawsTheFormWhenGrown) {
  TempDir dir;
  Terminal term(toneloom_on_emulator(dir.path(), {}, {}),
                harness::TermOptions{.rows = 20, .cols = 60, .env = {"HOME=" + dir.path(), "TZ=UTC0"},
                                     .cwd = dir.path()});
  ASSERT_TRUE(term.settle());
  const auto captured = [&] { return read_wav(dir.file("capture.wav")).data.size(); };
  const auto only_the_line = [&](const std::string& line) {
    std::string want = line + std::string(60 - line.size(), ' ') + "\n";
    for (int r = 1; r < term.rows(); ++r) want += std::string(60, ' ') + "\n";
    return want;
  };
  EXPECT_EQ(term.screen_text(), only_the_line(kTooSmall));
  ASSERT_TRUE(term.wait_until([&] { return captured() >= 5 * 2048; }, 10s));
  // Field keys, Tab, the lock and unlock keys, 'S' and 'W': nothing happens.
  term.send_text("77");
  term.send_key(Key::Up);
  term.send_text("\t!uSWx\r");
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(term.screen_text(), only_the_line(kTooSmall));
  const size_t keyed_at = captured();
  ASSERT_TRUE(term.wait_until([&] { return captured() >= keyed_at + 5 * 2048; }, 10s)) << "the sound stopped";

  Session reference;  // the first screen at 80x24
  ASSERT_TRUE(reference.term().settle());
  const auto without_clock = [](std::string text) { return text.replace(8 * 81 + 69, 10, 10, ' '); };
  term.resize(24, 80);
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(23).rfind(kVersion.substr(0, 79), 0) == 0; }));
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(without_clock(term.screen_text()), without_clock(reference.term().screen_text()));
  EXPECT_EQ(term.cursor(), (Pos{9, 25}));

  term.resize(20, 60);
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(0).rfind(kTooSmall, 0) == 0; }));
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(term.screen_text(), only_the_line(kTooSmall));
  term.resize(24, 80);
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(23).rfind(kVersion.substr(0, 79), 0) == 0; }));
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(without_clock(term.screen_text()), without_clock(reference.term().screen_text()));
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);

  // One unbroken sine from phase 0: nothing typed reached the sound.
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024);
  const auto matched = match_steps(read_wav(dir.file("capture.wav")).data, expected, {amplitudes()});
  ASSERT_GE(matched.size(), 10u);
  EXPECT_EQ(matched.back(), 0) << "fragment " << matched.size() - 1 << " differs";
}

// Shrunk from 130x40 (the panel beside the form) to 130x12: the level keys
// still act, and nothing but the line is drawn, the meter neither.
TEST(TooSmall, LevelKeysDrawNothingBesideTheLine) {
  TempDir dir;
  Terminal term(toneloom_on_emulator(dir.path(), {}, {}),
                harness::TermOptions{.rows = 40, .cols = 130, .env = {"HOME=" + dir.path(), "TZ=UTC0"},
                                     .cwd = dir.path()});
  ASSERT_TRUE(term.settle());
  term.resize(12, 130);
  const std::string line = "toneloom needs at least 80x16 (this terminal is 130x12)";
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(0).rfind(line, 0) == 0; }));
  std::string only_the_line = line + std::string(130 - line.size(), ' ') + "\n";
  for (int r = 1; r < 12; ++r) only_the_line += std::string(130, ' ') + "\n";
  for (const char* key : {"[", "m", "M", "]"}) {
    SCOPED_TRACE(key);
    term.send_text(key);
    ASSERT_TRUE(term.settle());
    EXPECT_EQ(term.screen_text(), only_the_line);
  }
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
}

// The save prompt open when the terminal gets too small for the form: its
// field is off the screen, so Escape closes it and 'q' quits.
TEST(TooSmall, EscapeClosesTheSavePromptAndQQuits) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "q");
    TempDir dir;
    Terminal term(toneloom_on_emulator(dir.path(), {}, {}),
                  harness::TermOptions{.env = {"HOME=" + dir.path(), "TZ=UTC0", "ESCDELAY=25"}, .cwd = dir.path()});
    ASSERT_TRUE(term.settle());
    term.send_text("W");
    ASSERT_TRUE(term.settle());
    ASSERT_EQ(term.row_text(21).substr(3, 39), "Save as (Return saves, Escape cancels):");
    term.resize(20, 60);
    ASSERT_TRUE(term.wait_until([&] { return term.row_text(0).rfind(kTooSmall, 0) == 0; }));
    ASSERT_TRUE(term.settle());
    if (!escape) {
      term.send_text("q");
      EXPECT_EQ(term.wait_exit(), 0);
      continue;
    }
    term.send_key(Key::Escape);
    // Taken once ESCDELAY has passed; the screen cannot show it.
    term.wait_until([] { return false; }, 300ms);
    ASSERT_TRUE(term.settle());
    term.resize(24, 80);
    ASSERT_TRUE(term.wait_until([&] { return term.row_text(23).rfind(kVersion.substr(0, 79), 0) == 0; }));
    ASSERT_TRUE(term.settle());
    // The main form's keys again: '5' goes into the frequency, not into a name.
    term.send_text("5");
    ASSERT_TRUE(term.settle());
    EXPECT_EQ(term.row_text(9).substr(20, 6), "  4405");
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
  }
}

// The fewest rows follow the number of harmonics: three harmonic rows when
// there are that many, fewer when not; below 80 columns never.
TEST(TooSmall, TheFewestRowsFollowTheHarmonicsAndTheColumnsStayAt80) {
  struct Case {
    int harmonics, rows, cols;
    std::string line;  // empty: the form shows
  };
  const Case cases[] = {
      {13, 16, 80, ""},
      {13, 15, 80, "toneloom needs at least 80x16 (this terminal is 80x15)"},
      {13, 24, 79, "toneloom needs at least 80x16 (this terminal is 79x24)"},
      {2, 14, 80, ""},
      {2, 13, 80, "toneloom needs at least 80x14 (this terminal is 80x13)"},
      {3, 15, 80, ""},
      {3, 14, 80, "toneloom needs at least 80x15 (this terminal is 80x14)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "-c " << c.harmonics << " on " << c.cols << "x" << c.rows);
    Session s({.args = {"-c", std::to_string(c.harmonics)}, .rows = c.rows, .cols = c.cols});
    ASSERT_TRUE(s.term().settle());
    if (c.line.empty()) {
      EXPECT_EQ(s.term().row_text(c.rows - 1).substr(0, kVersion.size()), kVersion) << s.term().screen_text();
    } else {
      EXPECT_EQ(s.term().row_text(0).substr(0, c.line.size()), c.line);
      EXPECT_EQ(s.term().find_text("Ver."), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace screen
