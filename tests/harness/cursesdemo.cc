// SPDX-License-Identifier: BSD-2-Clause
// A tiny full-screen curses program that the terminal harness's own tests
// drive: it draws a known screen, reads keys the way the synthesiser's loop
// does (keypad codes, a 25 ms time-out, a short sleep when no key came) and
// shows each key it got.
//
//   cursesdemo [exit-status]     quits with exit-status (default 0) on 'q'
//
// Screen (colour attributes without colours in brackets):
//   row 0, col 0  "cursesdemo"     pair 1 blue on green          [reverse]
//   row 1, col 2  "bold text"      bold, pair 2 yellow on blue   [bold]
//   row 2, col 4  "mirror pair"    pair COLOR_PAIRS-1 green on blue [reverse]
//   row 3, col 0  "reverse video"  reverse, pair 3 magenta (or 208 with 256
//                                  colours) on white             [reverse]
//   row 4, col 0  "plain text"
//   row 5, col 0  "size ROWSxCOLS pairs N"
//   row 7, col 0  "no key yet", then "key COUNT: NAME CODE" (keyname())
//   cursor at row 9, col 12. Ctrl-L repaints the whole terminal.
#include <curses.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kCursorRow = 9;
constexpr int kCursorCol = 12;
constexpr int kKeyRow = 7;
constexpr int kSizeRow = 5;

void draw(int row, int col, const char* text, chtype attrs) {
  wattrset(stdscr, attrs);
  mvwaddstr(stdscr, row, col, text);
  wattrset(stdscr, A_NORMAL);
}

void draw_size() {
  char text[64];
  std::snprintf(text, sizeof text, "size %dx%d pairs %d", LINES, COLS, COLOR_PAIRS);
  wmove(stdscr, kSizeRow, 0);
  wclrtoeol(stdscr);
  draw(kSizeRow, 0, text, A_NORMAL);
}

void draw_screen() {
  bool colour = has_colors();
  chtype mirror = A_REVERSE;
  if (colour) {
    start_color();
    init_pair(1, COLOR_BLUE, COLOR_GREEN);
    init_pair(2, COLOR_YELLOW, COLOR_BLUE);
    init_pair(3, COLORS >= 256 ? 208 : COLOR_MAGENTA, COLOR_WHITE);
    init_pair(static_cast<short>(COLOR_PAIRS - 1), COLOR_GREEN, COLOR_BLUE);
    mirror = COLOR_PAIR(COLOR_PAIRS - 1);
  }
  draw(0, 0, "cursesdemo", colour ? COLOR_PAIR(1) : A_REVERSE);
  draw(1, 2, "bold text", A_BOLD | (colour ? COLOR_PAIR(2) : 0));
  draw(2, 4, "mirror pair", mirror);
  draw(3, 0, "reverse video", A_REVERSE | (colour ? COLOR_PAIR(3) : 0));
  draw(4, 0, "plain text", A_NORMAL);
  draw_size();
  draw(kKeyRow, 0, "no key yet", A_NORMAL);
}

void show_key(int count, int key) {
  char text[80];
  const char* name = keyname(key);
  std::snprintf(text, sizeof text, "key %d: %s %d", count, name ? name : "?", key);
  wmove(stdscr, kKeyRow, 0);
  wclrtoeol(stdscr);
  draw(kKeyRow, 0, text, A_NORMAL);
}

void pause_25ms() {
  timeval tv{0, 25000};
  select(1, nullptr, nullptr, nullptr, &tv);
}

}  // namespace

int main(int argc, char** argv) {
  int exit_status = argc > 1 ? std::atoi(argv[1]) : 0;

  initscr();
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  wtimeout(stdscr, 25);

  draw_screen();
  wmove(stdscr, kCursorRow, kCursorCol);
  wrefresh(stdscr);

  int count = 0;
  for (;;) {
    int key = wgetch(stdscr);
    if (key == ERR) {
      pause_25ms();
      continue;
    }
    if (key == 'q') break;
    show_key(++count, key);
    if (key == KEY_RESIZE) draw_size();
    wmove(stdscr, kCursorRow, kCursorCol);
    if (key == 12) {
      wrefresh(stdscr);
      wrefresh(curscr);
    } else {
      wrefresh(stdscr);
    }
  }
  endwin();
  return exit_status;
}
