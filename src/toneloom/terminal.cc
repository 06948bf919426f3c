// Curses set-up and tear-down, and the signal handlers that end the screen.
#include "terminal.h"

#include <curses.h>
#include <signal.h>
#include <term.h>

#include <cstdio>
#include <initializer_list>

#include "errors.h"

namespace {

volatile sig_atomic_t pending_signal = 0;
struct sigaction crash_default[NSIG];

void on_stop_signal(int signal_number) { pending_signal = signal_number; }

// Restores the terminal, then lets the signal do what it would have done.
void on_crash_signal(int signal_number) {
  endwin();
  sigaction(signal_number, &crash_default[signal_number], nullptr);
  raise(signal_number);
}

void catch_signals() {
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  // A write to the device cut short would be reported as an output failure;
  // the loop sees the signal within one turn anyway.
  stop.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);

  struct sigaction crash {};
  crash.sa_handler = on_crash_signal;
  sigemptyset(&crash.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &crash, &crash_default[s]);
}

// Known to terminfo and able to place the cursor: curses would take a
// terminal that cannot (TERM=dumb) and scroll the form past as lines.
bool terminal_usable() {
  int status = 0;
  if (setupterm(nullptr, fileno(stdout), &status) != OK) return false;
  const char* cup = tigetstr("cup");
  const bool usable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  return usable;
}

}  // namespace

bool start_screen() {
  // newterm, unlike initscr, hands back a failure instead of exiting, so an
  // unusable terminal is reported and the device still gets closed.
  if (!terminal_usable() || !newterm(nullptr, stdout, stdin)) return false;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  wtimeout(stdscr, 25);
  catch_signals();
  return true;
}

void close_screen() {
  wmove(stdscr, LINES - 1, 0);
  endwin();
}

int close_screen_and_report(int err, const char* message) {
  close_screen();
  return err_rpt(err, message);
}

bool stop_requested() { return pending_signal != 0; }

void end_by_pending_signal() {
  if (!pending_signal) return;
  signal(pending_signal, SIG_DFL);
  raise(pending_signal);
}
