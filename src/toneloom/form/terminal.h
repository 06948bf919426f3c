// SPDX-License-Identifier: BSD-2-Clause
// The terminal's life: curses set-up, the signals that stop or crash the
// program, and tear-down. Nothing else starts or ends curses.
#pragma once

// Starts curses with the modes the form needs (keys one at a time without
// echo, keypad codes, a 25 ms key time-out) and catches the signals below.
// The form goes to standard output when it is a terminal, else to the
// controlling terminal, which then also gives the keys. Returns 0, or the
// message of why it cannot start (curses not started) with errno set: the
// terminal type cannot place the cursor (EINVAL), or there is no terminal.
const char* start_screen();

// Whether the form is drawn in colour: the terminal has colours and the
// user has not asked for none (NO_COLOR set and not empty).
bool colours_wanted();

// The form's colour pairs, one for each kind of cell. Each has a mirror
// (mirror_pair), the same colours swapped, which a highlighted field shows.
enum ColourPair : short { kBannerPair = 1, kArtPair, kInfoPair, kCardPair, kLabelPair, kFieldPair };
// Sets up every pair and its mirror, once curses has started colour.
void init_colours();

// Ends curses with the cursor on the bottom row, so the shell's prompt
// comes back below the form.
void close_screen();
// close_screen(), then err_rpt(err, message); returns err_rpt's result. A
// failure without an error number is reported as EIO, so that it is never
// silent.
int close_screen_and_report(int err, const char* message);

// From start_screen() on, Ctrl-C, SIGTERM, SIGHUP and SIGQUIT only set a
// flag, which the loop reads once a turn and ends the way 'q' does; a crash
// signal restores the terminal before the process dies of it. Ctrl-Z is
// curses' own: the terminal is restored while the program is stopped, and
// the screen drawn whole again when it goes on. When the keys' terminal
// goes away without a SIGHUP (it is not the controlling terminal) or their
// input ends, the program ends as on SIGHUP. The terminal is asked only when
// keys_may_have_ended: the last wait for a key ended early without one, as
// it does on a terminal that hung up or an input at its end, so an idle
// turn costs no system call for it.
bool stop_requested(bool keys_may_have_ended);
// After the device is closed: ends the process by the signal that stopped
// the loop, if one did.
void end_by_pending_signal();
