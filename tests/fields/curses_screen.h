// SPDX-License-Identifier: BSD-2-Clause
// One curses screen for the in-process field tests: xterm, written to
// /dev/null, colours started (64 pairs). Each test starts on a blank 24x80
// screen with the cursor at the top left; what was drawn is read back from
// stdscr, and what a refresh would send from newscr.
#pragma once

#include <curses.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fields.h"

struct Cursor {
  int row;
  int col;
  bool operator==(const Cursor&) const = default;
};
inline void PrintTo(const Cursor& c, std::ostream* out) { *out << "(" << c.row << "," << c.col << ")"; }

class CursesTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 24;
  static constexpr int kCols = 80;

  void SetUp() override {
    open_screen();
    resizeterm(kRows, kCols);
    werase(stdscr);
    wmove(stdscr, 0, 0);
  }

  // The cell at (row, col); the cursor stays where it is.
  static chtype cell_at(int row, int col) {
    int y, x;
    getyx(stdscr, y, x);
    chtype cell = mvwinch(stdscr, row, col);
    wmove(stdscr, y, x);
    return cell;
  }

  // The characters of `count` cells from (row, col).
  static std::string text_at(int row, int col, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>(cell_at(row, col + i) & A_CHARTEXT);
    return text;
  }

  // Every cell of the run carries `attr`.
  static ::testing::AssertionResult all_cells_have(int row, int col, int count, chtype attr) {
    for (int i = 0; i < count; ++i) {
      chtype cell = cell_at(row, col + i);
      if ((cell & A_ATTRIBUTES) != attr)
        return ::testing::AssertionFailure() << "cell " << col + i << " has attributes " << std::hex
                                             << (cell & A_ATTRIBUTES) << ", wanted " << attr;
    }
    return ::testing::AssertionSuccess();
  }

  static Cursor stdscr_cursor() { return {getcury(stdscr), getcurx(stdscr)}; }
  // Where the next update leaves the terminal's cursor, once stdscr is copied.
  static Cursor refreshed_cursor() {
    wnoutrefresh(stdscr);
    return {getcury(newscr), getcurx(newscr)};
  }

 private:
  static void open_screen() {
    if (stdscr) return;
    setenv("LINES", "24", 1);
    setenv("COLUMNS", "80", 1);
    FILE* out = std::fopen("/dev/null", "w");
    FILE* in = std::fopen("/dev/null", "r");
    ASSERT_TRUE(out && in);
    ASSERT_NE(newterm("xterm", out, in), nullptr);
    ASSERT_TRUE(has_colors());
    start_color();
  }
};
