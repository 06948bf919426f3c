// SPDX-License-Identifier: BSD-2-Clause
// The loop's commands: one row for each key that acts before the current
// field sees it. A command says what the loop must do next; the loop does
// that once a turn.
#pragma once

#include <span>

// Keys the form reads as plain characters.
constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kCtrlL = 12;
constexpr int kReturn = 13;
constexpr int kEscape = 27;

// What a command leaves for the loop to do.
enum class Reaction {
  stay,     // nothing more
  refresh,  // what it drew goes to the terminal
  redraw,   // the whole form again (a resize, the panel shown or hidden)
  quit,     // the loop ends, the screen closed
  fail,     // a failure ended the loop; the screen is closed, the message printed
};

struct Loop;

struct Command {
  int key;
  bool without_form;  // acts while the terminal is too small for the form
  bool main_only;     // in card mode the key goes to the current field instead
  // Null: the key is kept for a command to come and still goes to the field.
  Reaction (*act)(Loop& loop, int key);
};

// Every row, the keys kept for coming commands included.
std::span<const Command> key_commands();

// The command `key` runs now, or null when it goes to the current field.
const Command* find_command(int key, bool card_mode);
