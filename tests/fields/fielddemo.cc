// SPDX-License-Identifier: BSD-2-Clause
// A small full-screen program that the field tests drive in the terminal
// harness: a few fields of each kind, the current one highlighted, keys handed
// to actfield and navigation on the keys it hands back, like the synthesiser.
//
// Screen:
//   row 0, col 0   "pairs N" (COLOR_PAIRS) in the plain attribute
//   row 2, col 10  number, 6 cells, no places, 440      field attribute
//   row 3, col 10  number, 6 cells, 4 places, 1.0000    field attribute
//   row 4, col 10  text, 10 cells, "abc"                field attribute
//   row 5, col 10  options, 8 cells, sine/square/noise  field attribute
//   row 6, col 10  number, 4 cells, 7, locked (reversed look, skipped)
//   row 8, col 0   "key K -> R" after each key: the code and actfield's result
//   row 10, col 0  a full-width run of digits "0123456789..." (COLS - 1 cells)
// Field attribute: pair 1 red on cyan + bold (bold alone without colours);
// plain attribute: pair 2 yellow on blue (A_NORMAL without colours).
// The first field is current at start. Tab, Return, KEY_RIGHT handed back go
// to the next unlocked field, KEY_LEFT handed back to the previous one.
// Ctrl-X quits with status 0.
#include <sys/select.h>

#include <cstdio>

#include "fields.h"

namespace {

constexpr int kQuitKey = 24;  // Ctrl-X
constexpr int kKeyRow = 8;
constexpr int kRunRow = 10;

int freq = 440;
int amplitude = 10000;
char text[11] = "abc";
int locked_value = 7;
const char* options[] = {"sine", "square", "noise", nullptr};

scfield* fields[6];

void pause_25ms() {
  timeval tv{0, 25000};
  select(0, nullptr, nullptr, nullptr, &tv);
}

// Draws a line elsewhere and puts the cursor back on the field being edited.
void draw_line(int row, chtype attr, const char* line, int length) {
  int y, x;
  getyx(stdscr, y, x);
  wmove(stdscr, row, 0);
  putfstr(attr, line, length);
  wmove(stdscr, y, x);
}

int next_unlocked(int cur, int step) {
  int count = 0;
  while (fields[count]) ++count;
  int i = cur;
  do i = (i + step + count) % count;
  while ((fields[i]->type & FLD_LOCK) && i != cur);
  return i;
}

void toggle_highlight(int i) {
  fields[i]->attr = reverse_attr(fields[i]->attr);
  putfield(fields[i]);
}

}  // namespace

int main() {
  initscr();
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  wtimeout(stdscr, 25);

  chtype field_attr = A_BOLD;
  chtype plain_attr = A_NORMAL;
  if (has_colors()) {
    start_color();
    init_pair(1, COLOR_RED, COLOR_CYAN);
    init_pair(static_cast<short>(mirror_pair(1)), COLOR_CYAN, COLOR_RED);
    init_pair(2, COLOR_YELLOW, COLOR_BLUE);
    init_pair(static_cast<short>(mirror_pair(2)), COLOR_BLUE, COLOR_YELLOW);
    field_attr = COLOR_PAIR(1) | A_BOLD;
    plain_attr = COLOR_PAIR(2);
  }

  fields[0] = newfield(FLD_NUM, field_attr, 10, 2, 6, &freq, 0, 0);
  fields[1] = newfield(FLD_NUM, field_attr, 10, 3, 6, &amplitude, 0, 4);
  fields[2] = newfield(FLD_STR, field_attr, 10, 4, 10, text, 0, 0);
  fields[3] = newfield(FLD_OPT, field_attr, 10, 5, 8, options, 0, 0);
  fields[4] = newfield(FLD_NUM | FLD_LOCK, reverse_attr(field_attr), 10, 6, 4, &locked_value, 0, 0);
  fields[5] = nullptr;

  char line[80];
  std::snprintf(line, sizeof line, "pairs %d", COLOR_PAIRS);
  draw_line(0, A_NORMAL, line, static_cast<int>(sizeof line));
  static char run[1024];
  for (int i = 0; i + 1 < static_cast<int>(sizeof run); ++i) run[i] = static_cast<char>('0' + i % 10);
  draw_line(kRunRow, plain_attr, run, COLS);

  for (int i = 0; fields[i]; ++i) putfield(fields[i]);
  int cur = 0;
  toggle_highlight(cur);
  wrefresh(stdscr);

  for (;;) {
    int key = wgetch(stdscr);
    if (key == ERR) {
      pause_25ms();
      continue;
    }
    if (key == kQuitKey) break;
    int result = actfield(key, fields[cur]);
    std::snprintf(line, sizeof line, "key %d -> %d", key, result);
    draw_line(kKeyRow, A_NORMAL, line, 40);
    int next = cur;
    if (result == KEY_LEFT) next = next_unlocked(cur, -1);
    if (result == KEY_RIGHT || result == '\t' || result == '\r' || result == '\n') next = next_unlocked(cur, 1);
    if (next != cur) {
      toggle_highlight(cur);
      toggle_highlight(next);
      cur = next;
    }
    wrefresh(stdscr);
  }
  endwin();
  return 0;
}
