// SPDX-License-Identifier: BSD-2-Clause
// Key-by-key editing of fields.
#include <algorithm>
#include <climits>
#include <cstring>

#include "field_options.h"
#include "fields.h"

namespace {

constexpr int kCtrlH = 8;
constexpr int kDel = 127;

// Cells edited: the field's width, cut at the right edge of the screen.
int edited_cells(int width, int col) {
  if (width <= 0) return 0;
  return std::max(std::min(width, COLS - col), 0);
}

bool is_erase(int key) { return key == KEY_BACKSPACE || key == kCtrlH || key == kDel; }

// Text of n characters: removes the one at p, the rest move left, a blank comes in.
void remove_char(char* text, int n, int p) {
  if (p >= n) return;
  std::memmove(text + p, text + p + 1, static_cast<size_t>(n - p - 1));
  text[n - 1] = ' ';
}

// Text of n characters: inserts c at p, the rest move right, the last one is lost.
void insert_char(char* text, int n, int p, char c) {
  if (p >= n) return;
  std::memmove(text + p + 1, text + p, static_cast<size_t>(n - p - 1));
  text[p] = c;
}

}  // namespace

int actfrac(int key, chtype attr, int* value, int width, int* pos, int dp) {
  if (!value || !pos) return key;
  int row, col;
  getyx(stdscr, row, col);
  int n = edited_cells(width, col);
  int p = std::clamp(*pos, 0, 8);
  *pos = p;
  // On the point's cell the units digit is meant.
  int digit = (dp > 0 && p > dp) ? p - 1 : p;
  // 64 bits hold every result from any int and any digit, so a result too
  // large for the field (or for an int) is refused instead of wrapping.
  long long unit = POWERS10[digit];
  long long v = *value;
  long long next = v;
  bool used = true;

  if (is_erase(key) || key == KEY_DC) {
    next = unit * (v / (10 * unit)) + v % unit;
  } else if (key >= '0' && key <= '9') {
    next = unit * ((v / unit) * 10 + (key - '0')) + v % unit;
  } else if (key == '+' || key == KEY_UP) {
    next = v + unit;
  } else if (key == '-' || key == KEY_DOWN) {
    if (v / unit != 0)
      next = v - unit;
    else
      used = false;
  } else if (key == KEY_LEFT) {
    if (p >= n - 1 || p >= 8) {
      used = false;
    } else {
      int from = p++;
      // Step over the point; a point on cell 8, the cursor's last, stands in
      // for the units digit beyond it, which the cursor cannot reach.
      if (dp > 0 && p == dp) p = (dp == n - 1) ? from : std::min(dp + 1, 8);
    }
  } else if (key == KEY_RIGHT) {
    if (p == 0) {
      used = false;
    } else {
      --p;
      if (dp > 0 && p == dp) p = dp - 1;
    }
  } else if (key != ERR) {
    used = false;
  }

  if (used) {
    *pos = p;
    int places = std::clamp(dp > 0 ? n - 1 : n, 0, 9);
    long long largest = POWERS10[places] - 1;
    if (next > largest || next < INT_MIN) next = v;
    *value = static_cast<int>(next);
    putfrac(attr, *value, n, dp);
  }
  wmove(stdscr, row, col + n - p - 1);
  wrefresh(stdscr);
  return used ? -1 : key;
}

int actfstr(int key, chtype attr, char* text, int* pos, int width) {
  if (!text || !pos) return key;
  int row, col;
  getyx(stdscr, row, col);
  int n = edited_cells(width, col);
  // Exactly n characters: blanks after a short text, a NUL cuts a long one.
  int length = 0;
  while (length < n && text[length]) ++length;
  std::memset(text + length, ' ', static_cast<size_t>(n - length));
  text[n] = '\0';
  int p = *pos;
  if (p >= n) p = n - 1;
  if (p < 0) p = 0;
  *pos = p;

  bool used = true;
  if (is_erase(key)) {
    if (p > 0) remove_char(text, n, --p);
  } else if (key >= ' ' && key <= '~') {
    insert_char(text, n, p, static_cast<char>(key));
    if (p < n - 1) ++p;  // on the last cell typing replaces it
  } else if (key == KEY_DC) {
    remove_char(text, n, p);
  } else if (key == KEY_LEFT) {
    if (p > 0)
      --p;
    else
      used = false;
  } else if (key == KEY_RIGHT) {
    if (p < n - 1)
      ++p;
    else
      used = false;
  } else if (key == KEY_HOME) {
    p = 0;
  } else if (key == KEY_END) {
    p = std::max(n - 1, 0);
  } else {
    used = false;
  }

  *pos = p;
  if (!used) {
    wmove(stdscr, row, col + p);
    return key;
  }
  text[n] = '\0';
  if (wmove(stdscr, row, col) != ERR) putfstr(attr, text, n);
  wmove(stdscr, row, col + p);
  wrefresh(stdscr);
  return -1;
}

int actfopt(int key, chtype attr, const char* const* list, int* pos, int width) {
  int count = option_count(list);
  if (count == 0 || !pos) return key;
  int p = (*pos >= 0 && *pos < count) ? *pos : 0;
  if (is_erase(key) || key == KEY_UP) {
    p = (p == 0) ? count - 1 : p - 1;
  } else if (key == ' ' || key == KEY_DOWN) {
    p = (p + 1 == count) ? 0 : p + 1;
  } else if (key == KEY_HOME) {
    p = 0;
  } else if (key == KEY_END) {
    p = count - 1;
  } else {
    return key;
  }
  *pos = p;
  putfstr(attr, list[p], std::min(width, COLS - getcurx(stdscr)));
  wrefresh(stdscr);
  return -1;
}

int actfield(int key, scfield* field) {
  if (!field) return key;
  if (field->type & FLD_LOCK) return key;
  int kind = field->type & 0xff;
  if (kind != FLD_NUM && kind != FLD_STR && kind != FLD_OPT) return -1;
  if (wmove(stdscr, field->row, field->col) == ERR) return -1;
  switch (kind) {
    case FLD_NUM:
      return actfrac(key, field->attr, static_cast<int*>(field->data), field->width, &field->pos, field->dp);
    case FLD_STR:
      return actfstr(key, field->attr, static_cast<char*>(field->data), &field->pos, field->width);
    default:
      return actfopt(key, field->attr, static_cast<const char* const*>(field->data), &field->pos, field->width);
  }
}
