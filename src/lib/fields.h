// SPDX-License-Identifier: BSD-2-Clause
// Screen fields: typed values (numbers, texts, option lists) drawn on stdscr
// and edited key by key. Drawing never refreshes the terminal; the editors
// refresh after they draw.
#pragma once

#include <curses.h>

#include <cstdint>

// Kinds, in the low 8 bits of scfield::type, and the lock flag above them.
constexpr int FLD_NUM = 1;     // int at data, scaled by 10^dp
constexpr int FLD_STR = 2;     // char buffer at data, at least width + 1 bytes
constexpr int FLD_OPT = 4;     // NULL-terminated array of option texts at data
constexpr int FLD_LOCK = 0x100;  // the editors hand every key back

struct scfield {
  int type;     // kind | flags
  int row;      // curses y of the first cell
  int col;      // curses x of the first cell
  chtype attr;  // colour pair and video bits of every cell
  void* data;   // the value (see the kinds above)
  int width;    // cells on the screen
  int pos;      // number: cursor cell from the right end (0..8); text: cursor
                // character from the left; option: index of the current option
  int aux;      // kept for the caller, unused here
  int dp;       // number: decimal places shown
};

// 10^0 .. 10^9, then 0.
extern const int POWERS10[11];

// A new field in one malloc'ed block, or NULL for an unknown kind, an option
// field without a list, or a failed allocation. With data NULL a number or
// text field gets its value in the same block, zeroed (0, or an empty text of
// width + 1 bytes of room). Note: column before row.
scfield* newfield(int type, chtype attr, int col, int row, int width, void* data, int aux, int dp);

// A malloc'ed copy of the record (sharing the value), or NULL.
scfield* dupfield(const scfield* field);

// The pair that reverse_attr swaps `pair` with: COLOR_PAIRS - pair, counted
// within the first 256 pairs (an attribute word holds 8 bits of pair), or 0
// when the pair has no mirror (pair 0, a pair beyond the terminal's, colours
// not started). The screen initialises this pair with swapped colours.
int mirror_pair(int pair);

// The highlighted form of an attribute word, and back: the colour pair swapped
// with its mirror pair, or reverse video toggled when there is no mirror.
chtype reverse_attr(chtype attr);

// Draws `length` cells of `text` at the cursor of stdscr, blank-filled past
// its end (NULL draws blanks), at most COLS - 1 cells; the cursor stays.
// Returns OK or ERR.
int putfstr(chtype attr, const char* text, int length);

// Draws `value` right-aligned in `width` cells at the cursor of stdscr, with
// a point before the last `dp` digits when it fits; the cursor stays.
// Returns OK or ERR.
int putfrac(chtype attr, int value, int width, int dp);

// Draws the field at its own position and leaves the cursor of the next
// refresh on its editing position: a number's digit under `pos`, a text's
// character under `pos`, an option field's last cell. Returns 0, or 1 for an
// unknown kind (nothing drawn).
int putfield(const scfield* field);

// Applies one key to the field and refreshes. Returns -1 when the key was used
// (or dropped: the field lies off the screen), otherwise the key itself, e.g.
// KEY_LEFT/KEY_RIGHT at the field's ends. A locked field returns every key.
int actfield(int key, scfield* field);

// The editors behind actfield, acting on the field whose first cell is at the
// cursor of stdscr.
int actfrac(int key, chtype attr, int* value, int width, int* pos, int dp);
int actfstr(int key, chtype attr, char* text, int* pos, int width);
int actfopt(int key, chtype attr, const char* const* list, int* pos, int width);

// Field lists: NULL-terminated arrays of field pointers.

// Puts the option field on the first option that `name` is a prefix of, case
// ignored; on the first option (0) when none is.
void setwaveform(scfield* field, const char* name, const char* const* list);
// Draws every field of the list.
void dofields(scfield* const* list);
// Gives every field of the list the attribute word attr.
void dofatt(scfield* const* list, chtype attr);
// Appends the fields of `more` to `list`, which must have room for them and
// the NULL after them; returns list.
scfield** mergefields(scfield** list, scfield* const* more);
// Copies the value of source into target when both are of one kind: the
// position, and a number's value and decimal places, or a text (at most
// target's width bytes, as strncpy does). Returns the text copied to for a
// text field, 1 otherwise (a kind that differs copies nothing).
intptr_t scfeql(scfield* target, const scfield* source);
