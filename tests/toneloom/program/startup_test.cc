// SPDX-License-Identifier: BSD-2-Clause
// toneloom's start-up, run end to end on the emulated OSS device. Runs that
// end before the screen are run with pipes; runs that reach the screen are
// run in a pseudo-terminal and quit from there.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulated.h"
#include "fifo.h"
#include "term_harness.h"

namespace {

using namespace std::chrono_literals;

// Standard error less the lines on the other outputs that auto tried after
// the OSS device, which depend on the machine's sound.
std::string without_other_outputs(const std::string& err) {
  std::string kept;
  for (const std::string& line : split_lines(err))
    if (!line.starts_with("[toneloom] ALSA device ") && !line.starts_with("[toneloom] sndio device "))
      kept += line + "\n";
  return kept;
}

const std::string kUsage =
    "toneloom  Ver. 2.3.10 (May 2008)   Ncurses based Fourier Waveform Synthesiser"
    "\nUsage: \n 1: toneloom [flags] [waveform [freq]]]\n"
    "Defaults: SINE wave, 13 harmonics, output to /dev/dsp, 22050 samples/sec,\n"
    "         16 bit mono samples if possible, else 8 bit.\n"
    "Valid waveforms are: sine cosine square triangle sawtooth pulse noise off"
    "\nflags: -s samples    generate with samplerate of samples/sec\n"
    " -8/-16 or -b 8|16   force 8 bit or 16 bit mode.\n"
    "       -c channels   number of harmonics or channels\n"
    "       -C file       use file as local configuration file\n"
    "      -NB n          Numer of Buffers to create is n, def. is 3\n"
    "     -BPS n          Number of Buffers to play per sec, def. is 15\n";

std::string invalid(const std::string& message) { return "[toneloom] Invalid argument : " + message + "\n"; }

// What the device is asked at start-up and what it grants.
struct Granted {
  bool asks_formats;  // format 0: GETFMTS first
  int format_in, format_out;
  long long rate_in;
  int rate_out;
  const char* selector;
  int fragment_bytes;
};

std::vector<std::string> startup_requests(const Granted& g, const char* formats = "0x00000018") {
  std::vector<std::string> log = {"open /dev/dsp O_WRONLY = FD"};
  if (g.asks_formats) log.push_back(std::string("ioctl FD SNDCTL_DSP_GETFMTS out=") + formats + " = 0");
  log.push_back("ioctl FD SNDCTL_DSP_SETFMT in=" + std::to_string(g.format_in) +
                " out=" + std::to_string(g.format_out) + " = 0");
  log.push_back("ioctl FD SNDCTL_DSP_STEREO in=0 out=0 = 0");
  log.push_back("ioctl FD SNDCTL_DSP_SPEED in=" + std::to_string(g.rate_in) + " out=" + std::to_string(g.rate_out) +
                " = 0");
  log.push_back(std::string("ioctl FD SNDCTL_DSP_SETFRAGMENT in=") + g.selector + " = 0");
  log.push_back("ioctl FD SNDCTL_DSP_GETBLKSIZE out=" + std::to_string(g.fragment_bytes) + " = 0");
  return log;
}

const Granted kDefaults = {true, 16, 16, 22050, 22050, "0x0003000b", 2048};

const char kPrompt[] = "<Press Return to Continue>";

// The report's lines as the terminal shows them.
std::vector<std::string> report(int bits, int rate, int count, int bytes, int samples, int ms, int asked, int have,
                                const std::string& level = "0.0") {
  return {"Mono " + std::to_string(bits) + " bit samples being generated.",
          "Playing at " + std::to_string(rate) + " samples/sec",
          std::to_string(count) + " Buffer fragments of " + std::to_string(bytes) + " bytes (" +
              std::to_string(samples) + " samples). Aprox. " + std::to_string(ms) + " millisecs.",
          "Requested " + std::to_string(asked) + " buffers/sec and have " + std::to_string(have) + " buffs/sec",
          "Output level " + level + " dB (level)",
          "",
          kPrompt};
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The log's start-up part: its lines up to the granted fragment size.
std::vector<std::string> startup_part(const std::vector<std::string>& log) {
  auto end = std::find_if(log.begin(), log.end(),
                          [](const std::string& line) { return starts_with(line, "ioctl FD SNDCTL_DSP_GETBLKSIZE "); });
  return {log.begin(), end == log.end() ? end : end + 1};
}

// After the start-up the screen only plays: whole fragments of the granted
// size, each after asking for room; then the device is closed once, at the end.
::testing::AssertionResult PlaysThenClosesOnce(const std::vector<std::string>& log) {
  const std::vector<std::string> startup = startup_part(log);
  if (startup.empty() || !starts_with(startup.back(), "ioctl FD SNDCTL_DSP_GETBLKSIZE out="))
    return ::testing::AssertionFailure() << "no fragment size granted in a log of " << log.size() << " lines";
  const char* granted = startup.back().c_str() + std::strlen("ioctl FD SNDCTL_DSP_GETBLKSIZE out=");
  const std::string bytes = std::to_string(std::atoi(granted));
  const std::string whole_fragment = "write FD " + bytes + " = " + bytes;
  size_t writes = 0;
  for (size_t i = startup.size(); i + 1 < log.size(); ++i) {
    if (log[i] == whole_fragment)
      ++writes;
    else if (!starts_with(log[i], "ioctl FD SNDCTL_DSP_GETOSPACE out="))
      return ::testing::AssertionFailure() << "line " << i + 1 << " while playing: " << log[i];
  }
  if (writes == 0) return ::testing::AssertionFailure() << "nothing played";
  if (log.back() != "close FD = 0") return ::testing::AssertionFailure() << "the last line is " << log.back();
  return ::testing::AssertionSuccess();
}

// True while the process sits in a read of its standard input.
bool reading_standard_input(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string descriptor;
  return in >> number >> descriptor && number == SYS_read && descriptor == "0x0";
}

// The terminal's first rows as text, without trailing blanks.
std::vector<std::string> rows_of(const harness::Terminal& term, int count) {
  std::vector<std::string> rows;
  for (int row = 0; row < count; ++row) {
    std::string text = term.row_text(row);
    rows.push_back(text.erase(text.find_last_not_of(' ') + 1));
  }
  return rows;
}

// What a run that reached the screen and was quit with 'q' left behind.
struct ScreenRun {
  int status = -1;
  std::vector<std::string> log;
  std::string err;                     // standard error, kept in a file
  std::string err_with_screen_up;      // what it held while the screen was up
  std::vector<std::string> report;     // the terminal's rows up to the report's prompt; none without a report
  bool screen_held_back = false;       // no screen while the report waited for its character
  std::vector<std::string> left_over;  // what the terminal shows once the screen has gone, up to its last text
};

// toneloom started in its own working directory and home directory, so
// that no configuration file of the machine's user is read.
class Toneloom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/etc/sonikit.conf")) GTEST_SKIP() << "/etc/sonikit.conf changes the defaults";
    std::filesystem::create_directory(work());
    std::filesystem::create_directory(home());
  }
  std::string work() const { return dir_.file("work"); }
  std::string home() const { return dir_.file("home"); }
  std::string log_path() const { return dir_.file("requests.log"); }
  void local_conf(const std::string& content) const { write_file(work() + "/.sonikit.conf", content); }
  void home_conf(const std::string& content) const { write_file(home() + "/.sonikit.conf", content); }

  // A run that ends before the screen.
  EmulatedRun run(std::vector<std::string> args, const std::vector<std::string>& emulator = {}) {
    RunOptions options;
    options.cwd = work();
    options.env = {"HOME=" + home()};
    args.insert(args.begin(), bin_path("toneloom"));
    return run_emulated(log_path(), emulator, args, options);
  }

  // A run that reaches the screen, in a terminal: with a report, the report
  // is read off the terminal once toneloom waits for its character, and
  // Return is typed; once the screen is up, 'q' quits.
  ScreenRun run_screen(std::vector<std::string> args, const std::vector<std::string>& emulator = {},
                       const std::string& program = bin_path("toneloom")) {
    const std::string err_path = dir_.file("stderr");
    std::remove(log_path().c_str());
    std::remove(err_path.c_str());
    args.insert(args.begin(), program);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec 2>\"$0\"; exec \"$@\"", err_path};
    for (auto& word : emulated_command(log_path(), emulator, args)) argv.push_back(std::move(word));

    ScreenRun run;
    // Tall enough that the amplitude fields of 40 harmonics stay above the
    // version line, which they would cover on 24 rows.
    harness::Terminal term(argv, {.rows = 60, .cols = 80, .term = "xterm", .env = {"HOME=" + home()}, .cwd = work()});
    const auto screen_up = [&] { return term.row_text(term.rows() - 1).find(kVersionText) != std::string::npos; };
    const auto prompt_row = [&] {
      const auto at = term.find_text(kPrompt);
      return at ? at->row : -1;
    };
    if (!term.wait_until([&] { return screen_up() || prompt_row() >= 0; }, kWait)) {
      ADD_FAILURE() << "neither a report nor the screen:\n" << term.screen_text();
      return run;
    }
    if (!screen_up()) {
      const auto waiting = [&] { return reading_standard_input(term.pid()); };
      if (!term.wait_until([&] { return waiting() || term.alternate_screen(); }, kWait)) {
        ADD_FAILURE() << "neither a wait nor the screen after the report:\n" << term.screen_text();
        return run;
      }
      run.report = rows_of(term, prompt_row() + 1);
      run.screen_held_back = waiting() && !term.alternate_screen() && !screen_up();
      if (run.screen_held_back) {
        EXPECT_TRUE(term.settle(kWait)) << "a wait in a read of the terminal counts as settled";
        term.send_text("\r");
      }
      if (!term.wait_until(screen_up, kWait)) {
        ADD_FAILURE() << "no screen after Return:\n" << term.screen_text();
        return run;
      }
    }
    EXPECT_TRUE(term.settle(kWait)) << "the screen does not settle";
    run.err_with_screen_up = read_file(err_path);
    term.send_text("q");
    run.status = term.wait_exit(kWait);
    run.left_over = rows_of(term, term.rows());
    while (!run.left_over.empty() && run.left_over.back().empty()) run.left_over.pop_back();
    run.log = read_log(log_path());
    run.err = read_file(err_path);
    return run;
  }

  // The run went through the start-up requests, played and ended well.
  static void expect_played(const ScreenRun& r, const std::vector<std::string>& startup) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(startup_part(r.log), startup);
    EXPECT_TRUE(PlaysThenClosesOnce(r.log));
  }

  static constexpr char kVersionText[] = "Ncurses based Fourier Waveform Synthesiser";
  static constexpr std::chrono::milliseconds kWait = 20s;  // only a fault waits this long
  TempDir dir_;
};

struct OptionCase {
  std::vector<std::string> args;
  Granted granted;
};

TEST_F(Toneloom, OptionsSetWhatTheDeviceIsAskedFor) {
  const Granted rate8000 = {true, 16, 16, 8000, 8000, "0x0003000a", 1024};
  const Granted bits8 = {false, 8, 8, 22050, 22050, "0x0003000a", 1024};
  const Granted bits16 = {false, 16, 16, 22050, 22050, "0x0003000b", 2048};
  const OptionCase cases[] = {
      {{}, kDefaults},
      {{"-s", "8000"}, rate8000},
      {{"-samplerate", "8000"}, rate8000},
      {{"-sam", "8000"}, rate8000},
      {{"-s", "0"}, kDefaults},            // 0 leaves the rate to configuration
      {{"-s"}, kDefaults},                 // no value: ignored
      {{"-s", "sine", "440"}, kDefaults},  // a value that is no number is read afresh
      {{"-"}, kDefaults},
      {{"-C"}, kDefaults},
      {{"-8"}, bits8},
      {{"-b", "8"}, bits8},
      {{"-16"}, bits16},
      {{"-bits", "16x"}, bits16},
      {{"-8", "-16"}, bits16},
      {{"-16", "-d8"}, bits8},
      {{"-NB", "5"}, {true, 16, 16, 22050, 22050, "0x0005000b", 2048}},
      {{"-BPS", "200"}, {true, 16, 16, 22050, 22050, "0x00030007", 128}},
      {{"-s", "11025", "-NB", "4", "-BPS", "10"}, {true, 16, 16, 11025, 11025, "0x0004000b", 2048}},
      // Beyond 32 bits: strtol's value cut to the setting's width.
      {{"-s", "99999999999"}, {true, 16, 16, 1215752191, 192000, "0x0003000e", 16384}},
      {{"-c", "2", "square", "1000"}, kDefaults},
      {{"-c", "40", "sine", "11025"}, kDefaults},  // exactly half the rate passes
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    SCOPED_TRACE(text);
    const ScreenRun r = run_screen(c.args);
    expect_played(r, startup_requests(c.granted));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.report, std::vector<std::string>{});
    EXPECT_EQ(r.left_over, std::vector<std::string>{});  // nothing printed beside the screen
  }
}

struct FailureCase {
  std::vector<std::string> args;
  std::vector<std::string> emulator;
  std::string local_conf;  // content of ./.sonikit.conf, none when empty
  std::string err;
  int status;
};

TEST_F(Toneloom, EveryFailureEndsWithItsLineAndStatus) {
  const std::string bits = invalid("must be '-b 8' or '-b 16'.");
  const std::string harmonics = invalid("Must have 2 or more harmonics (channels).");
  const std::string too_many = invalid("Must have at most 500000 harmonics (channels).");
  const std::string opening = " : Opening DSP for output.\n";
  const std::string fragments = " : Problem setting appropriate fragment size.\n";
  const std::string level = invalid("Level must be from -96.0 to 0.0 dB in steps of 0.1 (level).");
  const FailureCase cases[] = {
      {{"-h"}, {}, "", kUsage, 255},
      {{"-vh", "-x"}, {}, "", kUsage, 255},
      {{"-hx"}, {}, "", kUsage, 255},
      {{"-x"}, {}, "", invalid("-x") + kUsage, 22},
      {{"-vd8q"}, {}, "", invalid("-q") + kUsage, 22},
      {{"-samplerateX", "8000"}, {}, "", invalid("-s") + kUsage, 22},
      {{"-N", "3"}, {}, "", invalid("-N") + kUsage, 22},
      {{"-BP", "15"}, {}, "", invalid("-B") + kUsage, 22},
      {{"-1"}, {}, "", invalid("-1") + kUsage, 22},
      {{"sine", "440", "x"}, {}, "", invalid("Too many parameters") + kUsage, 22},
      {{"-b"}, {}, "", bits, 22},
      {{"-b", "12"}, {}, "", bits, 22},
      {{"-bits", "-16"}, {}, "", bits, 22},
      {{"-c"}, {}, "", harmonics, 22},
      {{"-c", "-3"}, {}, "", harmonics, 22},
      {{"-c", "1"}, {}, "", harmonics, 22},
      {{"-c", "x"}, {}, "", harmonics, 22},
      // No harmonic past 499999 can sound at any rate: more only cost memory.
      {{"-c", "500001"}, {}, "", too_many, 22},
      {{"-c", "300000000"}, {}, "", too_many, 22},
      {{}, {"--no-dsp"}, "", "[toneloom] No such file or directory" + opening, 2},
      {{}, {"--fail", "open=EACCES"}, "", "[toneloom] Permission denied" + opening, 13},
      {{}, {"--fail", "SNDCTL_DSP_SETFMT=EIO"}, "", "[toneloom] Input/output error" + opening, 5},
      {{}, {"--fail", "SNDCTL_DSP_STEREO=EBUSY"}, "", "[toneloom] Device or resource busy" + opening, 16},
      {{}, {"--fail", "SNDCTL_DSP_SPEED=ENODEV"}, "", "[toneloom] No such device" + opening, 19},
      {{}, {"--fail", "SNDCTL_DSP_SETFRAGMENT=EINVAL"}, "", "[toneloom] Invalid argument" + fragments, 22},
      {{}, {"--fail", "SNDCTL_DSP_GETBLKSIZE=EIO"}, "", "[toneloom] Input/output error" + fragments, 5},
      {{"-16"}, {"--formats", "0x8"}, "", invalid("Sound card doesn't support format requested."), 22},
      // Neither U8 nor S16_LE: nothing toneloom can play, whatever it asked.
      {{}, {"--formats", "0x20"}, "", invalid("Sound card doesn't support format requested."), 22},
      {{"-v"}, {"--formats", "0x20"}, "", invalid("Sound card doesn't support format requested."), 22},
      {{"sine", "20000"}, {}, "", "20000 Hz is more than half the sampling rate\n" + invalid("Frequency setting too great"), 22},
      {{"sine", "11026"}, {}, "", "11026 Hz is more than half the sampling rate\n" + invalid("Frequency setting too great"), 22},
      {{"sine", "-5"}, {}, "", "-5 Hz is more than half the sampling rate\n" + invalid("Frequency setting too great"), 22},
      // The granted rate is the one checked.
      {{"sine", "4001"}, {"--rates", "8000"}, "", "4001 Hz is more than half the sampling rate\n" + invalid("Frequency setting too great"), 22},
      // Values only a configuration file can give.
      {{}, {}, "channels 1\n", harmonics, 22},
      {{}, {}, "toneloom:channels -4\n", harmonics, 22},
      {{}, {}, "channels 700000000\n", too_many, 22},
      {{}, {}, "buffspersec 0\n", invalid("Buffers per second must not be 0 (buffspersec)."), 22},
      {{}, {}, "buffspersec none\n", invalid("Buffers per second must not be 0 (buffspersec)."), 22},
      {{}, {}, "samplesize 12\n", invalid("Sample size must be 0, 8 or 16 (samplesize)."), 22},
      {{}, {}, "fragments -1\n", "[toneloom] Invalid argument" + fragments, 22},
      {{}, {}, "dacfile /nonexistent/dsp\n", "[toneloom] No such file or directory" + opening, 2},
      // The level: -96.0 to 0.0 in tenths of a dB, refused before the device is opened.
      {{}, {}, "level 3\n", level, 22},
      {{}, {}, "level 0.1\n", level, 22},
      {{}, {}, "level -200\n", level, 22},
      {{}, {}, "level -96.1\n", level, 22},
      {{}, {}, "level abc\n", level, 22},
      {{}, {}, "level -18.25\n", level, 22},
      {{}, {}, "level -18 dB\n", level, 22},
      {{}, {}, "level \n", level, 22},
      {{}, {}, "toneloom:level -\nlevel -6\n", level, 22},
      // Pitches and A4, refused before the device is opened; above half the
      // rate, once it is.
      {{"--pitch", "H4"}, {}, "", invalid("Unknown note name 'H4' (C0 to B9, with # or b) (--pitch)."), 22},
      {{"--pitch"}, {}, "", invalid("--pitch needs a pitch (466.16, A#4)."), 22},
      {{"--pitch", "A4+101c"}, {}, "", invalid("Cents offset '+101c' is beyond -100..+100 (--pitch)."), 22},
      {{"--pitch", "466.161"}, {}, "", invalid("Pitch '466.161' has more than two decimals (--pitch)."), 22},
      {{"--pitch", "0"}, {}, "", invalid("Pitch '0' is below 0.01 Hz (--pitch)."), 22},
      {{"--pitch", "0.001"}, {}, "", invalid("Pitch '0.001' has more than two decimals (--pitch)."), 22},
      {{"--pitch", "H4", "sine", "440"}, {}, "", invalid("Unknown note name 'H4' (C0 to B9, with # or b) (--pitch)."), 22},
      {{"--pitch", "11025.01"}, {}, "", "11025.01 Hz is more than half the sampling rate\n" + invalid("Frequency setting too great"), 22},
      {{"--pitch", "E8"}, {"--rates", "8000"}, "", "5274.04 Hz is more than half the sampling rate\n" + invalid("Frequency setting too great"), 22},
      {{}, {}, "pitch Z9\n", invalid("Unknown note name 'Z9' (C0 to B9, with # or b) (pitch)."), 22},
      {{}, {}, "pitch A4-100.5c\n", invalid("Cents offset '-100.5c' is beyond -100..+100 (pitch)."), 22},
      {{"sine", "440"}, {}, "toneloom:pitch 27.505\n", invalid("Pitch '27.505' has more than two decimals (pitch)."), 22},
      {{}, {}, "a4 379.99\n", invalid("A4 '379.99' is outside 380.00..500.00 Hz (a4)."), 22},
      {{}, {}, "a4 500.01\n", invalid("A4 '500.01' is outside 380.00..500.00 Hz (a4)."), 22},
      {{}, {}, "a4 440.001\n", invalid("A4 '440.001' has more than two decimals (a4)."), 22},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    for (const auto& a : c.emulator) text += a + " ";
    std::filesystem::remove(work() + "/.sonikit.conf");
    if (!c.local_conf.empty()) local_conf(c.local_conf);
    const EmulatedRun r = run(c.args, c.emulator);
    EXPECT_EQ(without_other_outputs(r.result.err), c.err) << text << c.local_conf;
    EXPECT_EQ(r.result.status, c.status) << text << c.local_conf;
    EXPECT_EQ(r.result.out, "") << text << c.local_conf;
  }
}

const std::string kLongOptions =
    "\nLong options:\n"
    "  --pitch PITCH         play at a pitch with decimals or a note name (466.16, A#4)\n"
    "  --sweep FROM,TO,SECONDS[,lin|log][,once|repeat|updown]\n"
    "                        sweep the fundamental (20,20000,10,log; A2,A6,8,log,updown)\n"
    "  --steps FILE          play the pitches of FILE, one PITCH SECONDS a line\n"
    "  --analyse FILE        measure a recorded tone and save it as a sine preset\n"
    "  --name NAME           the preset's name (with --analyse)\n"
    "  --from SECONDS        analyse from this point of the file on (with --analyse)\n"
    "  --length SECONDS      analyse exactly this much (with --analyse)\n"
    "  --fundamental HZ      take this fundamental (with --analyse)\n"
    "  --render FILE         write the sound to FILE (- for standard output) and exit\n"
    "  --seconds SECONDS     how much to render (with --render)\n"
    "  --force               replace an existing file (with --render)\n"
    "  --raw                 samples only, no header (with --render)\n"
    "  --help                print this text and exit\n"
    "  --version             print the version and exit\n";

// --help and --version answer on standard output with status 0, before any
// configuration or device; whatever follows them is not read.
TEST_F(Toneloom, HelpAndVersionAnswerOnStandardOutput) {
  const std::string help = kUsage + kLongOptions;
  const std::string version = "toneloom 2.3.10 (May 2008)\n";
  const struct {
    std::vector<std::string> args;
    std::string local_conf;
    std::string out, err;
    int status;
  } cases[] = {
      {{"--help"}, "", help, "", 0},
      {{"--version"}, "", version, "", 0},
      {{"-v", "--help", "-x", "sine", "440", "x"}, "", help, "", 0},
      {{"--version", "--help"}, "", version, "", 0},
      {{"--help"}, "channels 1\n", help, "", 0},  // a bad configuration is never read
      // Abbreviations are not long options: still a cluster of flags.
      {{"--he"}, "", "", invalid("--") + kUsage, 22},
      {{"-x", "--help"}, "", "", invalid("-x") + kUsage, 22},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    SCOPED_TRACE(text);
    std::filesystem::remove(work() + "/.sonikit.conf");
    if (!c.local_conf.empty()) local_conf(c.local_conf);
    const EmulatedRun r = run(c.args);
    EXPECT_EQ(r.result.out, c.out);
    EXPECT_EQ(without_other_outputs(r.result.err), c.err);
    EXPECT_EQ(r.result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.log, std::vector<std::string>{});  // no device opened
    }
  }
}

// A positional frequency is whole hertz, read as it always was; written as
// a decimal number or a note name, one line says that --pitch plays it.
TEST_F(Toneloom, AFrequencyWithDecimalsOrANoteNamesPitch) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sine", "466.16"}, "[toneloom] The frequency 466.16 plays as 466 Hz: --pitch 466.16 plays it exactly.\n"},
      {{"sine", "A4"}, "[toneloom] The frequency A4 plays as 0 Hz: --pitch A4 plays it exactly.\n"},
      {{"sine", "Bb2+3c"}, "[toneloom] The frequency Bb2+3c plays as 0 Hz: --pitch Bb2+3c plays it exactly.\n"},
      {{"sine", "440"}, ""},
      {{"sine", "-v"}, ""},
      {{"sine", "440Hz"}, ""},
      {{"sine", "466.161"}, ""},
      {{"--pitch", "466.16", "sine", "440"}, ""},
      {{"--pitch", "466.16", "sine", "466.16"}, ""},  // --pitch given: nothing to say
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ScreenRun r = run_screen(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_other_outputs(r.err), c.err);
  }
}

TEST_F(Toneloom, FailuresBeforeTheDeviceLeaveItAlone) {
  for (const auto& args : {std::vector<std::string>{"-h"}, {"-x"}, {"a", "b", "c"}, {"-b", "7"}, {"-c", "1"}}) {
    EXPECT_EQ(run(args).log, std::vector<std::string>{}) << args[0];
  }
  local_conf("buffspersec 0\n");
  EXPECT_EQ(run({}).log, std::vector<std::string>{});
}

TEST_F(Toneloom, AFailingRequestEndsTheStartUpThere) {
  const EmulatedRun r = run({}, {"--fail", "SNDCTL_DSP_STEREO=EBUSY"});
  ASSERT_GE(r.log.size(), 4u);
  EXPECT_EQ(r.log[3], "ioctl FD SNDCTL_DSP_STEREO in=0 = -1 EBUSY injected");
  for (size_t i = 4; i < r.log.size(); ++i) EXPECT_EQ(r.log[i].rfind("ioctl", 0), std::string::npos) << r.log[i];

  local_conf("fragments 0\n");  // refused before the driver is asked
  const EmulatedRun none = run({});
  EXPECT_EQ(none.result.status, 22);
  for (const auto& line : none.log) EXPECT_EQ(line.find("SETFRAGMENT"), std::string::npos) << line;
}

TEST_F(Toneloom, VerboseReportOfTheWorkedExample) {
  const ScreenRun r = run_screen({"-v"});
  expect_played(r, startup_requests(kDefaults));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.report, report(16, 22050, 3, 2048, 1024, 46, 15, 22));
  EXPECT_EQ(r.left_over, r.report);  // the screen leaves the report as it was
}

TEST_F(Toneloom, GrantedValuesAreWrittenBackAndUsed) {
  // An 8-bit device at 8000 samples per second only.
  ScreenRun r = run_screen({"-v"}, {"--rates", "8000", "--formats", "0x8"});
  expect_played(r, startup_requests({true, 0, 8, 22050, 8000, "0x00030009", 512}, "0x00000008"));
  EXPECT_EQ(r.report, report(8, 8000, 3, 512, 512, 64, 15, 16));

  // A driver that grants its own fragment layout: the count shown is the one
  // asked for, the size the one granted.
  r = run_screen({"-v"}, {"--frag-fixed", "4x4096"});
  expect_played(r, startup_requests({true, 16, 16, 22050, 22050, "0x0003000b", 4096}));
  EXPECT_EQ(r.report, report(16, 22050, 3, 4096, 2048, 92, 15, 11));

  // The OSS layers of Linux as the emulator has them: aoss regroups the
  // request into two long fragments, padsp grants it.
  r = run_screen({"-v"}, {"--profile", "aoss"});
  expect_played(r, startup_requests({true, 16, 16, 22050, 22050, "0x0003000b", 16384}, "0x000001ff"));
  EXPECT_EQ(r.report, report(16, 22050, 3, 16384, 8192, 371, 15, 3));
  r = run_screen({"-v"}, {"--profile", "padsp"});
  expect_played(r, startup_requests(kDefaults, "0x0000003b"));
  EXPECT_EQ(r.report, report(16, 22050, 3, 2048, 1024, 46, 15, 22));
}

struct FlagCase {
  std::vector<std::string> args;
  std::string first_report_line;  // empty: no report
  bool traces;                    // configuration traces (two v flags)
};

TEST_F(Toneloom, FlagsAndTheirCounts) {
  const FlagCase cases[] = {
      {{"-v"}, "Mono 16 bit samples being generated.", false},
      {{"-vd8"}, "Mono 8 bit samples being generated.", false},
      {{"-C", "-v"}, "Mono 16 bit samples being generated.", false},  // -C is ignored, -v counts
      {{"-vv"}, "Mono 16 bit samples being generated.", true},
      {{"-v", "-v"}, "Mono 16 bit samples being generated.", true},
      {{"-d"}, "", false},
      {{"square", "-v"}, "", false},  // options have ended: -v is the frequency, 0
  };
  for (const auto& c : cases) {
    const ScreenRun r = run_screen(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.report.empty() ? "" : r.report[0], c.first_report_line) << c.args[0];
    EXPECT_EQ(r.err.find("DEFAULT : toneloom:samplerate = 22050\n") != std::string::npos, c.traces) << c.args[0];
  }
}

TEST_F(Toneloom, TheReportWaitsForOneCharacter) {
  // run_screen reads the report once toneloom sits in its read of standard
  // input; until Return is typed there is no screen.
  const ScreenRun r = run_screen({"-v"});
  EXPECT_EQ(r.report, report(16, 22050, 3, 2048, 1024, 46, 15, 22));
  EXPECT_TRUE(r.screen_held_back);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Toneloom, ConfigurationFillsWhatTheCommandLineLeft) {
  local_conf("toneloom:samplerate 8000\nfragments 5\n");
  home_conf("samplerate 11025\nfragments 6\nbuffspersec 10\ntoneloom:samplesize 8\ntl:samplerate 16000\n");
  const std::string home_file = home() + "/.sonikit.conf";

  ScreenRun r = run_screen({"-vv"});
  EXPECT_EQ(r.err, "Local config file .sonikit.conf opened.\n"
                          "Home config file " + home_file + " opened.\n"
                          ".sonikit.conf : toneloom:samplerate = 8000\n"
                          "DEFAULT : toneloom:channels = 13\n"
                          ".sonikit.conf : fragments = 5\n" +
                          home_file + " : buffspersec = 10\n" +
                          home_file + " : toneloom:samplesize = 8\n"
                          "DEFAULT : toneloom:dacfile = /dev/dsp\n"
                          "DEFAULT : toneloom:vi_keys = 0\n");
  expect_played(r, startup_requests({false, 8, 8, 8000, 8000, "0x00050009", 512}));
  EXPECT_EQ(r.report, report(8, 8000, 5, 512, 512, 64, 10, 16));

  // -C names the local file; ./.sonikit.conf is then not read.
  write_file(work() + "/other.conf", "samplerate 22050\n");
  r = run_screen({"-C", "other.conf", "-s", "0"});
  expect_played(r, startup_requests({false, 8, 8, 22050, 22050, "0x0006000b", 2048}));

  // Under another name, that name is the prefix.
  std::filesystem::create_symlink(bin_path("toneloom"), work() + "/tl");
  r = run_screen({}, {}, work() + "/tl");
  expect_played(r, startup_requests({true, 16, 16, 16000, 16000, "0x0005000b", 2048}));
}

// The level as the report names it: the prefixed key before the bare one,
// the file -C names, and a level the key takes in its exact tenths.
TEST_F(Toneloom, TheLevelComesFromConfigurationWithItsPrefix) {
  struct Case {
    std::string local, home;
    std::vector<std::string> args;
    std::string level;
  };
  const Case cases[] = {
      {"", "", {"-v"}, "0.0"},
      {"level -18\n", "", {"-v"}, "-18.0"},
      {"level -0.5\n", "", {"-v"}, "-0.5"},
      {"level -96.0\r\n", "", {"-v"}, "-96.0"},   // a DOS line end
      {"level -6\n", "toneloom:level -20.1\n", {"-v"}, "-20.1"},  // prefixed in home beats bare in local
      {"level -6\n", "", {"-v", "-C", "other.conf"}, "-12.5"},
  };
  write_file(work() + "/other.conf", "level -12.5\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local + "|" + c.home);
    std::filesystem::remove(work() + "/.sonikit.conf");
    std::filesystem::remove(home() + "/.sonikit.conf");
    if (!c.local.empty()) local_conf(c.local);
    if (!c.home.empty()) home_conf(c.home);
    const ScreenRun r = run_screen(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, report(16, 22050, 3, 2048, 1024, 46, 15, 22, c.level));
  }
}

TEST_F(Toneloom, VerboseFromConfigurationLeavesTheModuleSilent) {
  local_conf("verbose 1\n");
  const ScreenRun r = run_screen({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.report, report(16, 22050, 3, 2048, 1024, 46, 15, 22));
}

TEST_F(Toneloom, DeviceAndKeysComeFromConfigurationAlways) {
  const std::string other_dsp = dir_.file("card0");
  local_conf("dacfile " + other_dsp + "\nvi_keys 1\n");
  const ScreenRun r = run_screen({"-vv"}, {"--dsp", other_dsp});
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log[0], "open " + other_dsp + " O_WRONLY = FD");
  EXPECT_TRUE(PlaysThenClosesOnce(r.log));
  EXPECT_NE(r.err.find(".sonikit.conf : vi_keys = 1\n"), std::string::npos);
}

TEST_F(Toneloom, BadInputIsCutNotOverflowed) {
  // Arguments of any length.
  ScreenRun r = run_screen({"-C", std::string(5000, 'c'), std::string(100000, 'w'), "440"});
  expect_played(r, startup_requests(kDefaults));
  EXPECT_EQ(r.err, "");

  // A directory as configuration file is no file at all.
  r = run_screen({"-vv", "-C", work()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("DEFAULT : toneloom:samplerate = 22050\n", 0), 0u) << r.err;

  // Binary bytes, numbers beyond 32 bits and a value longer than a line piece.
  const char binary[] = "\x00\x01\xfe\xff\n\x7f\x80 junk\r\n";
  local_conf(std::string(binary, sizeof binary - 1) + "fragments 4294967300\nsamplerate " +
             std::string(300, '9') + "\n");
  r = run_screen({});
  expect_played(r, startup_requests({true, 16, 16, -1, 8000, "0x0004000a", 1024}));

  local_conf("dacfile " + std::string(300, 'd') + "\n");
  const EmulatedRun failed = run({});
  EXPECT_EQ(without_other_outputs(failed.result.err), "[toneloom] No such file or directory : Opening DSP for output.\n");
  EXPECT_EQ(failed.result.status, 2);
}

TEST_F(Toneloom, AConfigurationFileOverOneMebibyteEndsTheStart) {
  const std::string fifo = work() + "/endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EndlessWriter writer(fifo, "samplerate 8000\n");
  const std::string over(1048577, '\n');
  write_file(home() + "/.sonikit.conf", over);
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"-C", "/dev/zero"}, "/dev/zero"},
      {{"-C", fifo}, fifo},
      {{}, home() + "/.sonikit.conf"},  // the local file is not there; the home file is too large
  };
  for (const auto& c : cases) {
    const EmulatedRun r = run(c.args);
    EXPECT_EQ(r.result.err, "[toneloom] File too large : Reading configuration file " + c.named + " (1 MiB at most).\n");
    EXPECT_EQ(r.result.status, EFBIG) << c.named;
    EXPECT_EQ(r.log, std::vector<std::string>{}) << c.named;  // no device opened
  }
  // One byte less is an ordinary file.
  write_file(home() + "/.sonikit.conf", over.substr(1));
  expect_played(run_screen({}), startup_requests(kDefaults));
}

// The most harmonics there may be, under a limit of 40 MB (with 2 harmonics
// toneloom needs less than 30): the screen starts, the field records run
// out, and the first that fails ends it at once with ENOMEM and its message
// (once memory has run out each further allocation may take long to fail).
TEST_F(Toneloom, FieldsBeyondMemoryEndAtTheFirstThatFails) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v 40000 && exec \"$@\"", "sh"};
  for (const auto& arg : emulated_command(log_path(), {}, {bin_path("toneloom"), "-c", "500000"}))
    argv.push_back(arg);
  harness::Terminal term(argv, {.env = {"HOME=" + home()}, .cwd = work()});
  EXPECT_EQ(term.wait_exit(std::chrono::seconds(60)), 12);
  EXPECT_NE(term.find_text("[toneloom] Cannot allocate memory : Problem setting up the screen."), std::nullopt)
      << term.screen_text();
}

TEST_F(Toneloom, NothingIsPrintedUnderTheScreen) {
  for (const auto& clock : {"instant", "realtime"}) {
    const ScreenRun r = run_screen({}, {"--clock", clock});
    EXPECT_EQ(r.status, 0) << clock;
    EXPECT_EQ(r.err_with_screen_up, "") << clock;
    EXPECT_EQ(r.err, "") << clock;
    EXPECT_EQ(r.left_over, std::vector<std::string>{}) << clock;
  }
}

}  // namespace
