// SPDX-License-Identifier: BSD-2-Clause
#include "panel_control.h"

#include <curses.h>

#include <ctime>

#include "fields.h"
#include "looks.h"
#include "panel_draw.h"
#include "screen.h"
#include "sound.h"
#include "terminal.h"
#include "wavegen.h"

namespace {

const char Mpanel[] = "'V'iew panel on/off";

Panel panel;
int asked = -1;  // -1: as the screen size decides; 0 off; 1 on

// Worked out afresh from LINES and COLS at each call, so a resize moves or hides the panel without
// any stored rectangle to update.
PanelRect place() { return panel_place(LINES, COLS, asked); }

// A few times a second: steady enough to read, and nothing measured in
// between.
constexpr long kMeterPeriodNs = 250'000'000;
timespec last_meter{};

// A true answer also starts the next period, so ask only when a reading will really be taken.
bool meter_due() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 10.9 s to 11.2 s gives 1,000,000,000 - 700,000,000 =
  // 300,000,000, which is due.
  const long long since = (now.tv_sec - last_meter.tv_sec) * 1'000'000'000LL + (now.tv_nsec - last_meter.tv_nsec);
  if (since < kMeterPeriodNs) return false;
  last_meter = now;
  return true;
}

}  // namespace

// Decided by what is visible now, not by the last choice, so the first press also acts against the
// size's own decision.
void panel_toggle() { asked = place().empty() ? 1 : 0; }

bool panel_over_form() {
  const PanelRect rect = place();
  return !rect.empty() && rect.left < 80;
}

bool panel_refresh(const Sound& sound, const Device& device, bool repaint) {
  if (sound.levels.empty()) return false;
  const void* table = wavbufs ? wavbufs[sound.wave] : nullptr;
  // Phases are passed only when there is one for each level, since the drawing indexes both by
  // harmonic. A pitch of 0 makes the title use the whole-number frequency.
  const PanelSound shown{table,          device.format == 16 ? 16 : 8, static_cast<uint32_t>(device.rate),
                         sound.freq,     sound.levels.data(),          sound.harmonics(),
                         sound.fraction != 0 ? sound.pitch() : 0,
                         sound.phases.size() == sound.levels.size() ? sound.phases.data() : nullptr,
                         sound.output_level};
  return panel.update(shown, place(), panel_look(colours_wanted()), repaint);
}

void panel_hint() {
  const int col = 81, length = static_cast<int>(sizeof Mpanel) - 1;
  // The text is 19 characters, so this needs 81 + 19 + 1 = 101 columns and leaves the last one
  // free.
  if (COLS < col + length + 1) return;
  const chtype attr = look_of(Look::info, colours_wanted());
  int y, x;
  getyx(stdscr, y, x);
  if (wmove(stdscr, LINES - 2, col) != ERR) putfstr(attr, Mpanel, length);
  wmove(stdscr, y, x);
}

bool panel_meter(const unsigned char* played, int bytes, int bits, int channels, const Sound& sound, bool at_once) {
  // A terminal too small for the form shows its message and nothing else.
  if (screen_too_small() || place().empty() || !(at_once || meter_due())) return false;
  // Minus infinity stands for nothing measured: it prints as "-inf" with an empty bar.
  MeterShown meter{sound.output_level, sound.muted, {-HUGE_VAL, -HUGE_VAL}};
  if (played && bits != 0 && channels == 2) {
    meter.stereo = true;
    meter.reading = measure_channel(played, bytes, bits, 0);
    meter.right = measure_channel(played, bytes, bits, 1);
  } else if (played && bits != 0) {
    meter.reading = measure_fragment(played, bytes, bits);
  }
  return panel.update_meter(meter);
}
