// SPDX-License-Identifier: BSD-2-Clause
// Terminal harness: runs a full-screen program in a pseudo-terminal, renders
// what it writes with libvterm, and lets a test read the screen and type keys.
//
// A test folder links it with `sonikit_test_suite(<area> term_harness ...)`.
//
//   #include "term_harness.h"
//   using namespace std::chrono_literals;
//
//   harness::Terminal term({bin_path("toneloom"), "-v"}, {.rows = 24, .cols = 80, .term = "xterm"});
//   ASSERT_TRUE(term.settle());                  // the first screen is drawn
//   ASSERT_TRUE(term.wait_for_text("Hz", 2s));   // or wait for a content
//   EXPECT_EQ(term.row_text(9).substr(0, 4), "Wave");
//   EXPECT_EQ(term.cell(9, 20).fg, 1);           // palette index; harness::kDefaultColor if none
//   EXPECT_EQ(term.cursor(), (harness::Pos{9, 25}));
//   term.send_key(harness::Key::Up);             // the bytes terminfo's kcuu1 names, in one write
//   ASSERT_TRUE(term.settle());                  // the program has handled it and drawn
//   term.send_text("q");
//   EXPECT_EQ(term.wait_exit(), 0);
//
// settle() is deterministic, not a quiet time-out: it returns once the program
// has read every byte sent to it, sleeps in poll/select/nanosleep or in a read
// of the terminal (a line-mode prompt), and the pty has nothing more to read. A program that draws on its own (a clock) may
// change the screen later; wait_until()/wait_for_text() wait for a content.
// Every wait keeps reading the pty, so the program never blocks on output.
// Each send writes its bytes in one write (curses waits a second for the rest
// of a split escape sequence). A send before the first settle() waits for the
// first screen itself. Timeouts make the waits return false (or -1), never hang.
// Escape alone makes curses wait ESCDELAY for more: set ESCDELAY=25 in env.
// Once a curses program has started colours, cells outside any colour pair
// are pair 0, white (7) on black (0), not kDefaultColor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

using Millis = std::chrono::milliseconds;

struct TermOptions {
  int rows = 24;
  int cols = 80;
  std::string term = "xterm";        // TERM of the program, and the terminfo entry keys come from
  std::vector<std::string> env{};    // "NAME=value" added to (or replacing in) the test's environment
  std::vector<std::string> unset{};  // names removed (LINES and COLUMNS always are)
  std::string cwd{};                 // working directory, empty for the test's own
  bool controlling = true;           // the pty is the program's controlling terminal (it leads a new session either way)
};

// Keys sent as the terminal type sends them: the named keys from terminfo
// (kcuu1, kcud1, kcub1, kcuf1, khome, kend, kbs, kdch1, kich1, kpp, knp, kf1..kf12),
// the rest as fixed bytes (Tab 0x09, Return 0x0d, CtrlL 0x0c, Del 0x7f, Escape 0x1b).
enum class Key {
  Up, Down, Left, Right, Home, End, Backspace, DeleteChar, Insert, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Tab, Return, CtrlL, Del, Escape,
};

// The bytes `key` sends on terminal type `term`; nothing when terminfo has no such key.
std::optional<std::string> key_bytes(const std::string& term, Key key);

constexpr int kDefaultColor = -1;  // the terminal's default colour (no SGR colour set)
constexpr int kDirectColor = -2;   // a 24-bit colour, which has no palette index

struct Cell {
  std::string text;       // the cell's character(s) in UTF-8; " " for an empty cell
  int fg = kDefaultColor;  // palette index 0-255, kDefaultColor or kDirectColor
  int bg = kDefaultColor;
  bool bold = false;
  bool reverse = false;
  bool operator==(const Cell&) const = default;
};

struct Pos {
  int row = 0;
  int col = 0;
  bool operator==(const Pos&) const = default;
};

// The terminal's line settings: both on is what a shell expects back.
struct LineModes {
  bool echo = false;       // ECHO: typed characters are shown
  bool canonical = false;  // ICANON: input comes a line at a time
  bool operator==(const LineModes&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LineModes& m) {
  return out << (m.echo ? "echo" : "noecho") << " " << (m.canonical ? "icanon" : "-icanon");
}

inline std::ostream& operator<<(std::ostream& out, const Cell& c) {
  return out << "'" << c.text << "' fg " << c.fg << " bg " << c.bg << (c.bold ? " bold" : "")
             << (c.reverse ? " reverse" : "");
}
inline std::ostream& operator<<(std::ostream& out, const Pos& p) { return out << "(" << p.row << "," << p.col << ")"; }

class Terminal {
 public:
  // Starts argv[0] (a path, or a name looked up in PATH) on a new pty.
  // Throws std::runtime_error when the pty cannot be made or the TERM is unknown.
  explicit Terminal(std::vector<std::string> argv, TermOptions options = {});
  ~Terminal();  // kills (SIGKILL, whole process group) and reaps a program still running
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  pid_t pid() const;
  int rows() const;
  int cols() const;
  const std::string& term() const;

  // Waiting. Each returns false on time-out.
  bool settle(Millis timeout = Millis(5000));
  bool wait_until(const std::function<bool()>& done, Millis timeout = Millis(5000));
  bool wait_for_text(std::string_view text, Millis timeout = Millis(5000));  // anywhere on one row
  // Exit status (128 + signal number when killed), or -1 on time-out. After
  // it the screen holds everything the program wrote before exiting.
  int wait_exit(Millis timeout = Millis(5000));
  bool exited();  // the program has ended (it is reaped if so)

  // Input. send_key throws std::invalid_argument for a key the TERM lacks;
  // both throw std::runtime_error once the program is known to have exited.
  void send_key(Key key);
  void send_text(std::string_view text);  // characters as typed, in one write
  bool has_key(Key key) const;

  // The screen, as far as read so far (call a wait first).
  Cell cell(int row, int col) const;
  std::string row_text(int row) const;   // every cell of the row, empty cells as blanks
  std::string screen_text() const;       // all rows, each ended by '\n'
  // First row and column where `text` starts (the column counts bytes of the
  // row's UTF-8 text, which is the cell for ASCII rows).
  std::optional<Pos> find_text(std::string_view text) const;
  Pos cursor() const;
  bool cursor_visible() const;
  bool alternate_screen() const;          // the program switched to the alternate screen
  bool application_cursor_keys() const;   // the program turned on keypad transmit mode (smkx)
  LineModes line_modes() const;           // as the program set them, also after it has exited

  // New window size: the pty (the kernel sends SIGWINCH) and the emulator.
  void resize(int rows, int cols);
  // Closes the terminal's side of the pty, as a terminal window closing
  // does: the program's side hangs up. Nothing more is read or sent.
  void hang_up();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace harness
