// SPDX-License-Identifier: BSD-2-Clause
// Field records, the highlight rule and drawing, on an in-process curses screen.
#include "fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "curses_screen.h"

namespace {

// Checks how field records are made and copied, how an attribute is turned into its highlighted
// form and back, and how numbers, texts and whole fields reach the screen. A drawing test places
// the cursor, makes the call and reads characters, attributes and cursor back from the curses
// window. putfrac and putfstr draw at the cursor and leave it there, while putfield goes to the
// field's own place and ends on the cell being edited. Records from newfield are released with
// std::free. The highlight tests overwrite the library's global COLOR_PAIRS, and the last test
// needs a process in which curses has not started.
const char* kOptions[] = {"sine", "square", "noise", nullptr};

// ---- records ----

TEST(NewField, RefusesUnknownKindsAndOptionFieldsWithoutList) {
  // 0x100 is the lock flag without a kind. FLD_OPT is a known kind and is refused here because the
  // list pointer is null.
  for (int type : {0, 3, 5, 8, 0x100, FLD_OPT}) {
    EXPECT_EQ(newfield(type, 0, 1, 2, 6, nullptr, 0, 0), nullptr) << "type " << type;
  }
}

TEST(NewField, StoresMembersWithColumnBeforeRowInTheCall) {
  int value = 42;
  // Neighbouring arguments get different values, so a swapped pair such as column 7 and row 9
  // cannot pass unnoticed.
  scfield* f = newfield(FLD_NUM | FLD_LOCK, 0x600 | A_BOLD, 7, 9, 6, &value, 3, 4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, 0x101);
  EXPECT_EQ(f->row, 9);
  EXPECT_EQ(f->col, 7);
  EXPECT_EQ(f->attr, 0x600u | A_BOLD);
  EXPECT_EQ(f->data, &value);
  EXPECT_EQ(f->width, 6);
  EXPECT_EQ(f->pos, 0);
  EXPECT_EQ(f->aux, 3);
  EXPECT_EQ(f->dp, 4);
  std::free(f);
}

TEST(NewField, InlineValuesFollowTheRecordZeroed) {
  scfield* num = newfield(FLD_NUM, 0, 0, 0, 6, nullptr, 0, 0);
  ASSERT_NE(num, nullptr);
  // Without a caller's variable the value lies in the same allocation, directly behind the record,
  // so one std::free releases both.
  EXPECT_EQ(num->data, static_cast<void*>(num + 1));
  EXPECT_EQ(*static_cast<int*>(num->data), 0);

  scfield* str = newfield(FLD_STR, 0, 0, 0, 10, nullptr, 0, 0);
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->data, static_cast<void*>(str + 1));
  char* text = static_cast<char*>(str->data);
  EXPECT_STREQ(text, "");
  std::memset(text, 'x', 12);  // width + 2 bytes are ours (the sanitizer build checks)

  // A negative width still leaves room for the terminator an editor stores.
  scfield* narrow = newfield(FLD_STR, 0, 0, 0, -5, nullptr, 0, 0);
  ASSERT_NE(narrow, nullptr);
  std::memset(narrow->data, 0, 2);
  std::free(num);
  std::free(str);
  std::free(narrow);
}

TEST(DupField, CopiesEveryMemberAndSharesTheValue) {
  scfield* f = newfield(FLD_NUM, 0x300, 4, 5, 6, nullptr, 1, 2);
  ASSERT_NE(f, nullptr);
  f->pos = 3;
  scfield* copy = dupfield(f);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, f);
  EXPECT_EQ(std::memcmp(copy, f, sizeof *f), 0);
  EXPECT_EQ(copy->data, static_cast<void*>(f + 1));  // the first field's inline int
  EXPECT_EQ(dupfield(nullptr), nullptr);
  // This releases the copy's record alone. The int belongs to f's block, so a copy's value must
  // not be used once f is freed.
  std::free(copy);
  std::free(f);
}

TEST(Powers10, TenPowersThenZero) {
  // Wider than int because the loop's last step multiplies 10^9 to 10^10, which a 32-bit int
  // cannot hold.
  long long power = 1;
  for (int i = 0; i < 10; ++i, power *= 10) EXPECT_EQ(POWERS10[i], power) << i;
  EXPECT_EQ(POWERS10[10], 0);
}

// ---- highlight ----

// COLOR_PAIRS as the library reports it: 64 (xterm), 256 (xterm-256color,
// narrow), 65536 (xterm-256color, wide), 0 (no colours).
class ReverseAttr : public CursesTest {
 protected:
  // The count is saved after the base set-up, so that it is the one belonging to the running
  // screen.
  void SetUp() override {
    CursesTest::SetUp();
    saved_ = COLOR_PAIRS;
  }
  // COLOR_PAIRS outlives the test object, so a count left behind would reach later tests in the
  // same process.
  void TearDown() override { COLOR_PAIRS = saved_; }
  // This changes just the number that the rule reads; the library's pair table keeps its size.
  // That is enough here, as the tests using it compute attributes and draw nothing.
  void pairs(int count) { COLOR_PAIRS = count; }

 private:
  int saved_ = 0;
};

// The mirror is the pair count, capped at 256, minus the pair: 64 - 1 = 63, and with 65536 pairs
// 256 - 6 = 250. Subtracting again gives the first pair back, which is why one function both sets
// and clears the highlight.
TEST_F(ReverseAttr, SwapsAColourPairWithItsMirrorKeepingVideoBits) {
  struct Case {
    int pairs;
    chtype attr;
    chtype reversed;
  };
  const chtype video = A_BOLD | A_UNDERLINE;
  const Case cases[] = {
      {64, COLOR_PAIR(1) | video, COLOR_PAIR(63) | video},
      {64, COLOR_PAIR(6) | A_BOLD, COLOR_PAIR(58) | A_BOLD},
      {64, COLOR_PAIR(1) | A_REVERSE, COLOR_PAIR(63) | A_REVERSE},
      {256, COLOR_PAIR(1) | video, COLOR_PAIR(255) | video},
      // Beyond 256 pairs the mirror stays within the 8-bit pair field.
      {65536, COLOR_PAIR(1) | video, COLOR_PAIR(255) | video},
      {65536, COLOR_PAIR(6) | A_BOLD, COLOR_PAIR(250) | A_BOLD},
      {32767, COLOR_PAIR(2), COLOR_PAIR(254)},
  };
  for (const Case& c : cases) {
    pairs(c.pairs);
    EXPECT_EQ(reverse_attr(c.attr), c.reversed) << c.pairs << " pairs, attr " << std::hex << c.attr;
    EXPECT_EQ(reverse_attr(c.reversed), c.attr) << c.pairs << " pairs, attr " << std::hex << c.reversed;
  }
}

// Pair 0 and pairs at or above the count have no partner: 64 - 0 would be pair 64, which does not
// exist among 64 pairs. The exclusive-or also clears a reverse bit that was already set.
TEST_F(ReverseAttr, TogglesReverseVideoWithoutAMirrorPair) {
  struct Case {
    int pairs;
    chtype attr;
  };
  const Case cases[] = {
      {64, A_NORMAL},                  // pair 0
      {64, A_BOLD | A_REVERSE},        // pair 0, reverse set
      {0, COLOR_PAIR(1) | A_BOLD},     // colours not started
      {64, COLOR_PAIR(64)},            // no such pair on this terminal
      {64, COLOR_PAIR(200) | A_BOLD},
  };
  for (const Case& c : cases) {
    pairs(c.pairs);
    chtype reversed = reverse_attr(c.attr);
    EXPECT_EQ(reversed, c.attr ^ A_REVERSE) << c.pairs << " pairs, attr " << std::hex << c.attr;
    EXPECT_EQ(reverse_attr(reversed), c.attr);
  }
}

TEST_F(ReverseAttr, IsItsOwnInverseForEveryPair) {
  for (int count : {0, 8, 64, 256, 65536}) {
    pairs(count);
    // A pair number in a chtype has 8 bits, so 0 to 255 covers each one. With a count of 64 this
    // runs through both rules: pair 63 goes to pair 1, pair 200 toggles reverse video.
    for (int pair = 0; pair < 256; ++pair) {
      chtype attr = COLOR_PAIR(pair) | A_BOLD;
      chtype reversed = reverse_attr(attr);
      ASSERT_EQ(reverse_attr(reversed), attr) << count << " pairs, pair " << pair;
      // Only the colour and reverse bits may differ. The fatal form stops at the first failure
      // instead of reporting up to 5 * 256 of them.
      ASSERT_EQ(reversed & ~(A_COLOR | A_REVERSE), A_BOLD);
    }
  }
}

TEST_F(ReverseAttr, MirrorPairsCanBeInitialised) {
  // With the 64 pairs of xterm the mirror of every pair the screen uses is a real pair.
  for (int pair = 1; pair <= 6; ++pair) {
    // Pairs 1 to 6 give 63 down to 58, all below COLOR_PAIRS, as init_pair requires.
    int mirror = mirror_pair(pair);
    EXPECT_EQ(mirror, COLOR_PAIRS - pair);
    EXPECT_EQ(init_pair(static_cast<short>(mirror), COLOR_RED, COLOR_CYAN), OK) << mirror;
  }
}

// ---- drawing numbers ----

class PutFrac : public CursesTest {};

TEST_F(PutFrac, RightAlignedDigitsWithPointAndBlanks) {
  struct Case {
    int width;
    int dp;
    int value;
    const char* shown;
  };
  // Places, point and a units zero are filled in from the right before blanks begin: value 345 in
  // 8 cells with 3 places gives "345", ".", "0" and three blanks. The largest int has ten digits,
  // so with a point it fills 11 cells exactly.
  const Case cases[] = {
      {6, 0, 0, "     0"},
      {6, 0, 123, "   123"},
      {6, 0, 305, "   305"},  // an inner zero is a digit
      {2, 0, 123, "23"},      // only the lowest digits fit
      {6, 4, 10000, "1.0000"},
      {6, 4, 5, "0.0005"},
      {8, 3, 345, "   0.345"},
      {8, 3, 0, "   0.000"},
      {6, 2, 250, "  2.50"},
      {5, 4, 5, ".0005"},    // the point is the first cell: no units digit
      {3, 4, 5, "  5"},      // no room for the point
      {10, 0, 999999999, " 999999999"},
      {11, 2, 2147483647, "21474836.47"},
      {12, 0, 2147483647, "  2147483647"},
      {1, 0, 7, "7"},
  };
  const chtype attr = COLOR_PAIR(6) | A_BOLD;
  for (const Case& c : cases) {
    werase(stdscr);
    wmove(stdscr, 4, 3);
    EXPECT_EQ(putfrac(attr, c.value, c.width, c.dp), OK);
    int n = static_cast<int>(std::strlen(c.shown));
    // One cell more than the width is read, to catch a number that runs over its right end.
    EXPECT_EQ(text_at(4, 3, n + 1), std::string(c.shown) + " ") << c.width << "/" << c.dp << " " << c.value;
    EXPECT_TRUE(all_cells_have(4, 3, n, attr));
    EXPECT_EQ(stdscr_cursor(), (Cursor{4, 3}));
  }
}

TEST_F(PutFrac, NothingForNoWidthAndAtMostColsLessOne) {
  mvwaddstr(stdscr, 1, 0, "keep");
  wmove(stdscr, 1, 0);
  EXPECT_EQ(putfrac(0, 5, 0, 0), OK);
  EXPECT_EQ(putfrac(0, 5, -3, 0), OK);
  EXPECT_EQ(text_at(1, 0, 4), "keep");

  wmove(stdscr, 2, 0);
  // The width of 500 is cut to kCols - 1 before the number is aligned, so the 2 lands in column
  // kCols - 2 and no digit is lost.
  EXPECT_EQ(putfrac(0, 42, 500, 0), OK);
  EXPECT_EQ(text_at(2, kCols - 4, 4), " 42 ");  // the last column is left alone
}

// ---- drawing texts ----

class PutFStr : public CursesTest {};

TEST_F(PutFStr, BlankFillsAShortTextInTheSameAttribute) {
  const chtype attr = COLOR_PAIR(3);
  wmove(stdscr, 5, 2);
  EXPECT_EQ(putfstr(attr, "abc", 8), OK);
  EXPECT_EQ(text_at(5, 2, 9), "abc      ");
  EXPECT_TRUE(all_cells_have(5, 2, 8, attr));
  // The run covers columns 2 to 9, so column 10 is the first cell that must keep its plain look.
  EXPECT_EQ(cell_at(5, 10) & A_ATTRIBUTES, A_NORMAL);
  EXPECT_EQ(stdscr_cursor(), (Cursor{5, 2}));
}

TEST_F(PutFStr, CutsALongTextAndNeverTouchesTheLastColumn) {
  wmove(stdscr, 3, 0);
  putfstr(0, "abcdef", 3);
  EXPECT_EQ(text_at(3, 0, 6), "abc   ");

  std::string line(200, 'x');
  // The limit is on the length, kCols - 1 cells, and so spares the last column for a run that
  // starts at column 0.
  for (int length : {kCols, kCols + 1, 1000}) {
    werase(stdscr);
    wmove(stdscr, 6, 0);
    putfstr(A_BOLD, line.c_str(), length);
    EXPECT_EQ(text_at(6, 0, kCols), std::string(kCols - 1, 'x') + " ") << length;
  }
}

TEST_F(PutFStr, StoresBytesAsTheyAre) {
  const char text[] = "\x01\t\x7f\xe9\xff";
  wmove(stdscr, 2, 0);
  putfstr(0, text, 5);
  // Curses' ordinary string output would expand the tab and show 0x01 as ^A, so the bytes have to
  // reach the cells without that translation.
  const chtype bytes[] = {0x01, 0x09, 0x7f, 0xe9, 0xff};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cell_at(2, i) & A_CHARTEXT, bytes[i]) << i;
}

TEST_F(PutFStr, DrawsNothingForNoLengthAndBlanksForNoText) {
  wmove(stdscr, 2, 0);
  waddstr(stdscr, "keep");
  wmove(stdscr, 2, 0);
  EXPECT_EQ(putfstr(A_BOLD, "zz", 0), OK);
  EXPECT_EQ(putfstr(A_BOLD, "zz", -4), OK);
  EXPECT_EQ(text_at(2, 0, 4), "keep");
  EXPECT_EQ(putfstr(A_BOLD, nullptr, 3), OK);
  // A null text counts as empty: three blanks replace "kee" and the p stays.
  EXPECT_EQ(text_at(2, 0, 4), "   p");
  EXPECT_TRUE(all_cells_have(2, 0, 3, A_BOLD));
}

// Terminals wider than 256 columns: runs longer than one write's buffer.
TEST_F(PutFStr, DrawsRunsLongerThan255CellsWhole) {
  resizeterm(kRows, 600);
  std::string line;
  // The pattern repeats every 26 letters, which does not divide 255 or 256, so a piece drawn twice
  // or at the wrong offset would show.
  for (int i = 0; i < 700; ++i) line += static_cast<char>('a' + i % 26);

  const chtype attr = COLOR_PAIR(5) | A_BOLD;
  wmove(stdscr, 7, 0);
  EXPECT_EQ(putfstr(attr, line.c_str(), COLS), OK);
  EXPECT_EQ(text_at(7, 0, 599), line.substr(0, 599));
  EXPECT_EQ(text_at(7, 599, 1), " ");
  EXPECT_TRUE(all_cells_have(7, 0, 599, attr));
  EXPECT_EQ(stdscr_cursor(), (Cursor{7, 0}));

  // A short text blank-fills across the pieces; a run from the middle is clipped at the edge.
  wmove(stdscr, 8, 100);
  // 520 is below the length limit of 599, so here the screen's edge does the cutting: columns 100
  // to 599 are drawn, 500 cells with the last column included.
  EXPECT_EQ(putfstr(attr, "hello", 520), OK);
  EXPECT_EQ(text_at(8, 100, 6), "hello ");
  EXPECT_EQ(text_at(8, 105, 495), std::string(495, ' '));
  EXPECT_TRUE(all_cells_have(8, 100, 500, attr));
  EXPECT_EQ(stdscr_cursor(), (Cursor{8, 100}));

  wmove(stdscr, 9, 0);
  // 400 cells end at column 399, so the seven characters of "1234.56" start at column 393 behind
  // 393 blanks.
  EXPECT_EQ(putfrac(attr, 123456, 400, 2), OK);
  EXPECT_EQ(text_at(9, 0, 393), std::string(393, ' '));
  EXPECT_EQ(text_at(9, 393, 8), "1234.56 ");
  EXPECT_TRUE(all_cells_have(9, 0, 399, attr));
  EXPECT_EQ(stdscr_cursor(), (Cursor{9, 0}));
}

// ---- drawing fields ----

class PutField : public CursesTest {};

TEST_F(PutField, DrawsEachKindAndLeavesTheCursorOnItsEditingCell) {
  int number = 1234;
  char text[11] = "abc";
  const chtype attr = COLOR_PAIR(6) | A_BOLD;
  struct Case {
    scfield* field;
    int pos;
    const char* shown;
    int cursor_col;
  };
  // In a number pos counts cells from the right, the point included: column 20 + 6 - 1 - 3 = 22 is
  // the 2 of " 12.34". In a text it counts from the left, 20 + 4 = 24. In an option field it is
  // the chosen index, and the cursor goes to the last cell, 29, whatever the choice.
  const Case cases[] = {
      {newfield(FLD_NUM, attr, 20, 9, 6, &number, 0, 0), 0, "  1234    ", 25},
      {newfield(FLD_NUM, attr, 20, 9, 6, &number, 0, 0), 2, "  1234    ", 23},
      {newfield(FLD_NUM, attr, 20, 9, 6, &number, 0, 2), 3, " 12.34    ", 22},
      {newfield(FLD_NUM | FLD_LOCK, attr, 20, 9, 6, &number, 0, 0), 1, "  1234    ", 24},
      {newfield(FLD_STR, attr, 20, 9, 10, text, 0, 0), 0, "abc       ", 20},
      {newfield(FLD_STR, attr, 20, 9, 10, text, 0, 0), 4, "abc       ", 24},
      {newfield(FLD_OPT, attr, 20, 9, 10, kOptions, 0, 0), 0, "sine      ", 29},
      {newfield(FLD_OPT, attr, 20, 9, 10, kOptions, 0, 0), 2, "noise     ", 29},
      {newfield(FLD_OPT, attr, 20, 9, 10, kOptions, 0, 0), 3, "          ", 29},  // no such option
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.field, nullptr);
    werase(stdscr);
    c.field->pos = c.pos;
    EXPECT_EQ(putfield(c.field), 0);
    EXPECT_EQ(text_at(9, 20, 10), c.shown) << "type " << c.field->type << " pos " << c.pos;
    EXPECT_TRUE(all_cells_have(9, 20, c.field->width, attr));
    EXPECT_EQ(refreshed_cursor(), (Cursor{9, c.cursor_col})) << "type " << c.field->type << " pos " << c.pos;
    std::free(c.field);
  }
}

TEST_F(PutField, UnknownKindDrawsNothingAndLeavesTheCursor) {
  int number = 5;
  scfield* f = newfield(FLD_NUM, 0, 20, 9, 6, &number, 0, 0);
  ASSERT_NE(f, nullptr);
  // newfield refuses kind 3, so a valid record is changed afterwards.
  f->type = 3;
  wmove(stdscr, 2, 2);
  EXPECT_EQ(putfield(f), 1);
  EXPECT_EQ(text_at(9, 20, 6), "      ");
  EXPECT_EQ(refreshed_cursor(), (Cursor{2, 2}));
  EXPECT_EQ(putfield(nullptr), 1);
  std::free(f);
}

TEST_F(PutField, FieldOffTheScreenDrawsNothing) {
  int number = 5;
  // One row below the screen, one row above it and one column to its right.
  for (auto [row, col] : {std::pair{kRows, 0}, std::pair{-1, 3}, std::pair{3, kCols}}) {
    scfield* f = newfield(FLD_NUM, 0, col, row, 6, &number, 0, 0);
    ASSERT_NE(f, nullptr);
    werase(stdscr);
    wmove(stdscr, 2, 2);
    // The kind is known, so the result is 0 although nothing was drawn; 1 stands for an unknown
    // kind or a null field.
    EXPECT_EQ(putfield(f), 0);
    for (int r = 0; r < kRows; ++r) EXPECT_EQ(text_at(r, 0, kCols), std::string(kCols, ' ')) << r;
    EXPECT_EQ(refreshed_cursor(), (Cursor{2, 2}));
    std::free(f);
  }
}

// Before curses has started, in a process of its own.
TEST(PutFieldWithoutScreen, DrawsNothingAndEditsNothing) {
  // This style runs the test binary again for the child, so a screen started by earlier tests is
  // not inherited as it would be by a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit status, so the checks are joined into one bool. The final
  // number == 5 shows that the key '7' was not entered, which would have made it 57.
  EXPECT_EXIT(
      {
        int number = 5;
        scfield* f = newfield(FLD_NUM, 0, 0, 0, 6, &number, 0, 0);
        bool ok = stdscr == nullptr && newscr == nullptr && putfield(f) == 0 &&
                  putfstr(0, "x", 3) == ERR && putfrac(0, 1, 3, 0) == ERR && actfield('7', f) == -1 &&
                  number == 5;
        std::free(f);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
