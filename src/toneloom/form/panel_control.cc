// SPDX-License-Identifier: BSD-2-Clause
#include "panel_control.h"

#include <curses.h>

#include "fields.h"
#include "panel_draw.h"
#include "screen.h"
#include "settings.h"
#include "sound.h"
#include "terminal.h"
#include "wavegen.h"

namespace {

const char Mpanel[] = "'V'iew panel on/off";

Panel panel;
int asked = -1;  // -1: as the screen size decides; 0 off; 1 on

PanelRect place() { return panel_place(LINES, COLS, asked); }

}  // namespace

void panel_toggle() { asked = place().empty() ? 1 : 0; }

bool panel_over_form() {
  const PanelRect rect = place();
  return !rect.empty() && rect.left < 80;
}

bool panel_refresh(const Sound& sound, bool repaint) {
  if (sound.levels.empty()) return false;
  const void* table = wavbufs ? wavbufs[sound.wave] : nullptr;
  const PanelSound shown{table, afmt == 16 ? 16 : 8, samplerate, sound.freq, sound.levels.data(), sound.channels()};
  return panel.update(shown, place(), panel_look(colours_wanted()), repaint);
}

void panel_hint() {
  const int col = 81, length = static_cast<int>(sizeof Mpanel) - 1;
  if (COLS < col + length + 1) return;
  const chtype attr = colours_wanted() ? COLOR_PAIR(kInfoPair) : A_NORMAL;  // the info rows' look
  int y, x;
  getyx(stdscr, y, x);
  if (wmove(stdscr, LINES - 2, col) != ERR) putfstr(attr, Mpanel, length);
  wmove(stdscr, y, x);
}
