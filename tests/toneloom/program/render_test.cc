// SPDX-License-Identifier: BSD-2-Clause
// toneloom --render: the file holds what the emulated device captures of the
// same settings, sample for sample; every refusal leaves nothing behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sound_capture.h"
#include "term_harness.h"

using namespace std::chrono_literals;

namespace {

// Fifty harmonics at 1/j, as a preset line.
std::string rich_preset() {
  std::string line = "rich square 220";
  for (int j = 1; j <= 50; ++j) {
    // Room for a space, six characters such as 0.3333 and the closing zero.
    char level[16];
    std::snprintf(level, sizeof level, " %.4f", 1.0 / j);
    line += level;
  }
  return line + "\n";
}

// Bare names, hidden files included, without going down into subfolders. As a set, two listings
// compare equal whatever order the folder is read in.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Runs toneloom in a fresh folder that is both its home and its working folder, so the settings a
// test writes there are the ones it reads and relative output names land there. live() gives the
// reference sound from the emulated device, render() the result of a --render run to compare with
// it.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file(".sonikit.presets"), rich_preset());
    // A very short render to standard output is the probe: it leaves no file behind, and its error
    // text tells whether rendering was built in. Skipping here keeps the test body from running.
    if (render({"--render", "-", "--seconds", "0.01"}).err.find("built without") != std::string::npos)
      GTEST_SKIP() << "toneloom was built without libsndfile";
  }

  // The live program's first `bytes` of sound, from the emulated device.
  std::string live(const std::vector<std::string>& args, size_t bytes) {
    // A capture left by an earlier call could satisfy the wait below before this run has played
    // anything.
    std::remove(dir_.file("capture.wav").c_str());
    harness::Terminal term(toneloom_on_emulator(dir_.path(), {}, args),
                           harness::TermOptions{.rows = 60, .cols = 80, .env = {"HOME=" + dir_.path()},
                                                .cwd = dir_.path()});
    // The program plays on until it is told to quit, so the capture may grow past the asked
    // length; the surplus is cut off at the end.
    EXPECT_TRUE(term.wait_until([&] { return read_wav(dir_.file("capture.wav")).data.size() >= bytes; }, 60s));
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
    return read_wav(dir_.file("capture.wav")).data.substr(0, bytes);
  }

  RunResult render(std::vector<std::string> args, const std::string& prefix = "") {
    args.insert(args.begin(), bin_path("toneloom"));
    // The shell runs the prefix, then becomes toneloom through exec, so limits and ignored signals
    // set there still hold and the status is toneloom's own. The last "sh" fills $0; without it
    // the program's path would be taken for $0 and be missing from "$@".
    if (!prefix.empty()) args.insert(args.begin(), {"/bin/sh", "-c", prefix + "\nexec \"$@\"", "sh"});
    RunOptions options;
    options.env = {"HOME=" + dir_.path()};
    options.cwd = dir_.path();
    return run_process(args, options);
  }

  TempDir dir_;
};

TEST_F(Render, TheFileHoldsWhatTheDeviceIsGiven) {
  const struct {
    std::vector<std::string> args;
    std::string conf;
    int rate, bits;
    const char* seconds;
  } cases[] = {
      {{"-16"}, "", 22050, 16, "0.5"},
      {{"-8", "-s", "48000"}, "", 48000, 8, "0.25"},
      {{"-c", "2", "square", "1000"}, "", 22050, 16, "0.3"},  // one harmonic sounds
      {{"-c", "50", "-s", "48000"}, "preset rich\nlevel -18\n", 48000, 16, "0.25"},
      {{"-c", "50", "-8", "--pitch", "466.16"}, "preset rich\n", 22050, 8, "0.5"},
      {{"-c", "13", "-s", "48000", "--pitch", "27.5", "sawtooth"}, "level -6.5\n", 48000, 16, "0.2"},
  };
  for (const auto& c : cases) {
    std::string text = c.conf;
    for (const auto& a : c.args) text += a + " ";
    SCOPED_TRACE(text);
    write_file(dir_.file(".sonikit.conf"), c.conf);
    // Rounded to the nearest sample, as a product such as 0.3 x 22050 may come out just under 6615
    // and would lose a sample if cut.
    const size_t frames = static_cast<size_t>(std::stod(c.seconds) * c.rate + 0.5);
    // One channel, so a frame is one sample of bits / 8 bytes: 0.25 s at 48000/s is 12000 bytes in
    // 8 bits and twice that in 16.
    const std::string expected = live(c.args, frames * (c.bits / 8));
    for (const char* name : {"out.wav", "out.flac"}) {
      // --force, because the files of the case before are still there under the same names.
      std::vector<std::string> args = {"--render", name, "--seconds", c.seconds, "--force"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = render(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
    const Wav wav = read_wav(dir_.file("out.wav"));
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.bits, c.bits);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.data.size(), expected.size());
    EXPECT_TRUE(wav.data == expected) << "the render differs from the capture";
    // FLAC decoded by another program, where there is one.
    if (!std::filesystem::exists("/usr/bin/sox")) continue;
    // WAV keeps 8-bit samples unsigned and 16-bit samples signed; the decoded file must use the
    // same form for its bytes to compare equal.
    const std::string encoding = c.bits == 16 ? "signed" : "unsigned";
    const RunResult decoded = run_process({"/usr/bin/sox", dir_.file("out.flac"), "-t", "wav", "-e", encoding, "-b",
                                           std::to_string(c.bits), dir_.file("flac.wav")});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(read_wav(dir_.file("flac.wav")).data == expected) << "the FLAC render differs from the capture";
  }
}

// Standard output: a WAV stream whose header carries the length, or raw
// samples, and the same samples as the file.
TEST_F(Render, StandardOutputHoldsTheSameSamples) {
  const std::vector<std::string> settings = {"-c", "50", "-s", "48000"};
  write_file(dir_.file(".sonikit.conf"), "preset rich\n");
  auto args = settings;
  args.insert(args.end(), {"--render", "file.wav", "--seconds", "0.7"});
  ASSERT_EQ(render(args).status, 0);
  const Wav file = read_wav(dir_.file("file.wav"));
  for (const bool raw : {false, true}) {
    auto piped = settings;
    // -v is given to show that its report stays out of the sound: one stray byte on standard
    // output would break the comparisons below.
    piped.insert(piped.end(), {"-v", "--render", "-", "--seconds", "0.7"});
    if (raw) piped.push_back("--raw");
    const RunResult r = render(piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Rendering 33600 samples"), std::string::npos) << "-v reports on standard error";
    if (raw) {
      EXPECT_TRUE(r.out == file.data);
      continue;
    }
    write_file(dir_.file("piped.wav"), r.out);
    const Wav wav = read_wav(dir_.file("piped.wav"));
    // The header is 44 bytes, and the length at byte 4 leaves out the first 8. For 33600 samples,
    // 67200 bytes, the stream is 67244 long and the field says 67236. The right length must be
    // there although a pipe cannot be rewound to fill it in.
    EXPECT_EQ(r.out.size(), 44 + file.data.size());
    EXPECT_EQ(le(r.out, 4, 4), 36 + file.data.size());
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_TRUE(wav.data == file.data);
  }
}

// Each refusal: its line, its status, and the folder as it was.
TEST_F(Render, RefusalsLeaveNothingBehind) {
  write_file(dir_.file("kept.wav"), "kept");
  std::filesystem::create_directory(dir_.file("locked"));
  // Without write permission no file can be created inside, which the "locked/out.wav" case relies
  // on.
  chmod(dir_.file("locked").c_str(), 0555);
  const std::string invalid = "[toneloom] Invalid argument : ";
  const std::string seconds = invalid + "--seconds takes a number of seconds above 0 and at most 86400, not '";
  // The statuses are the error numbers behind the messages: 2 no such file, 13 permission denied,
  // 17 file exists, 22 invalid argument, 27 file too large.
  const struct {
    std::vector<std::string> args;
    // The full-disk cases ignore XFSZ here, since that signal would otherwise end the process at
    // the limit; ignored, the write fails with an error that toneloom can report.
    std::string prefix;  // shell commands before toneloom starts
    std::string err;
    int status;
  } cases[] = {
      {{"--render", "kept.wav", "--seconds", "1"}, "", "[toneloom] File exists : kept.wav exists; --force replaces it.\n", 17},
      {{"--render", "out.mp9", "--seconds", "1"}, "",
       invalid + "Unknown sound file extension in out.mp9 (wav, flac, aiff, au, caf, w64, raw, ogg...).\n", 22},
      {{"--render", "out", "--seconds", "1"}, "",
       invalid + "Unknown sound file extension in out (wav, flac, aiff, au, caf, w64, raw, ogg...).\n", 22},
      {{"--render", "out.wav", "--seconds", "0"}, "", seconds + "0'.\n", 22},
      {{"--render", "out.wav", "--seconds", "-1"}, "", seconds + "-1'.\n", 22},
      {{"--render", "out.wav", "--seconds", "abc"}, "", seconds + "abc'.\n", 22},
      {{"--render", "out.wav", "--seconds", "86401"}, "", seconds + "86401'.\n", 22},
      {{"--render", "out.wav", "--seconds", "nan"}, "", seconds + "nan'.\n", 22},
      {{"--render", "out.wav"}, "", invalid + "--render needs --seconds.\n", 22},
      {{"--seconds", "1"}, "", invalid + "--seconds, --force and --raw go with --render.\n", 22},
      {{"--render", "missing/out.wav", "--seconds", "1"}, "",
       "[toneloom] No such file or directory : Cannot create a file beside missing/out.wav.\n", 2},
      {{"--render", "locked/out.wav", "--seconds", "1"}, "",
       "[toneloom] Permission denied : Cannot create a file beside locked/out.wav.\n", 13},
      {{"--render", "out.wav", "--seconds", "1", "sine", "20000"}, "",
       "20000 Hz is more than half the sampling rate\n" + invalid + "Frequency setting too great\n", 22},
      // A full disk: the file may grow to 16 KiB only.
      {{"--render", "out.wav", "--seconds", "10"}, "trap '' XFSZ; ulimit -f 16",
       "[toneloom] File too large : Cannot write out.wav.\n", 27},
      {{"--render", "out.flac", "--seconds", "100"}, "trap '' XFSZ; ulimit -f 16",
       "[toneloom] File too large : Cannot write out.flac.\n", 27},
  };
  // Taken once, after kept.wav and locked are made, and held against the folder after each case,
  // so a leftover from one case would show in the later ones too.
  const std::set<std::string> before = names_in(dir_.path());
  for (const auto& c : cases) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    SCOPED_TRACE(text);
    // Permission bits do not stop root, so the locked folder would refuse nothing. This case then
    // uses another path and skips the folder checks below.
    if (c.status == 13 && geteuid() == 0) {
      // Root writes in any folder but sysfs's.
      const RunResult r = render({"--render", "/sys/out.wav", "--seconds", "1"});
      EXPECT_EQ(r.err, "[toneloom] Permission denied : Cannot create a file beside /sys/out.wav.\n");
      EXPECT_EQ(r.status, 13);
      continue;
    }
    const RunResult r = render(c.args, c.prefix);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir_.path()), before);
    // The listing of the outer folder shows only the name locked, so its contents are looked at
    // separately.
    EXPECT_TRUE(names_in(dir_.file("locked")).empty());
    // The names alone would not show an overwritten file; the contents do.
    EXPECT_EQ(read_file(dir_.file("kept.wav")), "kept");
  }
  chmod(dir_.file("locked").c_str(), 0755);
}

// --force replaces a file whole; a link is followed and kept; a path that
// is no regular file is written in place.
TEST_F(Render, ReplacesFollowsLinksAndWritesInPlace) {
  write_file(dir_.file("kept.wav"), "kept");
  ASSERT_EQ(render({"--render", "kept.wav", "--seconds", "0.1", "--force"}).status, 0);
  // 0.1 s at 22050/s is 2205 samples of two bytes, so the four old bytes are gone.
  EXPECT_EQ(read_wav(dir_.file("kept.wav")).data.size(), 2 * 2205u);

  std::filesystem::create_directory(dir_.file("sub"));
  // The link is relative to its own folder and points at a file that does not exist yet, so the
  // first render through it needs no --force.
  std::filesystem::create_symlink("sub/target.wav", dir_.file("link.wav"));
  ASSERT_EQ(render({"--render", "link.wav", "--seconds", "0.1"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.wav")));
  EXPECT_EQ(read_wav(dir_.file("sub/target.wav")).data.size(), 2 * 2205u);
  // The target exists by now, hence --force. The doubled length tells the new sound from the old.
  ASSERT_EQ(render({"--render", "link.wav", "--seconds", "0.2", "--force"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.wav")));
  EXPECT_EQ(read_wav(dir_.file("sub/target.wav")).data.size(), 2 * 4410u);
  // The target's folder holds nothing else, so no temporary file stayed beside it either.
  EXPECT_EQ(names_in(dir_.file("sub")), std::set<std::string>{"target.wav"});

  // The device exists already, yet no --force is given: the refusal to replace is for regular
  // files.
  const RunResult null = render({"--render", "/dev/null", "--seconds", "1"});
  EXPECT_EQ(null.status, 0) << null.err;
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  // Opening a FIFO to write waits for a reader, so the shell starts cat in the background before
  // it becomes toneloom. The shell creates from_fifo.wav in the working folder.
  const RunResult fifo =
      render({"--render", "fifo", "--seconds", "0.1"}, "cat fifo > from_fifo.wav &");
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  std::this_thread::sleep_for(100ms);  // cat writes what it read before it ends
  // cat is not waited for by render(), so its file is polled, for about five seconds at most,
  // until all 4410 bytes have come.
  for (int i = 0; i < 50 && read_wav(dir_.file("from_fifo.wav")).data.size() < 4410; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_wav(dir_.file("from_fifo.wav")).data.size(), 2 * 2205u);
}

// A stop signal during the render: its line, the end by that signal, and
// no partial file.
TEST_F(Render, AStopSignalLeavesNoPartialFile) {
  write_file(dir_.file(".sonikit.conf"), "preset rich\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Taken before the child creates its stderr file, which is why that file is removed again
    // before the listings are compared.
    const std::set<std::string> before = names_in(dir_.path());
    const std::string err_path = dir_.file("stderr");
    // Forked by hand, because the test needs the process id while the render still runs, and
    // render() returns only a finished result.
    const pid_t pid = fork();
    if (pid == 0) {
      // On failure the child leaves by _exit, so it neither goes on as a second copy of the test
      // program nor flushes output buffers copied from the parent.
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      freopen(err_path.c_str(), "w", stderr);
      setenv("HOME", dir_.path().c_str(), 1);
      // Slow to mix: fifty harmonics at a pitch with hundredths, a day of it.
      execl(bin_path("toneloom").c_str(), "toneloom", "-c", "50", "-s", "192000", "--pitch", "440.5", "--render",
            "long.wav", "--seconds", "86400", nullptr);
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stopped once the temporary file has been written to.
    bool started = false;
    // Up to 2000 looks, 5 ms apart, about ten seconds. A signal sent right after the fork could
    // arrive before there is a partial file to clean up, and the test would prove nothing. The dot
    // after long.wav matches the temporary name but not the finished file's.
    for (int i = 0; i < 2000 && !started; ++i) {
      for (const auto& name : names_in(dir_.path()))
        if (name.starts_with("long.wav.") && std::filesystem::file_size(dir_.file(name)) > 0) started = true;
      if (!started) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(started);
    kill(pid, signal);
    int status = 0;
    // Once the child is reaped, its message is complete and its clean-up is over, so both can be
    // checked without polling.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));  // ended by the signal, as the form is
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(read_file(err_path),
              "[toneloom] Interrupted system call : Render stopped by a signal; long.wav not written.\n");
    std::remove(err_path.c_str());
    EXPECT_EQ(names_in(dir_.path()), before);
  }
}

}  // namespace

namespace {

// On a terminal, a long render shows how far it has got; Ctrl-C stops it
// there and leaves nothing behind.
TEST_F(Render, ATerminalShowsProgressAndCtrlCStopsIt) {
  // The same day-long render as in the signal test, so that it cannot finish before the key is
  // pressed.
  harness::Terminal term({bin_path("toneloom"), "-c", "50", "-s", "192000", "--pitch", "440.5", "--render",
                          "long.wav", "--seconds", "86400"},
                         harness::TermOptions{.rows = 24, .cols = 100, .env = {"HOME=" + dir_.path()},
                                              .cwd = dir_.path()});
  EXPECT_TRUE(term.wait_until([&] { return term.find_text("% ,") || term.find_text("s left"); }, 20s))
      << term.screen_text();
  EXPECT_TRUE(term.find_text("[toneloom] Rendering long.wav:")) << term.screen_text();
  // The byte a terminal sends for Ctrl-C. The signal is made from it by the terminal, not sent by
  // the test.
  term.send_text("\x03");
  // Waits for the end before the screen and folder are read; how the process ended is left to the
  // signal test.
  term.wait_exit();
  EXPECT_TRUE(term.find_text("Render stopped by a signal; long.wav not written.")) << term.screen_text();
  // No dot after the name here, so both a temporary file and a finished long.wav would fail.
  for (const auto& name : names_in(dir_.path())) EXPECT_FALSE(name.starts_with("long.wav")) << name;
}

}  // namespace
