// SPDX-License-Identifier: BSD-2-Clause
// Field records and drawing.
#include "fields.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "field_options.h"

const int POWERS10[11] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 0};

namespace {

// Cells of one curses write: the buffer keeps room for a closing zero cell.
constexpr int kRunCells = 255;

int kind_of(int type) { return type & 0xff; }

// Writes cells[0..count) `offset` cells right of the cursor of stdscr; the
// cursor stays. Runs wider than the buffer are written piece by piece, and a
// piece that starts past the right edge is clipped like curses clips the rest.
int write_run(chtype* cells, int count, int offset) {
  cells[count] = 0;
  if (offset == 0) return waddchnstr(stdscr, cells, count);
  int row, col;
  getyx(stdscr, row, col);
  if (wmove(stdscr, row, col + offset) == ERR) return OK;
  int result = waddchnstr(stdscr, cells, count);
  wmove(stdscr, row, col);
  return result;
}

}  // namespace

int option_count(const char* const* list) {
  int count = 0;
  if (list)
    while (list[count]) ++count;
  return count;
}

scfield* newfield(int type, chtype attr, int col, int row, int width, void* data, int aux, int dp) {
  size_t inline_bytes = 0;
  switch (kind_of(type)) {
    case FLD_NUM:
      if (!data) inline_bytes = sizeof(int);
      break;
    case FLD_STR:
      // A negative width still gets room for the terminator the editor stores.
      if (!data) inline_bytes = static_cast<size_t>(std::max(width, 0)) + 2;
      break;
    case FLD_OPT:
      if (!data) return nullptr;
      break;
    default:
      return nullptr;
  }
  // Zeroed, so that an inline value reads 0 or "" until the caller sets it.
  auto* field = static_cast<scfield*>(std::calloc(1, sizeof(scfield) + inline_bytes));
  if (!field) return nullptr;
  if (inline_bytes) data = field + 1;
  *field = scfield{type, row, col, attr, data, width, 0, aux, dp};
  return field;
}

scfield* dupfield(const scfield* field) {
  if (!field) return nullptr;
  auto* copy = static_cast<scfield*>(std::malloc(sizeof(scfield)));
  if (copy) *copy = *field;
  return copy;
}

int mirror_pair(int pair) {
  // The wide library reports up to 65536 pairs, but an attribute word only
  // holds pairs 0-255: mirror within those.
  int pairs = std::min(COLOR_PAIRS, 256);
  if (pair <= 0 || pair >= pairs) return 0;
  return pairs - pair;
}

chtype reverse_attr(chtype attr) {
  int mirror = mirror_pair(static_cast<int>((attr & A_COLOR) >> 8));
  if (mirror) return (attr & ~A_COLOR) | (static_cast<chtype>(mirror) << 8);
  return attr ^ A_REVERSE;
}

int putfstr(chtype attr, const char* text, int length) {
  if (length >= COLS) length = COLS - 1;
  const char* next = text ? text : "";
  chtype cells[kRunCells + 1];
  int result = OK;
  int start = 0;
  do {
    int count = std::clamp(length - start, 0, kRunCells);
    for (int i = 0; i < count; ++i) {
      chtype c = ' ';
      if (*next) c = static_cast<unsigned char>(*next++);
      cells[i] = attr + c;
    }
    if (write_run(cells, count, start) == ERR) result = ERR;
    start += kRunCells;
  } while (start < length);
  return result;
}

int putfrac(chtype attr, int value, int width, int dp) {
  int n = width <= 0 ? 0 : std::max(std::min(width, COLS - 1), 0);
  int point = (dp > 0 && n > dp) ? n - dp : 0;  // cell of the point, 1 = leftmost; 0 = none
  chtype fill = '0';
  chtype cells[kRunCells + 1];
  int result = OK;
  int end = n;
  // Cells are filled from the right, one buffer's worth at a time.
  do {
    int start = std::max(end - kRunCells, 0);
    for (int i = end; i > start; --i) {
      chtype& cell = cells[i - start - 1];
      if (i == point) {
        cell = attr + '.';
        continue;
      }
      cell = attr + static_cast<chtype>(static_cast<int>(fill) + value % 10);
      value /= 10;
      if ((point == 0 || i < point) && value == 0) fill = ' ';
    }
    if (write_run(cells, end - start, start) == ERR) result = ERR;
    end = start;
  } while (end > 0);
  return result;
}

int putfield(const scfield* field) {
  if (!field) return 1;
  long long offset;
  switch (kind_of(field->type)) {
    case FLD_NUM:
      offset = static_cast<long long>(field->width) - field->pos - 1;
      break;
    case FLD_STR:
      offset = field->pos;
      break;
    case FLD_OPT:
      offset = static_cast<long long>(field->width) - 1;
      break;
    default:
      return 1;
  }
  if (wmove(stdscr, field->row, field->col) != ERR) {
    switch (kind_of(field->type)) {
      case FLD_NUM:
        putfrac(field->attr, *static_cast<const int*>(field->data), field->width, field->dp);
        break;
      case FLD_STR:
        putfstr(field->attr, static_cast<const char*>(field->data), field->width);
        break;
      case FLD_OPT: {
        auto list = static_cast<const char* const*>(field->data);
        bool valid = field->pos >= 0 && field->pos < option_count(list);
        putfstr(field->attr, valid ? list[field->pos] : nullptr, field->width);
        break;
      }
    }
  }
  if (newscr == nullptr) return 0;
  long long col = field->col + offset;
  if (col < INT_MIN || col > INT_MAX) return 0;
  int row = field->row;
  int x = static_cast<int>(col);
  setsyx(row, x);
  // A refresh of stdscr copies stdscr's own cursor over newscr's, so the
  // position only holds once stdscr's cursor stands there too.
  if (row != -1 || x != -1) wmove(stdscr, row, x);
  return 0;
}
