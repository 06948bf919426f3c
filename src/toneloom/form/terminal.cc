// SPDX-License-Identifier: BSD-2-Clause
// Curses set-up and tear-down, and the signal handlers that end the screen.
#include "terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "errors.h"
#include "fields.h"

namespace {

volatile sig_atomic_t pending_signal = 0;
struct sigaction crash_default[NSIG];
int keys_fd = -1;  // where the keys come from, once the screen is started

// The first stop signal ends the loop at its next turn. A second one, while
// something still holds the program up (a device that does not let go),
// ends it at once, the terminal restored, as the crash signals do.
void on_stop_signal(int signal_number) {
  if (pending_signal == 0) {
    pending_signal = signal_number;
    return;
  }
  endwin();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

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
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &stop, nullptr);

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

// Standard output when it is a terminal; else the controlling terminal, as
// full-screen tools do, so that `toneloom > file` still has a form and keys
// one at a time. Null, with errno set, when there is none.
FILE* screen_file() {
  if (isatty(fileno(stdout))) return stdout;
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return nullptr;
  FILE* file = fdopen(tty, "r+");
  if (!file) close(tty);
  return file;
}

// No key can ever come again: the terminal hung up (its other side closed,
// which sends no SIGHUP when it is not our controlling terminal) or the
// input is at its end (readable, yet nothing to read).
bool keys_ended() {
  if (keys_fd < 0) return false;
  pollfd keys{keys_fd, POLLIN, 0};
  if (poll(&keys, 1, 0) <= 0) return false;
  if (keys.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  if (!(keys.revents & POLLIN)) return false;
  int unread = 0;
  if (ioctl(keys_fd, FIONREAD, &unread) == 0) return unread == 0;
  // A file that cannot say how much it holds (/dev/null and other devices
  // that are not terminals): a read tells. A byte read is handed back to
  // curses as a key.
  unsigned char byte = 0;
  const ssize_t got = read(keys_fd, &byte, 1);
  if (got == 1) ungetch(byte);
  return got == 0;
}

}  // namespace

const char* start_screen() {
  static const char Mnoterm[] = "Cannot use this terminal for the screen (check TERM).";
  if (!terminal_usable()) {
    errno = EINVAL;
    return Mnoterm;
  }
  FILE* screen = screen_file();
  if (!screen) return "No terminal to draw the screen on (standard output is not one).";
  FILE* keys = screen == stdout ? stdin : screen;
  // newterm, unlike initscr, hands back a failure instead of exiting, so an
  // unusable terminal is reported and the device still gets closed.
  if (!newterm(nullptr, screen, keys)) {
    errno = EINVAL;
    return Mnoterm;
  }
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  wtimeout(stdscr, 25);
  keys_fd = fileno(keys);
  catch_signals();
  return nullptr;
}

bool colours_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  return has_colors() && !(no_color && *no_color);
}

void close_screen() {
  wmove(stdscr, LINES - 1, 0);
  endwin();
}

int close_screen_and_report(int err, const char* message) {
  close_screen();
  // err_rpt prints nothing for error 0 (it takes the low 16 bits).
  return err_rpt(static_cast<int16_t>(err) != 0 ? err : EIO, message);
}

bool stop_requested(bool keys_may_have_ended) {
  if (pending_signal == 0 && keys_may_have_ended && keys_ended()) pending_signal = SIGHUP;
  return pending_signal != 0;
}

void end_by_pending_signal() {
  if (!pending_signal) return;
  signal(pending_signal, SIG_DFL);
  raise(pending_signal);
}

void init_colours() {
  struct Colours {
    ColourPair pair;
    short fore, back;
  };
  static const Colours pairs[] = {
      {kBannerPair, COLOR_BLUE, COLOR_GREEN}, {kArtPair, COLOR_YELLOW, COLOR_BLUE},  {kInfoPair, COLOR_GREEN, COLOR_RED},
      {kCardPair, COLOR_CYAN, COLOR_RED},     {kLabelPair, COLOR_WHITE, COLOR_BLUE}, {kFieldPair, COLOR_RED, COLOR_CYAN}};
  for (const Colours& c : pairs) {
    init_pair(c.pair, c.fore, c.back);
    init_pair(static_cast<short>(mirror_pair(c.pair)), c.back, c.fore);
  }
}
