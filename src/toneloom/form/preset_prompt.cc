// SPDX-License-Identifier: BSD-2-Clause
#include "preset_prompt.h"

#include <curses.h>

#include <cstring>
#include <string>

#include "keys.h"
#include "presets.h"
#include "screen.h"
#include "sound_presets.h"

namespace {

// Runs a one-line prompt on the info row: opening clears the name, keys edit it, and Return or
// Escape closes it with a message.
const char Msave[] = "Save as (Return saves, Escape cancels): ";

char typed[PRESET_NAME_MAX + 2];
scfield* name_field;
bool open_now;

}  // namespace

void open_name_prompt() {
  // Cleared only here, so a redraw after a resize keeps what was typed.
  std::memset(typed, 0, sizeof typed);
  open_now = true;
  draw_name_prompt();
}

bool name_prompt_open() { return open_now; }

void draw_name_prompt() {
  if (!open_now) return;
  doinfo(Msave, 0, Finfo);
  const int col = Finfo->col + static_cast<int>(sizeof Msave - 1);
  // Created on first use and kept; later openings only move it to the info row's current place.
  if (!name_field) {
    name_field = newfield(FLD_STR, reverse_attr(Finfo->attr), col, Finfo->row, PRESET_NAME_MAX, typed, 0, 0);
    if (!name_field) return;
  }
  name_field->row = Finfo->row;
  putfield(name_field);
  wrefresh(stdscr);
}

std::optional<std::string> name_prompt_key(int key, const Sound& sound, const std::function<void()>& wait) {
  if (key == kEscape) {
    open_now = false;
    return "Not saved";
  }
  if (key == kReturn || key == kLineFeed || key == KEY_ENTER) {
    // Closed before saving, so name_prompt_open() is already false while wait() runs.
    open_now = false;
    bool saved = false;
    return save_sound(typed_name(typed), sound, wait, &saved);
  }
  if (name_field) actfield(key, name_field);
  return std::nullopt;
}
