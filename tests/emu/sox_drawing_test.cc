// SPDX-License-Identifier: BSD-2-Clause
// The launcher's --spectrogram: once the command ends, sox draws what was
// captured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;

// Runs the ossemu launcher as a child process with --spectrogram and checks what it leaves behind:
// exit status, error text, picture and capture. Every test builds its launcher options and client
// commands, passes them to launch() and looks at files in a TempDir of its own. Three tests skip
// themselves when sox_installed() finds no sox; the last one gives the child a PATH without it
// instead. kPlays is the client command list shared by the tests that need sound.
const Lines kPlays = {"open", "/dev/dsp", "w", "tone", "1000", "300"};

bool sox_installed() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  // With no colon left, end becomes dirs.size() and start moves one past it, which ends the loop.
  // For "/bin:/usr/bin" start takes the values 0, 5 and 14.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/sox").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// rfind with position 0 tests the prefix alone and does not search the rest of the file.
bool is_png(const std::string& path) { return read_file(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

RunResult launch(const Lines& options, const Lines& commands, RunOptions run = {}) {
  Lines argv = {bin_path("ossemu"), "--clock", "instant"};
  argv.insert(argv.end(), options.begin(), options.end());
  // The separator keeps client words such as "-c" from being read as launcher options, so options
  // must go before it and commands after.
  argv.push_back("--");
  argv.push_back(bin_path("ossemu_client"));
  argv.insert(argv.end(), commands.begin(), commands.end());
  return run_process(argv, run);
}

TEST(Spectrogram, DrawsTheCaptureAsPng) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string own_tmp = dir.file("tmp");
  std::filesystem::create_directory(own_tmp);
  struct Case {
    const char* what;
    Lines options;
    std::string png;  // where the picture must appear
    std::string wav;  // the capture that must be kept, "" when none
  } cases[] = {
      {"capture of its own", {"--spectrogram", dir.file("a.png")}, dir.file("a.png"), ""},
      {"user's capture", {"--wav", dir.file("b.wav"), "--spectrogram=" + dir.file("b.png")}, dir.file("b.png"),
       dir.file("b.wav")},
      // Relative names that sox would take for an option and for a command.
      {"names sox could misread", {"--wav", "|c.wav", "--spectrogram", "-c.png"}, dir.file("-c.png"),
       dir.file("|c.wav")},
  };
  RunOptions run;
  run.env = {"TMPDIR=" + own_tmp};
  // The relative names of the last case land in this directory, which is where dir.file() looks
  // for them.
  run.cwd = dir.path();
  for (const auto& c : cases) {
    const RunResult r = launch(c.options, kPlays, run);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(is_png(c.png)) << c.what;
    if (!c.wav.empty()) {
      EXPECT_TRUE(std::filesystem::exists(c.wav)) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(own_tmp)) << c.what << ": the temporary capture is left behind";
  }
}

TEST(Spectrogram, KilledCommandIsStillDrawnAndItsStatusPassedOn) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  Lines dies = kPlays;
  dies.push_back("die");
  const RunResult r = launch({"--spectrogram", dir.file("s.png")}, dies);
  // A command ended by a signal is reported as 128 plus the signal number, here 137 for SIGKILL.
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_TRUE(is_png(dir.file("s.png"))) << r.err;
}

TEST(Spectrogram, NothingToDrawIsAnError) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  // A file from an earlier run under the capture's name is not this run's sound.
  write_file(dir.file("old.wav"), "RIFF");
  const RunResult r =
      launch({"--wav", dir.file("old.wav"), "--spectrogram", dir.file("s.png")}, {"open", "/dev/mixer", "r"});
  // The client opened just the mixer, so the old four-byte file is the sole thing under the
  // capture's name; checking that a file exists there would not be enough to get this status.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ossemu: nothing was played, so no spectrogram\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
}

TEST(Spectrogram, MissingSoxIsReportedBeforeTheCommandRuns) {
  TempDir dir;
  RunOptions run;
  run.env = {"PATH=" + dir.path()};
  const RunResult r = launch({"--log", dir.file("log"), "--spectrogram", dir.file("s.png")}, kPlays, run);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ossemu: --spectrogram needs sox, which is not in PATH (Debian package sox)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("log"))) << "the command ran";
}

}  // namespace
