// SPDX-License-Identifier: BSD-2-Clause
// Key tables of the field editors, run through actfield on an in-process
// curses screen: value, cursor, result and what is drawn.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "curses_screen.h"
#include "fields.h"

namespace {

// Sends keys to fields through actfield and checks its result, the edited data, the field's
// position and the cells on the curses screen. Number, text and option fields each have a table of
// cases and one parameterised test, which creates the field, sets its position, draws it with
// putfield and then sends the keys in order. actfield answers kUsed when it consumed a key and
// returns the key itself when the caller should handle it. The tests after the tables cover fields
// cut by the edge, locked, off the screen or of an unknown kind. Every test starts on the blank
// screen that CursesTest sets up and releases its fields with std::free.
constexpr int kCtrlH = 8;
constexpr int kTab = 9;
constexpr int kReturn = 13;
constexpr int kDel = 127;
// Has the same value as curses' ERR, so for the key ERR a result of "used" cannot be told from
// "handed back".
constexpr int kUsed = -1;

// Where the last refresh left the terminal's cursor.
Cursor terminal_cursor() { return {getcury(newscr), getcurx(newscr)}; }

// ---- numbers ----

struct NumCase {
  const char* name;
  int width;
  // Digits after the point. The value stays a whole number: 100 with dp 2 is shown as "1.00".
  int dp;
  int value;
  // Counts cells from the right end, starting at 0, and the point takes a cell too. In "1.00"
  // positions 0 and 1 are the decimals, 2 is the point and 3 is the units digit.
  int pos;
  std::vector<int> keys;
  int result;  // of the last key
  int value_after;
  int pos_after;
  const char* shown;  // the field's cells afterwards; nullptr: not checked
  // The cut-field rows use 76, which leaves 4 of the 80 columns for a field 6 wide.
  int col = 10;
};

// gtest prints a parameter through this function, so a failure shows the case's name instead of
// its raw bytes.
void PrintTo(const NumCase& c, std::ostream* out) { *out << c.name; }

class NumberKeys : public CursesTest, public ::testing::WithParamInterface<NumCase> {};

TEST_P(NumberKeys, ChangeValueAndCursor) {
  const NumCase& c = GetParam();
  const chtype attr = COLOR_PAIR(6) | A_BOLD;
  int value = c.value;
  // newfield takes the column before the row, while text_at and Cursor take the row first. The
  // field edits the local value through the pointer.
  scfield* f = newfield(FLD_NUM, attr, c.col, 2, c.width, &value, 0, c.dp);
  ASSERT_NE(f, nullptr);
  // Set directly, so a row can start with a position outside the field, such as 12 or -4, and show
  // that actfield clamps it.
  f->pos = c.pos;
  putfield(f);
  int result = 0;
  // Only the last key's result is kept; in a row with several keys the earlier results are not
  // checked.
  for (int key : c.keys) result = actfield(key, f);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(value, c.value_after);
  EXPECT_EQ(f->pos, c.pos_after);
  // The cells left of the screen's edge: 4 for a width of 6 at column 76.
  int n = std::min(c.width, kCols - c.col);
  if (c.shown) {
    EXPECT_EQ(text_at(2, c.col, n), c.shown);
    EXPECT_TRUE(all_cells_have(2, c.col, n, attr));
  }
  // Used or handed back, the cursor stands on the digit being edited, refreshed.
  Cursor editing{2, c.col + n - c.pos_after - 1};
  // Positions count from the right, so the column is col + n - pos - 1: with col 10, n 6 and pos 1
  // that is 14, the tens. In a cut field the count starts at the last visible cell.
  EXPECT_EQ(stdscr_cursor(), editing);
  // Reads newscr without refreshing first, so this holds only if actfield did the refresh itself.
  EXPECT_EQ(terminal_cursor(), editing);
  std::free(f);
}

// Plus and minus change the value by the place under the cursor: 15 at position 1 becomes 25 or 5.
// A typed digit takes that place and moves the digits from there up one to the left, so 34 with a
// 9 on the tens gives 394. The limit is what the visible digit cells can hold, 9.99 for width 4
// with dp 2, and nine nines at most even in wider fields. The cursor goes no further left than
// position 8. A refused increase still counts as used, whereas going from 5 below zero hands the
// key back.
const NumCase kNumberCases[] = {
    {"digits enter from the right", 6, 0, 0, 0, {'1', '2', '3'}, kUsed, 123, 0, "   123"},
    {"backspace removes the last digit", 6, 0, 34, 0, {KEY_BACKSPACE}, kUsed, 3, 0, "     3"},
    {"ctrl-h removes", 6, 0, 34, 0, {kCtrlH}, kUsed, 3, 0, "     3"},
    {"del removes", 6, 0, 34, 0, {kDel}, kUsed, 3, 0, "     3"},
    {"delete-char removes", 6, 0, 34, 0, {KEY_DC}, kUsed, 3, 0, "     3"},
    {"backspace on the tens", 6, 0, 34, 1, {KEY_BACKSPACE}, kUsed, 4, 1, "     4"},
    {"digit inserted on the tens", 6, 0, 34, 1, {'9'}, kUsed, 394, 1, "   394"},
    {"plus at the maximum is refused", 3, 0, 999, 0, {'+'}, kUsed, 999, 0, "999"},
    {"digit at the maximum is refused", 3, 0, 999, 0, {'5'}, kUsed, 999, 0, "999"},
    {"up adds the unit", 6, 0, 15, 1, {KEY_UP}, kUsed, 25, 1, "    25"},
    {"minus on the tens", 6, 0, 15, 1, {'-'}, kUsed, 5, 1, "     5"},
    {"minus below zero is handed back", 6, 0, 5, 1, {'-'}, '-', 5, 1, "     5"},
    {"down below zero is handed back", 6, 0, 5, 1, {KEY_DOWN}, KEY_DOWN, 5, 1, "     5"},
    {"down to zero", 6, 0, 1, 0, {KEY_DOWN}, kUsed, 0, 0, "     0"},
    {"left skips the point", 4, 2, 100, 1, {KEY_LEFT}, kUsed, 100, 3, "1.00"},
    {"right skips the point", 4, 2, 100, 3, {KEY_RIGHT}, kUsed, 100, 1, "1.00"},
    {"left at the left end is handed back", 4, 2, 100, 3, {KEY_LEFT}, KEY_LEFT, 100, 3, "1.00"},
    {"right at the right end is handed back", 4, 2, 100, 0, {KEY_RIGHT}, KEY_RIGHT, 100, 0, "1.00"},
    {"up on the units", 4, 2, 100, 3, {KEY_UP}, kUsed, 200, 3, "2.00"},
    {"up past the maximum is refused", 4, 2, 900, 3, {KEY_UP}, kUsed, 900, 3, "9.00"},
    {"on the point the units digit is meant", 4, 2, 100, 2, {'+'}, kUsed, 200, 2, "2.00"},
    {"left when the point is the first cell", 3, 2, 5, 1, {KEY_LEFT}, kUsed, 5, 1, ".05"},
    {"left through the digits", 6, 2, 12345, 0, {KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT}, kUsed, 12345, 5,
     "123.45"},
    {"digit before the point", 6, 2, 2345, 4, {'7'}, kUsed, 27345, 4, "273.45"},
    {"digit before the point beyond the maximum", 6, 2, 12345, 4, {'7'}, kUsed, 12345, 4, "123.45"},
    {"left stops on cell 8", 10, 0, 5, 8, {KEY_LEFT}, KEY_LEFT, 5, 8, "         5"},
    {"left onto a point on cell 8 stays there", 12, 8, 5, 7, {KEY_LEFT}, kUsed, 5, 8, "  0.00000005"},
    {"a point on cell 8 acts on the units", 12, 8, 5, 7, {KEY_LEFT, '+'}, kUsed, 100000005, 8, "  1.00000005"},
    {"cursor beyond cell 8 is clamped", 10, 0, 5, 12, {'+'}, kUsed, 100000005, 8, " 100000005"},
    {"negative cursor is clamped", 6, 0, 5, -4, {'+'}, kUsed, 6, 0, "     6"},
    {"other keys are handed back", 6, 0, 42, 0, {'a'}, 'a', 42, 0, "    42"},
    {"tab is handed back", 6, 0, 42, 0, {kTab}, kTab, 42, 0, "    42"},
    {"a digit code above 7 bits is handed back", 6, 0, 42, 0, {'5' + 256}, '5' + 256, 42, 0, "    42"},
    // No wrap-around: results beyond the field or an int are refused.
    {"nine nines and a digit", 10, 0, 999999999, 0, {'9'}, kUsed, 999999999, 0, " 999999999"},
    {"nine nines and plus", 10, 0, 999999999, 0, {'+'}, kUsed, 999999999, 0, " 999999999"},
    {"nine nines, up on cell 8", 10, 0, 999999999, 8, {KEY_UP}, kUsed, 999999999, 8, " 999999999"},
    {"digit on the top cell", 10, 0, 99999999, 8, {'9'}, kUsed, 999999999, 8, " 999999999"},
    {"largest int and a digit", 12, 0, INT_MAX, 0, {'9'}, kUsed, INT_MAX, 0, "  2147483647"},
    {"largest int and up on cell 8", 12, 0, INT_MAX, 8, {KEY_UP}, kUsed, INT_MAX, 8, "  2147483647"},
    {"above the maximum, a delete brings it back", 3, 0, 5000, 0, {KEY_BACKSPACE}, kUsed, 500, 0, "500"},
    {"above the maximum, plus is refused", 3, 0, 5000, 0, {'+'}, kUsed, 5000, 0, "000"},
    {"smallest int and minus", 12, 0, INT_MIN, 0, {'-'}, kUsed, INT_MIN, 0, nullptr},
    {"smallest int and a digit", 12, 0, INT_MIN, 8, {'9'}, kUsed, INT_MIN, 8, nullptr},
    // A field cut by the right edge is edited over its visible cells.
    {"cut field: its visible cells set the maximum", 6, 0, 999, 0, {'9', '9'}, kUsed, 9999, 0, "9999", 76},
    {"cut field: left stops at the edge's cell", 6, 0, 5, 3, {KEY_LEFT}, KEY_LEFT, 5, 3, nullptr, 76},
};

// Without a name generator gtest numbers the cases by their place in the table, so a row inserted
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, NumberKeys, ::testing::ValuesIn(kNumberCases));

// ---- texts ----

struct TextCase {
  const char* name;
  int width;
  const char* text;
  // Counts from the left, unlike the position in a number field.
  int pos;
  std::vector<int> keys;
  int result;
  const char* text_after;  // the whole buffer up to its NUL
  int pos_after;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextKeys : public CursesTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextKeys, ChangeTextAndCursor) {
  const TextCase& c = GetParam();
  const chtype attr = COLOR_PAIR(4) | A_BOLD;
  char text[32] = {};
  std::strcpy(text, c.text);
  // Marks the rest of the buffer so that stray writes show: "abc" is followed by its NUL and 28
  // '#' characters.
  std::memset(text + std::strlen(text) + 1, '#', sizeof text - std::strlen(text) - 1);
  // Snapshot for the check of everything behind text[width], the terminator's place. In the row
  // that cuts "abcdefghij" to 5, the letters "ghij" lie in that part and must survive.
  const std::string before(text, sizeof text);
  scfield* f = newfield(FLD_STR, attr, 10, 4, c.width, text, 0, 0);
  ASSERT_NE(f, nullptr);
  f->pos = c.pos;
  putfield(f);
  int result = 0;
  for (int key : c.keys) result = actfield(key, f);
  EXPECT_EQ(result, c.result);
  // The blank fill is stored in the buffer, not just drawn, so "abc" in a field of 10 ends up with
  // seven spaces behind it.
  EXPECT_STREQ(text, c.text_after);
  // Nothing written past the terminator.
  EXPECT_EQ(std::string(text + c.width + 1, sizeof text - c.width - 1), before.substr(c.width + 1));
  EXPECT_EQ(f->pos, c.pos_after);
  EXPECT_EQ(text_at(4, 10, c.width), c.text_after);
  EXPECT_TRUE(all_cells_have(4, 10, c.width, attr));
  EXPECT_EQ(stdscr_cursor(), (Cursor{4, 10 + c.pos_after}));
  std::free(f);
}

// Typed characters are inserted and the one in the last cell drops out. On the last cell the
// cursor cannot advance, so after End the y pushes out the x typed before it. Codes 32 to 126
// count as text; 31, 200 and 'a' + 256 come back to the caller. Backspace on the first cell is
// used up without effect, while Left there is handed back so that the caller can act on it.
const TextCase kTextCases[] = {
    {"a short text is blank-filled", 10, "abc", 0, {KEY_HOME}, kUsed, "abc       ", 0},
    {"a long text is cut", 5, "abcdefghij", 0, {KEY_HOME}, kUsed, "abcde", 0},
    {"typing inserts", 10, "abc", 0, {'x', 'y'}, kUsed, "xyabc     ", 2},
    {"typing in the middle pushes the last character out", 10, "abcdefghij", 3, {'x'}, kUsed, "abcxdefghi", 4},
    {"space and tilde are characters", 10, "abc", 3, {' ', '~'}, kUsed, "abc ~     ", 5},
    {"typing on the last cell replaces it", 10, "abc", 0, {KEY_END, 'x', 'y'}, kUsed, "abc      y", 9},
    {"backspace removes before the cursor", 10, "abcd", 2, {KEY_BACKSPACE}, kUsed, "acd       ", 1},
    {"ctrl-h removes", 10, "abcd", 2, {kCtrlH}, kUsed, "acd       ", 1},
    {"del removes", 10, "abcd", 2, {kDel}, kUsed, "acd       ", 1},
    {"backspace on the first cell changes nothing", 10, "abc", 0, {KEY_BACKSPACE}, kUsed, "abc       ", 0},
    {"delete-char removes under the cursor", 10, "abcdefghij", 1, {KEY_DC}, kUsed, "acdefghij ", 1},
    {"left", 10, "abc", 3, {KEY_LEFT}, kUsed, "abc       ", 2},
    {"left on the first cell is handed back", 10, "abc", 0, {KEY_LEFT}, KEY_LEFT, "abc       ", 0},
    {"right", 10, "abc", 3, {KEY_RIGHT}, kUsed, "abc       ", 4},
    {"right on the last cell is handed back", 10, "abc", 9, {KEY_RIGHT}, KEY_RIGHT, "abc       ", 9},
    {"home", 10, "abc", 6, {KEY_HOME}, kUsed, "abc       ", 0},
    {"end", 10, "abc", 0, {KEY_END}, kUsed, "abc       ", 9},
    {"a cursor beyond the field is clamped", 10, "abc", 15, {kTab}, kTab, "abc       ", 9},
    {"a negative cursor is clamped", 10, "abc", -3, {kTab}, kTab, "abc       ", 0},
    {"tab is handed back", 10, "abc", 1, {kTab}, kTab, "abc       ", 1},
    {"return is handed back", 10, "abc", 1, {kReturn}, kReturn, "abc       ", 1},
    {"no key is handed back", 10, "abc", 1, {ERR}, ERR, "abc       ", 1},
    {"up is handed back", 10, "abc", 1, {KEY_UP}, KEY_UP, "abc       ", 1},
    {"other control characters are handed back", 10, "abc", 1, {31}, 31, "abc       ", 1},
    {"codes of 128 and above are handed back", 10, "abc", 1, {200}, 200, "abc       ", 1},
    {"a letter code above 7 bits is handed back", 10, "abc", 1, {'a' + 256}, 'a' + 256, "abc       ", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, TextKeys, ::testing::ValuesIn(kTextCases));

// ---- options ----

const char* kOptions[] = {"sine", "square", "noise", nullptr};

struct OptionCase {
  const char* name;
  // An index into the list of options, not a cell; the cursor on the screen does not follow it.
  int pos;
  std::vector<int> keys;
  int result;
  int pos_after;
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class OptionKeys : public CursesTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionKeys, ChangeChoice) {
  const OptionCase& c = GetParam();
  const chtype attr = COLOR_PAIR(2);
  // No count is passed: the list's closing nullptr marks its end.
  scfield* f = newfield(FLD_OPT, attr, 10, 5, 8, kOptions, 0, 0);
  ASSERT_NE(f, nullptr);
  f->pos = c.pos;
  putfield(f);
  int result = 0;
  for (int key : c.keys) result = actfield(key, f);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(f->pos, c.pos_after);
  std::string shown = kOptions[c.pos_after];
  // The cells behind a short name must be blanked, or going from "square" to "sine" would leave
  // "re" standing.
  EXPECT_EQ(text_at(5, 10, 8), shown + std::string(8 - shown.size(), ' '));
  EXPECT_TRUE(all_cells_have(5, 10, 8, attr));
  // The cursor stays on the field's first cell whichever option is chosen.
  EXPECT_EQ(stdscr_cursor(), (Cursor{5, 10}));
  std::free(f);
}

// The list is a ring of three: down from 2 gives 0 and up from 0 gives 2. A position outside it is
// treated as 0 before the key acts, so 7 followed by down ends at 1. Left and Right are handed
// back, as an option field has no cells to move between.
const OptionCase kOptionCases[] = {
    {"space goes to the next", 0, {' '}, kUsed, 1},
    {"down goes to the next", 1, {KEY_DOWN}, kUsed, 2},
    {"space after the last gives the first", 2, {' '}, kUsed, 0},
    {"down after the last gives the first", 2, {KEY_DOWN}, kUsed, 0},
    {"up goes to the previous", 2, {KEY_UP}, kUsed, 1},
    {"up on the first gives the last", 0, {KEY_UP}, kUsed, 2},
    {"backspace on the first gives the last", 0, {KEY_BACKSPACE}, kUsed, 2},
    {"ctrl-h goes back", 1, {kCtrlH}, kUsed, 0},
    {"del goes back", 1, {kDel}, kUsed, 0},
    {"end gives the last", 0, {KEY_END}, kUsed, 2},
    {"home gives the first", 2, {KEY_HOME}, kUsed, 0},
    {"tab is handed back", 1, {kTab}, kTab, 1},
    {"return is handed back", 1, {kReturn}, kReturn, 1},
    {"left is handed back", 1, {KEY_LEFT}, KEY_LEFT, 1},
    {"no key is handed back", 1, {ERR}, ERR, 1},
    {"letters are handed back", 1, {'n'}, 'n', 1},
    {"a cursor outside the list counts as the first", 7, {KEY_DOWN}, kUsed, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, OptionKeys, ::testing::ValuesIn(kOptionCases));

class EditOption : public CursesTest {};

TEST_F(EditOption, ASingleOptionStaysAndAFieldCutByTheEdgeDrawsItsVisiblePart) {
  const char* only[] = {"only", nullptr};
  scfield* f = newfield(FLD_OPT, 0, 10, 5, 8, only, 0, 0);
  ASSERT_NE(f, nullptr);
  // In a list of one, the next and the previous option are the same one, yet the key still counts
  // as used. putfield was not called here, so the text checked below was drawn by actfield.
  EXPECT_EQ(actfield(KEY_DOWN, f), kUsed);
  EXPECT_EQ(actfield(KEY_UP, f), kUsed);
  EXPECT_EQ(f->pos, 0);
  EXPECT_EQ(text_at(5, 10, 8), "only    ");

  // Column 75 leaves 5 cells before the edge, so "square" shows as "squar".
  scfield* cut = newfield(FLD_OPT, A_BOLD, 75, 6, 10, kOptions, 0, 0);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(actfield(KEY_DOWN, cut), kUsed);
  EXPECT_EQ(text_at(6, 75, 5), "squar");
  std::free(f);
  std::free(cut);
}

// ---- actfield itself ----

class ActField : public CursesTest {};

TEST_F(ActField, LockedFieldHandsEveryKeyBackUntouched) {
  int value = 15;
  char text[11] = "abc";
  scfield* fields[] = {
      newfield(FLD_NUM | FLD_LOCK, A_BOLD, 10, 2, 6, &value, 0, 0),
      newfield(FLD_STR | FLD_LOCK, A_BOLD, 10, 3, 10, text, 0, 0),
      newfield(FLD_OPT | FLD_LOCK, A_BOLD, 10, 4, 8, kOptions, 0, 0),
  };
  for (scfield* f : fields) {
    ASSERT_NE(f, nullptr);
    // Parks the cursor away from the fields, so that any move made by actfield would be noticed.
    wmove(stdscr, 20, 1);
    // The int{} casts give the list a single element type, which the braced range needs.
    for (int key : {KEY_UP, int{'7'}, KEY_LEFT, ERR, int{' '}}) EXPECT_EQ(actfield(key, f), key);
    EXPECT_EQ(f->pos, 0);
    EXPECT_EQ(stdscr_cursor(), (Cursor{20, 1}));
    std::free(f);
  }
  EXPECT_EQ(value, 15);
  EXPECT_STREQ(text, "abc");
  // Nothing was drawn before, so blank rows prove that a locked field is not even redrawn. Ten
  // cells cover the widest of the three.
  for (int row = 2; row <= 4; ++row) EXPECT_EQ(text_at(row, 10, 10), std::string(10, ' '));
}

TEST_F(ActField, UnknownKindAndFieldsOffTheScreenDropTheKey) {
  int value = 15;
  scfield* unknown = newfield(FLD_NUM, 0, 10, 2, 6, &value, 0, 0);
  // Rows end at kRows - 1 and columns at kCols - 1, so this field and the next lie just past the
  // edge. newfield still creates them; it is actfield that ignores them.
  scfield* below = newfield(FLD_NUM, 0, 10, kRows, 6, &value, 0, 0);
  scfield* right = newfield(FLD_NUM, 0, kCols, 2, 6, &value, 0, 0);
  ASSERT_TRUE(unknown && below && right);
  // Changed after creation, so the field is otherwise a normal number field and only its kind is
  // unknown to actfield.
  unknown->type = 3;
  for (scfield* f : {unknown, below, right})
    for (int key : {int{'7'}, KEY_UP, KEY_LEFT, kTab}) EXPECT_EQ(actfield(key, f), kUsed);
  EXPECT_EQ(value, 15);
  EXPECT_EQ(below->pos, 0);
  // Without a field the key comes back, unlike the dropped keys above.
  EXPECT_EQ(actfield(KEY_UP, nullptr), KEY_UP);
  std::free(unknown);
  std::free(below);
  std::free(right);
}

TEST_F(ActField, NoKeyRedrawsANumberFieldAndPlacesTheCursor) {
  int value = 1234;
  const chtype attr = COLOR_PAIR(6) | A_BOLD;
  scfield* f = newfield(FLD_NUM, attr, 30, 7, 6, &value, 0, 2);
  ASSERT_NE(f, nullptr);
  f->pos = 3;
  // The field was not drawn before, so the cells and the cursor checked below come from this call
  // alone.
  EXPECT_EQ(actfield(ERR, f), kUsed);
  EXPECT_EQ(text_at(7, 30, 6), " 12.34");
  EXPECT_TRUE(all_cells_have(7, 30, 6, attr));
  // 30 + 6 - 3 - 1 = 32, the cell of the 2 in " 12.34", which is the units digit.
  EXPECT_EQ(terminal_cursor(), (Cursor{7, 32}));
  std::free(f);
}

}  // namespace
