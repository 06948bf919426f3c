// SPDX-License-Identifier: BSD-2-Clause
// Small C programs run under the launcher, each using the device as a
// user's program may: from a signal handler, through stdio, after letting
// the descriptor go behind the emulator's back, under SA_RESTART.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;

struct ClientRun {
  RunResult result;
  Lines log;
};

ClientRun under_ossemu(const TempDir& dir, const Lines& options, const Lines& command) {
  const std::string log = dir.file("ossemu.log");
  Lines argv = {bin_path("ossemu"), "--log", log};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  RunOptions run;
  run.timeout_ms = 15000;
  ClientRun r{run_process(argv, run), {}};
  r.log = split_lines(read_file(log));
  return r;
}

bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::string pattern(size_t count) {
  std::string bytes;
  for (size_t k = 0; k < count; ++k) bytes += static_cast<char>(k % 251);
  return bytes;
}

// The samples of a capture, after its 44-byte header.
std::string samples(const std::string& wav) {
  const std::string content = read_file(wav);
  return content.size() < 44 ? "" : content.substr(44);
}

// A call that succeeds leaves errno alone, one that waited for room too
// (the emulator's own waits set it on the way): a program whose signal
// handler does not save errno sees what the call before the handler set.
TEST(Clients, ACallThatSucceedsLeavesErrnoAsItWas) {
  TempDir dir;
  const ClientRun r = under_ossemu(dir, {"--clock", "realtime", "--blksize", "256"}, {bin_path("ossemu_errno_kept")});
  EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_EQ(r.result.out, "errno kept in 35 calls\n");
}

TEST(Clients, SignalHandlerWritesWhileTheMainLoopIsInsideACall) {
  for (const Lines& options : {Lines{"--clock", "instant"}, Lines{"--clock", "realtime", "--blksize", "256"}}) {
    TempDir dir;
    const ClientRun r = under_ossemu(dir, options, {bin_path("ossemu_handler_write")});
    ASSERT_FALSE(r.result.timed_out) << "deadlocked with " << options[1];
    EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_NE(r.result.out.find("failed=0; handler writes="), std::string::npos) << r.result.out;
    EXPECT_TRUE(has(r.log, "write 3 16 = 16")) << options[1];  // the handler's
    EXPECT_TRUE(has(r.log, "write 3 64 = 64")) << options[1];  // the main loop's
  }
}

TEST(Clients, BlockingWritesRestartAfterAHandlerWithSaRestartOnly) {
  struct Case {
    const char* mode;
    bool eintr;  // whether some writes end with EINTR or a short count
  } cases[] = {{"restart", false}, {"interrupt", true}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string wav = dir.file("played.wav");
    const ClientRun r = under_ossemu(dir, {"--clock", "realtime", "--blksize", "256", "--fragments", "2", "--wav", wav},
                               {bin_path("ossemu_restart_write"), c.mode});
    ASSERT_EQ(r.result.status, 0) << c.mode << ": " << r.result.out << r.result.err;
    const std::string& out = r.result.out;
    EXPECT_EQ(out.rfind("bytes=4000 ", 0), 0u) << out;
    EXPECT_NE(out.find("alarms=many"), std::string::npos) << out;
    // Restarted writes end only when all is queued: no EINTR and no short count.
    EXPECT_EQ(out.find("short=0 eintr=0 ") == std::string::npos, c.eintr) << c.mode << ": " << out;
    EXPECT_EQ(has(r.log, "ioctl 3 SNDCTL_DSP_SYNC = -1 EINTR"), c.eintr) << joined(r.log);
    // Nothing lost or played twice, whichever way the writes ended.
    EXPECT_EQ(samples(wav), pattern(4000)) << c.mode;
  }
}

TEST(Clients, ADescriptorLetGoBehindTheEmulatorsBackIsTheProgramsAgain) {
  struct Case {
    const char* how;
    const char* released;  // the log line that lets the device go
  } cases[] = {
      {"fclose", "close 3 = 0 underruns=0"},      // a stream of fdopen
      {"close_range", "close 3 = 0 underruns=0"},
      {"closefrom", "close 3 = 0 underruns=0"},  // also closes the emulator's log
      {"dup2", "lost 3 underruns=0"},
      {"syscall", "lost 3 underruns=0"},  // found at the next call on the number
      {"own", "close 3 = 0 underruns=0"},  // the program's file put at the log's number
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.file("own.txt");
    const ClientRun r = under_ossemu(dir, {"--clock", "instant"}, {bin_path("ossemu_reused_fd"), c.how, file});
    EXPECT_EQ(r.result.status, 0) << c.how << ": " << r.result.out << r.result.err;
    EXPECT_EQ(read_file(file), "the program's own line\n") << c.how;
    EXPECT_TRUE(has(r.log, c.released)) << c.how << ":\n" << joined(r.log);
    // The log goes on: the device opened again at the end.
    ASSERT_GE(r.log.size(), 2u) << c.how;
    EXPECT_EQ(r.log.back(), "close 3 = 0 underruns=0") << c.how << ":\n" << joined(r.log);
    EXPECT_EQ(r.log[r.log.size() - 2], "open /dev/dsp O_WRONLY = 3") << c.how << ":\n" << joined(r.log);
  }
}

TEST(Clients, StdioStreamsOnTheDevicePlayAndCreateNoFile) {
  for (const char* how : {"fopen", "fdopen"}) {
    TempDir dir;
    const std::string dsp = dir.file("dsp"), wav = dir.file("played.wav");
    const ClientRun r = under_ossemu(dir, {"--clock", "instant", "--dsp", dsp, "--wav", wav},
                               {bin_path("ossemu_stdio_dsp"), how, dsp});
    EXPECT_EQ(r.result.status, 0) << how << ": " << r.result.out << r.result.err;
    EXPECT_EQ(r.result.out, "speed=0 rate=22050 fwrite=5000 fclose=0\n") << how;
    EXPECT_FALSE(exists(dsp)) << how;
    EXPECT_TRUE(has(r.log, "ioctl 3 SNDCTL_DSP_SPEED in=22050 out=22050 = 0")) << joined(r.log);
    EXPECT_EQ(r.log.back(), "close 3 = 0 underruns=0") << joined(r.log);
    EXPECT_EQ(samples(wav), pattern(5000)) << how;
  }
  TempDir dir;
  const std::string dsp = dir.file("dsp");
  const ClientRun r = under_ossemu(dir, {"--dsp", dsp}, {bin_path("ossemu_stdio_dsp"), "freopen", dsp});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err, "freopen=Operation not supported\n");
  EXPECT_FALSE(exists(dsp));
  EXPECT_EQ(joined(r.log), "open " + dsp + " O_WRONLY|O_CREAT|O_TRUNC = -1 EOPNOTSUPP\n");
}

}  // namespace
