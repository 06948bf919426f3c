// SPDX-License-Identifier: BSD-2-Clause
// Fields end to end: fielddemo in a pseudo-terminal, read back through the
// terminal harness (characters, colours, bold, reverse and the cursor) under
// terminal types with 64, 256 and no colour pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths.h"
#include "term_harness.h"

namespace {

using harness::Cell;
using harness::Key;
using harness::kDefaultColor;
using harness::Pos;
using harness::Terminal;

constexpr int kRed = 1;
constexpr int kYellow = 3;
constexpr int kBlue = 4;
constexpr int kCyan = 6;
constexpr char kQuit[] = "\x18";  // Ctrl-X

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

struct TermType {
  std::string term;
  int pairs;  // COLOR_PAIRS as fielddemo reports it; 0 without colours
  std::string program = "fielddemo";
};

void PrintTo(const TermType& type, std::ostream* out) { *out << type.program << " on " << type.term; }

class FieldDemo : public ::testing::TestWithParam<TermType> {
 protected:
  bool colour() const { return GetParam().pairs > 0; }

  // The look of a field's cells: red on cyan and bold, or bold alone without
  // colours; highlighted, the colours swap, or reverse video comes on.
  Cell field_cell(char c, bool highlighted) const {
    if (colour())
      return highlighted ? Cell{std::string(1, c), kCyan, kRed, true} : Cell{std::string(1, c), kRed, kCyan, true};
    return Cell{std::string(1, c), kDefaultColor, kDefaultColor, true, highlighted};
  }

  void expect_field(int row, int col, const std::string& text, bool highlighted) {
    for (size_t i = 0; i < text.size(); ++i) {
      int at = col + static_cast<int>(i);
      EXPECT_EQ(term.cell(row, at), field_cell(text[i], highlighted))
          << "cell " << Pos{row, at} << "\n" << term.screen_text();
    }
  }

  // Every field at start, the first one highlighted; the locked one keeps its reversed look.
  void expect_fields(int highlighted, const std::vector<std::string>& texts) {
    const int rows[] = {2, 3, 4, 5, 6};
    for (int i = 0; i < 5; ++i) expect_field(rows[i], 10, texts[i], i == highlighted || i == 4);
  }

  std::string status() { return trimmed(term.row_text(8)); }

  void send(Key key) {
    term.send_key(key);
    ASSERT_TRUE(term.settle());
  }
  void type(const std::string& text) {
    term.send_text(text);
    ASSERT_TRUE(term.settle());
  }

  Terminal term{{bin_path(GetParam().program)}, {.term = GetParam().term}};
};

const std::vector<std::string> kFirstTexts = {"   440", "1.0000", "abc       ", "sine    ", "   7"};

TEST_P(FieldDemo, FirstScreenHighlightsTheCurrentFieldAndPutsTheCursorOnItsLastDigit) {
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(trimmed(term.row_text(0)), "pairs " + std::to_string(GetParam().pairs));
  expect_fields(0, kFirstTexts);
  // The cells next to a field are not part of it.
  EXPECT_EQ(term.cell(2, 9).text, " ");
  EXPECT_NE(term.cell(2, 16), field_cell(' ', true));
  EXPECT_EQ(term.cursor(), (Pos{2, 15}));
  type(kQuit);
  EXPECT_EQ(term.wait_exit(), 0);
}

TEST_P(FieldDemo, MovingBetweenFieldsMovesTheHighlightAndTheCursor) {
  ASSERT_TRUE(term.settle());
  struct Step {
    int current;
    Pos cursor;  // a number's last digit, a text's first character, an option's last cell
  };
  // Tab skips the locked field and wraps to the first.
  const Step steps[] = {{1, {3, 15}}, {2, {4, 10}}, {3, {5, 17}}, {0, {2, 15}}};
  for (const Step& step : steps) {
    send(Key::Tab);
    expect_fields(step.current, kFirstTexts);
    EXPECT_EQ(term.cursor(), step.cursor) << "field " << step.current;
  }
}

TEST_P(FieldDemo, KeysEditTheFieldsOnTheScreen) {
  ASSERT_TRUE(term.settle());
  // Number: a digit enters from the right, the arrows walk the digits.
  type("5");
  expect_field(2, 10, "  4405", true);
  EXPECT_EQ(status(), "key 53 -> -1");
  EXPECT_EQ(term.cursor(), (Pos{2, 15}));
  send(Key::Left);
  EXPECT_EQ(term.cursor(), (Pos{2, 14}));
  send(Key::Up);
  expect_field(2, 10, "  4415", true);
  EXPECT_EQ(term.cursor(), (Pos{2, 14}));
  send(Key::Right);
  send(Key::Right);  // handed back at the right end: the next field
  EXPECT_EQ(status(), "key 261 -> 261");
  expect_field(2, 10, "  4415", false);
  expect_field(3, 10, "1.0000", true);
  EXPECT_EQ(term.cursor(), (Pos{3, 15}));

  // Decimal places: the cursor steps over the point.
  for (int i = 0; i < 4; ++i) send(Key::Left);
  EXPECT_EQ(term.cursor(), (Pos{3, 10}));
  send(Key::Down);
  expect_field(3, 10, "0.0000", true);
  type("-");
  EXPECT_EQ(status(), "key 45 -> 45");  // below zero: handed back
  send(Key::Right);
  EXPECT_EQ(term.cursor(), (Pos{3, 12}));

  // Text: characters are inserted at the cursor.
  send(Key::Tab);
  EXPECT_EQ(term.cursor(), (Pos{4, 10}));
  type("Xy");
  expect_field(4, 10, "Xyabc     ", true);
  EXPECT_EQ(term.cursor(), (Pos{4, 12}));
  send(Key::Backspace);
  expect_field(4, 10, "Xabc      ", true);
  EXPECT_EQ(term.cursor(), (Pos{4, 11}));

  // Options: Space and Up run through the list. Drawn as a field the cursor
  // goes to its last cell; the editor draws at the first cell and leaves it there.
  send(Key::Tab);
  EXPECT_EQ(term.cursor(), (Pos{5, 17}));
  type(" ");
  expect_field(5, 10, "square  ", true);
  EXPECT_EQ(term.cursor(), (Pos{5, 10}));
  send(Key::Up);
  send(Key::Up);
  expect_field(5, 10, "noise   ", true);
  EXPECT_EQ(term.cursor(), (Pos{5, 10}));

  // Left handed back by the first field wraps past the locked field to the options.
  send(Key::Tab);
  for (int i = 0; i < 6; ++i) send(Key::Left);
  EXPECT_EQ(status(), "key 260 -> 260");
  expect_field(2, 10, "  4415", false);
  expect_field(5, 10, "noise   ", true);
  expect_field(6, 10, "   7", true);
  EXPECT_EQ(term.cursor(), (Pos{5, 17}));
}

INSTANTIATE_TEST_SUITE_P(Terminals, FieldDemo,
                         ::testing::Values(TermType{"xterm", 64}, TermType{"xterm-256color", 256},
                                           TermType{"vt100", 0}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

#ifdef FIELDDEMO_WIDE
// The wide library reports 65536 pairs on a 256-colour terminal; the mirror
// pairs still come from the first 256, so the highlight inverts the colours.
INSTANTIATE_TEST_SUITE_P(WideCurses, FieldDemo,
                         ::testing::Values(TermType{"xterm-256color", 65536, "fielddemo_wide"},
                                           TermType{"xterm", 64, "fielddemo_wide"}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });
#endif

// A terminal wider than 256 columns: a full-width run is drawn whole.
TEST(FieldDemoWide, FullWidthRunReachesTheLastColumnButOne) {
  Terminal term({bin_path("fielddemo")}, {.rows = 24, .cols = 300, .term = "xterm"});
  ASSERT_TRUE(term.settle());
  std::string row = term.row_text(10);
  std::string digits;
  for (int i = 0; i < 299; ++i) digits += static_cast<char>('0' + i % 10);
  EXPECT_EQ(row, digits + " ");
  for (int col : {0, 254, 255, 256, 298}) EXPECT_EQ(term.cell(10, col), (Cell{row.substr(col, 1), kYellow, kBlue}));
  EXPECT_EQ(term.cursor(), (Pos{2, 15}));
}

}  // namespace
