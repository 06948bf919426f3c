// The terminal's life: curses set-up, the signals that stop or crash the
// program, and tear-down. Nothing else starts or ends curses.
#pragma once

// Starts curses on the terminal with the modes the form needs (keys one at
// a time without echo, keypad codes, a 25 ms key time-out) and catches the
// signals below. Returns false, with curses not started, when the terminal
// cannot place the cursor or curses cannot start on it.
bool start_screen();

// Ends curses with the cursor on the bottom row, so the shell's prompt
// comes back below the form.
void close_screen();
// close_screen(), then err_rpt(err, message); returns err_rpt's result.
int close_screen_and_report(int err, const char* message);

// From start_screen() on, Ctrl-C, SIGTERM and SIGHUP only set a flag, which
// the loop reads once a turn and ends the way 'q' does; a crash signal
// restores the terminal before the process dies of it.
bool stop_requested();
// After the device is closed: ends the process by the signal that stopped
// the loop, if one did.
void end_by_pending_signal();
