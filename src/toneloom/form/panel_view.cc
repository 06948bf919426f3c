// SPDX-License-Identifier: BSD-2-Clause
#include "panel_view.h"

#include <curses.h>

#include "fields.h"
#include "panel.h"
#include "screen.h"
#include "settings.h"
#include "terminal.h"
#include "wavegen.h"

namespace {

// Feeds the form's current settings to one shared Panel and places it by screen size and the
// user's choice.
const char Mpanel[] = "'V'iew panel on/off";

Panel panel;
int asked = -1;  // -1: as the screen size decides; 0 off; 1 on

PanelRect place() { return panel_place(LINES, COLS, asked); }

}  // namespace

// Flips what is visible now, so the first press hides the panel at 120 columns and asks for it at
// 100.
void panel_toggle() { asked = place().empty() ? 1 : 0; }

bool panel_over_form() {
  const PanelRect rect = place();
  // Beside the form the panel starts at column 81; in place of the harmonic rows it starts at 0.
  return !rect.empty() && rect.left < 80;
}

bool panel_refresh(bool repaint) {
  if (!levels) return false;
  const int wave = CHvals && CHvals[0] ? CHvals[0]->pos : 0;
  const void* table = wavbufs ? wavbufs[wave] : nullptr;
  const PanelSound sound{table, afmt == 16 ? 16 : 8, samplerate, freq, levels, channels};
  return panel.update(sound, place(), panel_look(colours_wanted()), repaint);
}

void panel_hint() {
  const int col = 81, length = static_cast<int>(sizeof Mpanel) - 1;
  // The 19-character hint needs 101 columns.
  if (COLS < col + length + 1) return;
  const chtype attr = colours_wanted() ? COLOR_PAIR(3) : A_NORMAL;  // the info rows' look
  int y, x;
  getyx(stdscr, y, x);
  if (wmove(stdscr, LINES - 2, col) != ERR) putfstr(attr, Mpanel, length);
  wmove(stdscr, y, x);
}
