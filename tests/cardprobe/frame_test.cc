// SPDX-License-Identifier: BSD-2-Clause
// The program frame: banner, options, both devices, exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "probe.h"

namespace {

// Runs cardprobe as a child process under the ossemu emulator and compares its output, error text
// and exit status with complete expected texts built from the pieces in probe.h. The option table
// goes through run_probe, whose request log also shows whether a device was opened. The other
// tests build their own command lines, because they need a different program path or both output
// streams joined.
const std::string FULL_REPORT = BANNER + OSS_MIXER_REPORT + OSS_DSP_REPORT;
const std::string BAD_Q = "[cardprobe] Invalid argument : -q\n";

// Failed opens count too, since requests() puts the failure after the path and leaves the "open "
// prefix in place.
bool opened_a_device(const std::string& log) {
  for (const auto& r : requests(log))
    if (r.rfind("open ", 0) == 0) return true;
  return false;
}

// One row of the option table; out, err and status must match exactly, and name labels a failure.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

TEST(CardprobeFrame, ReadsOptionsBeforeTheReports) {
  const OptionCase cases[] = {
      {"no arguments", {}, FULL_REPORT, "", 0},
      {"-v and -d change nothing", {"-vd"}, FULL_REPORT, "", 0},
      {"-d and -v apart", {"-d", "-v"}, FULL_REPORT, "", 0},
      {"a lone - is passed over", {"-", "-v"}, FULL_REPORT, "", 0},
      {"options go on after a lone -", {"-", "-q"}, BANNER + USAGE, BAD_Q, 22},
      {"the first other argument ends the options", {"now", "-h"}, FULL_REPORT, "", 0},
      {"arguments after the options are ignored", {"-v", "x", "-q"}, FULL_REPORT, "", 0},
      {"-h", {"-h"}, BANNER + USAGE, "", 255},
      {"-h after other letters", {"-dvh"}, BANNER + USAGE, "", 255},
      {"letters after -h are not read", {"-hq"}, BANNER + USAGE, "", 255},
      {"a wrong letter", {"-q"}, BANNER + USAGE, BAD_Q, 22},
      {"letters after a wrong letter are not read", {"-vqh"}, BANNER + USAGE, BAD_Q, 22},
      {"a wrong letter in a later argument", {"-v", "-dz"}, BANNER + USAGE, "[cardprobe] Invalid argument : -z\n", 22},
      {"a second dash is a wrong letter", {"--"}, BANNER + USAGE, "[cardprobe] Invalid argument : --\n", 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeRun run = run_probe({}, c.args);
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.status, c.status);
    // Devices must be opened exactly when the status is 0: help and a wrong letter end the run
    // before either device is touched.
    EXPECT_EQ(opened_a_device(run.log), c.status == 0) << run.log;
  }
}

TEST(CardprobeFrame, NamesItselfAfterTheLastSlashOfItsPath) {
  TempDir dir;
  const std::string link = dir.file("soundcheck");
  // The link leads to the same binary, so only the path it is started by differs.
  std::filesystem::create_symlink(bin_path("cardprobe"), link);
  // Calls run_process directly because run_probe always passes cardprobe's own path. The "--" ends
  // the emulator's options, so -x reaches the program, and the refusal makes the name appear in
  // the banner, the usage line and the error prefix.
  const RunResult r = run_process({bin_path("ossemu"), "--", link, "-x"});
  EXPECT_EQ(r.out, "soundcheck Ver. 2.3.10 (May 2008)   OSS mixer and DSP report\n"
                   "\n"
                   "Describes some features of the Linux Sound system support in the kernel.\n"
                   "\n"
                   "Usage:   soundcheck\n");
  EXPECT_EQ(r.err, "[soundcheck] Invalid argument : -x\n");
  EXPECT_EQ(r.status, 22);
}

// With both streams in one file the banner still comes first and each error
// line stands where it happened.
TEST(CardprobeFrame, KeepsReportAndErrorsInOrderOnOneStream) {
  // emulator_options go before the "--" and change the device; args go after it, to cardprobe.
  struct Case {
    const char* name;
    std::vector<std::string> emulator_options;
    std::vector<std::string> args;
    std::string combined;
  } cases[] = {
      {"wrong letter", {}, {"-q"}, BANNER + BAD_Q + USAGE},
      {"no mixer", {"--no-mixer"}, {}, BANNER + "[cardprobe] No such file or directory : /dev/mixer\n" + OSS_DSP_REPORT},
      {"no DSP", {"--no-dsp"}, {}, BANNER + OSS_MIXER_REPORT + "[cardprobe] No such file or directory : /dev/dsp\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The word after the script becomes the shell's $0 and the rest become "$@", passed on
    // unsplit. 2>&1 sends errors into the captured output, and exec replaces the shell with the
    // emulator.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", bin_path("ossemu")};
    argv.insert(argv.end(), c.emulator_options.begin(), c.emulator_options.end());
    argv.push_back("--");
    argv.push_back(bin_path("cardprobe"));
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run_process(argv);
    // Standard output is not a terminal here and would by default be held back until exit, so a
    // banner not flushed before an error line would show up after it.
    EXPECT_EQ(r.out, c.combined);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
