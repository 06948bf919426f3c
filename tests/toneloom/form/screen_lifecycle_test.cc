// SPDX-License-Identifier: BSD-2-Clause
// toneloom's screen against its surroundings: terminal resizes, tiny
// terminals, stop signals and terminal types curses cannot drive.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screen_session.h"

namespace screen {
namespace {

std::string looks_of_screen(const Session& s) {
  std::string looks;
  for (int r = 0; r < s.term().rows(); ++r) looks += s.looks_of_row(r, "") + "\n";
  return looks;
}

std::string without_clock(std::string text, int cols) {
  text.replace(8 * (cols + 1) + 69, 10, 10, ' ');
  return text;
}

// settle() cannot tell that a SIGWINCH is still on its way: wait for the
// version row at the new bottom first.
void resize(Terminal& term, int rows, int cols) {
  term.resize(rows, cols);
  const std::string version = kVersion.substr(0, static_cast<size_t>(cols - 1));
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(rows - 1).rfind(version, 0) == 0; }));
  ASSERT_TRUE(term.settle());
}

// The line a terminal too small for the form shows in its place, wrapped
// on a terminal narrower than itself.
std::string too_small(int rows, int cols) {
  return "toneloom needs at least 80x16 (this terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + ")";
}
std::string top_rows(const Terminal& term, int count) {
  std::string text;
  for (int r = 0; r < count; ++r) text += term.row_text(r);
  return text;
}
void resize_too_small(Terminal& term, int rows, int cols) {
  term.resize(rows, cols);
  const std::string line = too_small(rows, cols);
  ASSERT_TRUE(term.wait_until([&] { return top_rows(term, 3).rfind(line, 0) == 0; }));
  ASSERT_TRUE(term.settle());
}

TEST(ScreenLifecycle, ResizesRedrawTheFormForTheNewSize) {
  Session s;
  Terminal& term = s.term();
  ASSERT_TRUE(term.settle());
  const std::string first_text = without_clock(term.screen_text(), 80);
  const std::string first_looks = looks_of_screen(s);

  // Larger: the info and version rows follow the bottom, every label shows.
  resize(term, 30, 100);
  EXPECT_EQ(term.row_text(26).substr(0, 80), Row(80, "", 'l', 79).text);
  EXPECT_EQ(term.row_text(27).substr(0, 79), info_row(kHnum).text.substr(0, 79));
  EXPECT_EQ(term.row_text(28).substr(0, 79), info_row(kMmain).text.substr(0, 79));
  EXPECT_EQ(term.row_text(29).substr(0, 79), Row(80, kVersion, 'h', 79).text.substr(0, 79));
  EXPECT_EQ(term.row_text(21).substr(0, 48), "    13th Harmonic              amplitude  0.0000");
  EXPECT_EQ(s.marks(main_fields(13), 'f', 'F'), ".H" + std::string(13, '.'));
  EXPECT_EQ(term.cursor(), (Pos{9, 25}));

  // Smaller than the form: one line says so; the field keys wait for the form.
  resize_too_small(term, 12, 60);
  std::string alone = too_small(12, 60);
  alone.resize(60, ' ');
  for (int r = 1; r < 12; ++r) alone += "\n" + std::string(60, ' ');
  EXPECT_EQ(term.screen_text(), alone + "\n");
  s.send(Key::Up);
  resize_too_small(term, 5, 20);

  // Back to the first size: the first screen again.
  resize(term, 24, 80);
  EXPECT_EQ(without_clock(term.screen_text(), 80), first_text);
  EXPECT_EQ(looks_of_screen(s), first_looks);
  EXPECT_EQ(term.cursor(), (Pos{9, 25}));

  // In card mode the card list stays current through a resize.
  s.type("S");
  resize(term, 26, 80);
  EXPECT_EQ(s.marks(kCardFields, 'c', 'C'), "H...");
  EXPECT_EQ(term.row_text(23), info_row(kHnum).text);
  EXPECT_EQ(term.row_text(24), info_row(kMcard).text);
  EXPECT_EQ(term.cursor(), (Pos{8, 5}));
  s.send(Key::Tab);
  EXPECT_EQ(s.marks(kCardFields, 'c', 'C'), ".H..");
  s.type("S");
  EXPECT_EQ(s.marks(main_fields(13), 'f', 'F'), ".H" + std::string(13, '.'));

  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(s.log().back(), "close FD = 0");
}

TEST(ScreenLifecycle, ATinyTerminalSaysItIsTooSmallAndStillQuits) {
  Session s({.rows = 5, .cols = 20});
  Terminal& term = s.term();
  ASSERT_TRUE(term.settle());
  EXPECT_EQ(top_rows(term, 3), too_small(5, 20) + std::string(60 - too_small(5, 20).size(), ' '));
  EXPECT_EQ(term.row_text(4), std::string(20, ' '));
  // No field shows: their keys are dropped, the commands work.
  for (Key key : {Key::Tab, Key::Left, Key::Home, Key::Up, Key::CtrlL}) s.send(key);
  for (const char* text : {"5", "!", "u", "Z", "R", "S", "\t", "S"}) s.type(text);
  EXPECT_FALSE(term.exited());
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(s.log().back(), "close FD = 0");
}

constexpr harness::LineModes kCooked{.echo = true, .canonical = true};

TEST(ScreenLifecycle, StopSignalsRestoreTheTerminalCloseTheDeviceAndEndByTheSignal) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    Session s;
    ASSERT_TRUE(s.term().settle());
    s.type("S");  // also from card mode
    ASSERT_EQ(kill(s.term().pid(), signal_number), 0);
    EXPECT_EQ(s.term().wait_exit(), 128 + signal_number);
    EXPECT_FALSE(s.term().alternate_screen());
    EXPECT_TRUE(s.term().cursor_visible());
    EXPECT_EQ(s.term().line_modes(), kCooked);
    const auto log = s.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "close FD = 0");
  }
}

// A terminal that is not the controlling one sends no SIGHUP when it goes
// away, and its keys just end: toneloom ends as on SIGHUP all the same, with
// the device closed, from either mode.
TEST(ScreenLifecycle, TheEndOfTheKeysOfATerminalThatIsNotControllingEndsAsAHangUp) {
  for (const std::string keys : {"", "S"}) {
    SCOPED_TRACE(keys);
    Session s({.controlling = false});
    ASSERT_TRUE(s.term().settle());
    if (!keys.empty()) s.type(keys);
    s.term().hang_up();
    EXPECT_EQ(s.term().wait_exit(), 128 + SIGHUP);
    const auto log = s.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "close FD = 0");
  }
}

TEST(ScreenLifecycle, CrashSignalsRestoreTheTerminalBeforeTheProcessDies) {
  for (int signal_number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    Session s;
    ASSERT_TRUE(s.term().settle());
    ASSERT_TRUE(s.term().alternate_screen());
    ASSERT_EQ(kill(s.term().pid(), signal_number), 0);
    const int status = s.term().wait_exit();
    EXPECT_NE(status, -1);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(s.term().alternate_screen());
    EXPECT_TRUE(s.term().cursor_visible());
    EXPECT_EQ(s.term().line_modes(), kCooked);
  }
}

TEST(ScreenLifecycle, ATerminalCursesCannotDriveIsReportedAndTheDeviceClosed) {
  for (const char* type : {"nosuchterminal", "dumb"}) {
    SCOPED_TRACE(type);
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"HOME=" + dir.path(), std::string("TERM=") + type};
    options.timeout_ms = 5000;
    const EmulatedRun run = run_emulated(dir.file("requests.log"), {}, {bin_path("toneloom")}, options);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.err,
              "[toneloom] Invalid argument : Cannot use this terminal for the screen (check TERM).\n");
    EXPECT_EQ(run.result.status, 22);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "close FD = 0");
  }
}

// Keys from a file that is not a terminal and holds nothing more: they have
// ended as a hung-up terminal's have, and toneloom ends the same way.
TEST(ScreenLifecycle, StandardInputAtItsEndEndsAsAHangUp) {
  for (const std::string input : {"/dev/null", "empty"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    write_file(dir.file("empty"), "");
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" < " + input, "sh"};
    for (auto& word : emulated_command(dir.file("requests.log"), {}, {bin_path("toneloom")}))
      argv.push_back(std::move(word));
    Terminal term(argv, {.env = {"HOME=" + dir.path(), "TZ=UTC0"}, .cwd = dir.path()});
    EXPECT_EQ(term.wait_exit(), 128 + SIGHUP);
    const auto log = read_log(dir.file("requests.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "close FD = 0");
  }
}

// Standard output is not a terminal: the verbose report goes to it, the form
// to the controlling terminal, which also gives the keys one at a time.
TEST(ScreenLifecycle, WithStandardOutputInAFileTheFormIsDrawnOnTheTerminal) {
  TempDir dir;
  std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" > out.txt", "sh"};
  for (auto& word : emulated_command(dir.file("requests.log"), {}, {bin_path("toneloom"), "-v"}))
    argv.push_back(std::move(word));
  Terminal term(argv, {.env = {"HOME=" + dir.path(), "TZ=UTC0"}, .cwd = dir.path()});
  // The report's wait for one character reads standard input, the terminal.
  ASSERT_TRUE(term.wait_until([&] { return read_file(dir.file("out.txt")).find("Continue") != std::string::npos; }));
  term.send_text("\r");
  ASSERT_TRUE(term.wait_for_text(kVersion));
  EXPECT_TRUE(term.alternate_screen());
  EXPECT_EQ(term.line_modes(), (harness::LineModes{.echo = false, .canonical = false}));
  term.send_key(Key::Up);
  EXPECT_TRUE(term.wait_until([&] { return term.row_text(9).substr(20, 6) == "   441"; })) << term.screen_text();
  term.send_text("q");
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_FALSE(term.alternate_screen());
  const std::string out = read_file(dir.file("out.txt"));
  EXPECT_NE(out.find("Playing at 22050 samples/sec\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "the form went to the file";
}

// No terminal at all (a new session, pipes for the streams): refused, the
// device closed.
TEST(ScreenLifecycle, WithoutAnyTerminalTheScreenIsRefusedAndTheDeviceClosed) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"HOME=" + dir.path(), "TERM=xterm"};
  options.timeout_ms = 5000;
  std::vector<std::string> argv = {"/usr/bin/setsid", "-w"};
  for (auto& word : emulated_command(dir.file("requests.log"), {}, {bin_path("toneloom")}))
    argv.push_back(std::move(word));
  const RunResult run = run_process(argv, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.err, "[toneloom] No such device or address : No terminal to draw the screen on (standard output "
                     "is not one).\n");
  EXPECT_EQ(run.status, 6);
  const auto log = read_log(dir.file("requests.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "close FD = 0");
}

// Ctrl-Z from a shell with job control: while stopped the terminal is the
// shell's again; after fg the form is drawn whole and the sound goes on
// (the device ran dry meanwhile, on the emulator's real clock).
TEST(ScreenLifecycle, CtrlZGivesTheShellItsTerminalAndFgBringsTheFormAndTheSoundBack) {
  TempDir dir;
  Terminal term({"bash", "--norc", "--noprofile", "--noediting", "-i"},
                {.env = {"HOME=" + dir.path(), "TZ=UTC0", "PS1=$ "}, .cwd = dir.path()});
  ASSERT_TRUE(term.wait_for_text("$ "));
  const std::string wav = dir.file("capture.wav");
  const auto captured = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(wav, error);
    return error ? uintmax_t{0} : size;
  };
  term.send_text(bin_path("ossemu") + " --log " + dir.file("requests.log") + " --wav " + wav + " -- " +
                 bin_path("toneloom") + "\r");
  ASSERT_TRUE(term.wait_for_text(kVersion));
  ASSERT_TRUE(term.wait_until([&] { return captured() > 10 * 2048; }));
  const auto form = [&] {
    std::string text = term.screen_text();
    return text.replace(8 * 81 + 69, 10, 10, ' ');  // without the clock
  };
  const std::string before = form();

  term.send_text("\x1a");
  ASSERT_TRUE(term.wait_for_text("Stopped"));
  ASSERT_TRUE(term.wait_until([&] { return term.screen_text().rfind("$ ") != std::string::npos; }));
  EXPECT_FALSE(term.alternate_screen());
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.line_modes(), kCooked);

  const uintmax_t stopped_at = captured();
  term.send_text("fg\r");
  EXPECT_TRUE(term.wait_until([&] { return term.alternate_screen() && form() == before; })) << term.screen_text();
  EXPECT_EQ(term.line_modes(), (harness::LineModes{.echo = false, .canonical = false}));
  EXPECT_TRUE(term.wait_until([&] { return captured() > stopped_at + 10 * 2048; }));
  term.send_key(Key::Up);
  EXPECT_TRUE(term.wait_until([&] { return term.row_text(9).substr(20, 6) == "   441"; })) << term.screen_text();

  term.send_text("q");
  // Typed before the shell has the terminal back, a line can be lost: wait
  // for its fresh prompt, the cursor just after "$ ".
  ASSERT_TRUE(term.wait_until([&] {
    const harness::Pos at = term.cursor();
    return !term.alternate_screen() && at.col == 2 && term.row_text(at.row).substr(0, 2) == "$ ";
  })) << term.screen_text();
  term.send_text("echo status=$?\r");
  EXPECT_TRUE(term.wait_for_text("status=0"));
  term.send_text("exit\r");
  EXPECT_EQ(term.wait_exit(), 0);
  const auto log = read_log(dir.file("requests.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "close FD = 0");
}

}  // namespace
}  // namespace screen
