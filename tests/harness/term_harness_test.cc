// SPDX-License-Identifier: BSD-2-Clause
// The terminal harness proven on cursesdemo (a known screen, keys, quitting,
// resizing) under terminal types with and without colours, and on plain
// shell commands for the process side (environment, size, exit status).
#include "term_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"
#include "terminfo.h"

namespace {

using harness::Cell;
using harness::Key;
using harness::kDefaultColor;
using harness::Pos;
using harness::Terminal;

constexpr Pos kParkedCursor{9, 12};
constexpr int kKeyRow = 7;

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

struct Span {
  int row;
  int col;
  std::string text;
  int fg = kDefaultColor;
  int bg = kDefaultColor;
  bool bold = false;
  bool reverse = false;
};

// A terminal type and what curses makes of it: COLOR_PAIRS and COLORS
// (the narrow curses library offers at most 256 pairs).
struct TermType {
  std::string term;
  int pairs;
  int colours;
};

void PrintTo(const TermType& type, std::ostream* out) { *out << type.term; }

class DemoTest : public ::testing::TestWithParam<TermType> {
 protected:
  static constexpr int kExitStatus = 7;

  bool colour() const { return GetParam().pairs > 0; }
  bool has_alternate_screen() const { return harness::terminfo_string(GetParam().term, "smcup").has_value(); }

  // With colours, curses paints everything outside a colour pair in pair 0,
  // white on black; without, the terminal keeps its default colours.
  Cell blank() const { return colour() ? Cell{" ", 7, 0} : Cell{" "}; }

  // The screen cursesdemo draws before any key, cell by cell.
  std::vector<Span> first_screen() const {
    std::vector<Span> runs;
    if (colour()) {
      int magenta_or_208 = GetParam().colours >= 256 ? 208 : 5;
      runs = {{0, 0, "cursesdemo", 4, 2},
              {1, 2, "bold text", 3, 4, true},
              {2, 4, "mirror pair", 2, 4},
              {3, 0, "reverse video", magenta_or_208, 7, false, true}};
    } else {
      runs = {{0, 0, "cursesdemo", kDefaultColor, kDefaultColor, false, true},
              {1, 2, "bold text", kDefaultColor, kDefaultColor, true},
              {2, 4, "mirror pair", kDefaultColor, kDefaultColor, false, true},
              {3, 0, "reverse video", kDefaultColor, kDefaultColor, false, true}};
    }
    Cell plain = blank();
    runs.push_back({4, 0, "plain text", plain.fg, plain.bg});
    runs.push_back({5, 0, "size 24x80 pairs " + std::to_string(GetParam().pairs), plain.fg, plain.bg});
    runs.push_back({kKeyRow, 0, "no key yet", plain.fg, plain.bg});
    return runs;
  }

  // Compares every cell of the screen with the runs; all else must be blank.
  void expect_screen(const std::vector<Span>& runs) {
    std::vector<std::vector<Cell>> want(term.rows(), std::vector<Cell>(term.cols(), blank()));
    for (const Span& run : runs)
      for (size_t i = 0; i < run.text.size(); ++i)
        want[run.row][run.col + i] = Cell{std::string(1, run.text[i]), run.fg, run.bg, run.bold, run.reverse};
    int mismatches = 0;
    for (int row = 0; row < term.rows(); ++row)
      for (int col = 0; col < term.cols(); ++col) {
        Cell got = term.cell(row, col);
        const Cell& w = want[row][col];
        if (got != w && ++mismatches <= 5)
          ADD_FAILURE() << "cell " << Pos{row, col} << ": got " << got << ", want " << w;
      }
    EXPECT_EQ(mismatches, 0) << term.screen_text();
  }

  Terminal term{{bin_path("cursesdemo"), std::to_string(kExitStatus)}, {.term = GetParam().term}};
};

TEST_P(DemoTest, ReadsBackTheKnownScreenAndItsRepaint) {
  ASSERT_TRUE(term.settle());
  expect_screen(first_screen());
  EXPECT_EQ(term.cursor(), kParkedCursor);
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.alternate_screen(), has_alternate_screen());
  EXPECT_TRUE(term.application_cursor_keys());
  EXPECT_EQ(term.line_modes(), (harness::LineModes{.echo = false, .canonical = false}));  // cbreak, noecho

  // Ctrl-L makes the program repaint the whole terminal from scratch.
  term.send_key(Key::CtrlL);
  ASSERT_TRUE(term.settle());
  auto repainted = first_screen();
  repainted.back().text = "key 1: ^L 12";
  expect_screen(repainted);
  EXPECT_EQ(term.cursor(), kParkedCursor);
}

struct KeyCase {
  Key key;
  std::string shown;  // keyname() and code, as the program got it
};

TEST_P(DemoTest, DeliversEachKeyAsItsCursesCode) {
  auto kbs = harness::terminfo_string(GetParam().term, "kbs");
  // A terminal whose Backspace sends DEL makes curses read DEL as KEY_BACKSPACE too.
  std::string del = kbs == "\x7f" ? "KEY_BACKSPACE 263" : "^? 127";
  std::vector<KeyCase> cases = {
      {Key::Up, "KEY_UP 259"},          {Key::Down, "KEY_DOWN 258"},  {Key::Left, "KEY_LEFT 260"},
      {Key::Right, "KEY_RIGHT 261"},    {Key::Home, "KEY_HOME 262"},  {Key::End, "KEY_END 360"},
      {Key::Backspace, "KEY_BACKSPACE 263"}, {Key::DeleteChar, "KEY_DC 330"}, {Key::F4, "KEY_F(4) 268"},
      {Key::Tab, "^I 9"},               {Key::Return, "^M 13"},       {Key::CtrlL, "^L 12"},
      {Key::Del, del},
  };
  // vt100 has no Home, End or Delete key.
  bool has_editing_keys = GetParam().term != "vt100";

  ASSERT_TRUE(term.settle());
  int count = 0;
  for (const KeyCase& c : cases) {
    bool editing_key = c.key == Key::Home || c.key == Key::End || c.key == Key::DeleteChar;
    if (editing_key && !has_editing_keys) {
      EXPECT_FALSE(term.has_key(c.key)) << c.shown;
      EXPECT_THROW(term.send_key(c.key), std::invalid_argument);
      continue;
    }
    term.send_key(c.key);
    ASSERT_TRUE(term.settle()) << c.shown;
    EXPECT_EQ(trimmed(term.row_text(kKeyRow)), "key " + std::to_string(++count) + ": " + c.shown);
    EXPECT_EQ(term.cursor(), kParkedCursor) << c.shown;
  }
  for (std::string text : {"a", "Z", "5"}) {
    term.send_text(text);
    ASSERT_TRUE(term.settle()) << text;
    EXPECT_EQ(trimmed(term.row_text(kKeyRow)),
              "key " + std::to_string(++count) + ": " + text + " " + std::to_string(int(text[0])));
  }
}

// Keys arrive while the program waits for a key and while it sleeps after
// none came: every tenth key is sent after an idle spell of 0 to 27 ms.
TEST_P(DemoTest, ScreenIsFreshAfterEveryKeyOfALongRun) {
  const std::vector<std::pair<Key, std::string>> keys = {
      {Key::Up, "KEY_UP 259"}, {Key::F4, "KEY_F(4) 268"}, {Key::Tab, "^I 9"}, {Key::Right, "KEY_RIGHT 261"}};
  ASSERT_TRUE(term.settle());
  for (int i = 1; i <= 50; ++i) {
    if (i % 10 == 0) term.wait_until([] { return false; }, harness::Millis(i * 11 % 28));
    std::string shown;
    if (i % 5 == 0) {
      term.send_text("x");
      shown = "x 120";
    } else {
      const auto& [key, name] = keys[i % keys.size()];
      term.send_key(key);
      shown = name;
    }
    ASSERT_TRUE(term.settle()) << "key " << i;
    ASSERT_EQ(trimmed(term.row_text(kKeyRow)), "key " + std::to_string(i) + ": " + shown);
  }
}

TEST_P(DemoTest, QuittingGivesTheExitStatusAndRestoresTheTerminal) {
  ASSERT_TRUE(term.settle());
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), kExitStatus);
  EXPECT_TRUE(term.exited());
  EXPECT_THROW(term.send_text("x"), std::runtime_error);
  EXPECT_FALSE(term.alternate_screen());
  EXPECT_FALSE(term.application_cursor_keys());
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.line_modes(), (harness::LineModes{.echo = true, .canonical = true}));
  if (has_alternate_screen()) {
    EXPECT_FALSE(term.find_text("cursesdemo")) << term.screen_text();
  } else {
    // The form stays on the one screen; the cursor is left below it.
    EXPECT_EQ(term.cursor(), (Pos{23, 0}));
  }
}

TEST_P(DemoTest, ResizeReachesTheProgram) {
  ASSERT_TRUE(term.settle());
  term.resize(30, 100);
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(trimmed(term.row_text(kKeyRow)), "key 1: KEY_RESIZE 410");
  EXPECT_TRUE(term.row_text(5).starts_with("size 30x100 ")) << term.row_text(5);
  EXPECT_EQ(term.row_text(29).size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Terminals, DemoTest, ::testing::Values(TermType{"xterm", 64, 8}, TermType{"xterm-256color", 256, 256},
                                           TermType{"vt100", 0, 0}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(TerminalProcess, GivesTermSizeAndEnvironmentAndExitStatus) {
  setenv("LINES", "5", 1);  // would override the pty's size in curses programs
  Terminal term({"sh", "-c", "echo \"$TERM|$HARNESS_X|${LINES-none}|${COLUMNS-none}\"; stty size; exit 3"},
                {.rows = 7, .cols = 33, .term = "vt100", .env = {"HARNESS_X=y"}});
  unsetenv("LINES");
  EXPECT_EQ(term.wait_exit(), 3);
  EXPECT_EQ(trimmed(term.row_text(0)), "vt100|y|none|none");
  EXPECT_EQ(trimmed(term.row_text(1)), "7 33");
}

TEST(TerminalProcess, ReportsDeathBySignal) {
  Terminal term({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
}

TEST(TerminalProcess, DestructorEndsAProgramStillRunning) {
  pid_t pid;
  {
    Terminal term({bin_path("cursesdemo")});
    ASSERT_TRUE(term.settle());
    pid = term.pid();
    ASSERT_EQ(kill(pid, 0), 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(TerminalProcess, WaitForTextSeesLaterOutput) {
  Terminal term({"sh", "-c", "sleep 0.05; echo later; sleep 5"});
  EXPECT_TRUE(term.wait_for_text("later"));
  EXPECT_EQ(term.find_text("later"), (Pos{0, 0}));
  EXPECT_FALSE(term.wait_for_text("never", harness::Millis(20)));
}

TEST(TerminalProcess, AProgramWaitingInAReadOfItsTerminalHasSettled) {
  // The shell's read builtin waits in a plain read() of the terminal, in line mode.
  Terminal term({"sh", "-c", "echo ready; read line; echo \"got $line\"; read line"});
  ASSERT_TRUE(term.settle(harness::Millis(3000)));
  EXPECT_EQ(trimmed(term.row_text(0)), "ready");
  term.send_text("abc\r");
  ASSERT_TRUE(term.settle(harness::Millis(3000)));
  EXPECT_EQ(trimmed(term.row_text(2)), "got abc");
  EXPECT_EQ(term.line_modes(), (harness::LineModes{.echo = true, .canonical = true}));
}

TEST(TerminalProcess, AProgramWaitingInAReadOfSomethingElseHasNot) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, so that the open does not wait and the read does.
  Terminal term({"sh", "-c", "echo ready; exec 3<>\"$0\"; read line <&3", fifo});
  ASSERT_TRUE(term.wait_for_text("ready"));
  EXPECT_FALSE(term.settle(harness::Millis(300)));
}

TEST(TerminalProcess, UnknownTerminalTypeIsRefused) {
  EXPECT_THROW(Terminal({"true"}, {.term = "no-such-terminal"}), std::runtime_error);
}

}  // namespace
