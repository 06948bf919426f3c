// SPDX-License-Identifier: BSD-2-Clause
// toneloom's sndio output on a private sndiod: its own unit number (so its
// own socket, never the machine's server), a private HOME for the client's
// cookie, and as its device ALSA's `file` plugin through a private ALSA
// configuration, in front of the layer's private PulseAudio daemon
// (tests/layers/oss-layer alsa), which plays in real time as sndiod needs:
// ALSA's `null` device takes everything at once and sndiod gives up on it.
// sndiod runs at the stream's rate, mono, 16-bit, so what it passes on is
// what toneloom wrote: 16-bit samples unchanged, 8-bit ones as (x - 128) * 256.
#ifdef SONIKIT_SNDIO

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "holds.h"
#include "layer_run.h"
#include "term_harness.h"
#include "wavegen.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string socket_of(int unit) { return "/tmp/sndio/sock" + std::to_string(unit); }

// Whether a server listens on the unit's socket. A server that played as
// its own user leaves its socket behind; the next one on the unit takes it.
bool answers(int unit) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_of(unit).c_str());
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// A unit number no server uses now (0 is the machine's own), held for the
// test by a lock on a file of its own, so that two tests running at once
// never take the same unit; the lock goes with the test's process or with
// release(). Servers take the highest free unit, a test that wants no
// server the lowest.
class Unit {
 public:
  explicit Unit(bool for_a_server = true) {
    for (int i = 1; i <= 15 && number_ < 0; ++i) {
      const int unit = for_a_server ? 16 - i : i;
      const std::string path = "/tmp/sonikit-sndio-unit" + std::to_string(unit) + ".lock";
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !answers(unit)) {
        number_ = unit;
        lock_ = fd;
      } else {
        close(fd);
      }
    }
  }
  ~Unit() { release(); }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  void release() {
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
  }
  int number() const { return number_; }

 private:
  int number_ = -1;
  int lock_ = -1;
};

std::vector<int16_t> raw_samples(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return samples;
}

const auto amplitude_field = [](const harness::Terminal& t) { return t.row_text(10).substr(42, 6); };

// Runs of silence inside what the server played: each one a gap, as
// "sample+length" from the start of the sound.
std::vector<std::string> gap_list(std::span<const int16_t> heard) {
  const Span sound = sounding_span(heard);
  std::vector<std::string> gaps;
  for (size_t at = sound.begin; at < sound.end;) {
    size_t zeros = 0;
    while (at + zeros < sound.end && heard[at + zeros] == 0) ++zeros;
    if (zeros >= kGapSamples) gaps.push_back(std::to_string(at - sound.begin) + "+" + std::to_string(zeros));
    at += std::max<size_t>(zeros, 1);
  }
  return gaps;
}
size_t gaps_in(std::span<const int16_t> heard) { return gap_list(heard).size(); }
std::string gaps_text(std::span<const int16_t> heard) {
  std::string text = "gaps at";
  for (const std::string& gap : gap_list(heard)) text += " " + gap;
  return text + " of " + std::to_string(sounding_span(heard).size()) + " samples";
}

class SndioRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult check = run_process({layer_script(), "alsa", "--check"});
    if (check.status == 77) GTEST_SKIP() << "the layer cannot be set up here (scripts/deps installs it): " << check.err;
    if (std::system("command -v sndiod >/dev/null") != 0) GTEST_SKIP() << "no sndiod (scripts/deps installs it)";
    // sndiod started as root plays as its own user, which must reach the
    // configuration and write the file.
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::all);
    std::filesystem::create_directory(home());
    write_file(tmp_.file("toneloom-alsa.conf"), "");  // no ALSA device for toneloom
    std::filesystem::create_directory(dir());
    std::filesystem::permissions(dir(), std::filesystem::perms::all);
    write_file(tmp_.file("sndiod-alsa.conf"), "pcm.hw {\n  @args [ CARD ]\n  @args.CARD { type string }\n"
                                              "  type file\n  slave.pcm sonikit_pulse\n  file \"" +
                                                  written() + "\"\n  format raw\n}\n");
  }
  void TearDown() override { stop_server(SIGTERM); }

  std::string dir() const { return tmp_.file("layer"); }
  std::string home() const { return tmp_.file("home"); }
  std::string written() const { return dir() + "/sndiod.raw"; }
  std::string config() const { return tmp_.file("toneloom.conf"); }
  std::string device() const { return "snd," + std::to_string(unit_) + "/0"; }

  EndReport end_report(const harness::Terminal& term) const {
    return ::end_report(term, "sndio device \"" + device() + "\"");
  }

  // sndiod on a unit of its own, its device the private ALSA `hw` above.
  void start_server() {
    for (int tries = 0; tries < 3 && server_ <= 0; ++tries) {
      held_ = std::make_unique<Unit>();
      unit_ = held_->number();
      ASSERT_GT(unit_, 0) << "no free sndiod unit";
      const std::string command = "exec env ALSA_CONFIG_PATH=\"$ALSA_CONFIG_PATH:" + tmp_.file("sndiod-alsa.conf") +
                                  "\" sndiod -d -U " + std::to_string(unit_) +
                                  " -r 22050 -e s16 -c " + server_channels_ + " -m play -f rsnd/sonikit 2>" + tmp_.file("sndiod.log");
      std::vector<std::string> args{layer_script(), "alsa", "--dir", dir(), "--exec", "--", "sh", "-c", command};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
      // Up when it answers; gone when another server took the unit first.
      for (int i = 0; i < 600 && !answers(unit_); ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
          pid = 0;
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      if (pid > 0 && answers(unit_)) server_ = pid;
    }
    ASSERT_GT(server_, 0) << "sndiod did not start: " << read_file(tmp_.file("sndiod.log"));
  }

  void stop_server(int signal) {
    if (server_ <= 0) return;
    kill(server_, signal);
    waitpid(server_, nullptr, 0);
    server_ = 0;
    // sndiod started as root plays as its own user, whose end cannot signal
    // the layer's daemon and recorder: they are stopped here.
    std::istringstream pids(read_file(dir() + "/pids"));
    pid_t daemon = 0, recorder = 0;
    if (pids >> daemon >> recorder) {
      kill(recorder, SIGINT);
      kill(daemon, SIGTERM);
    }
    EXPECT_TRUE(wait_gone(dir() + "/pids", 30s)) << "the layer's recorder or daemon did not stop";
    std::filesystem::remove(socket_of(unit_));  // as its own user it cannot remove it
  }

  std::unique_ptr<harness::Terminal> start(const std::string& conf, const std::vector<std::string>& args) {
    write_file(config(), conf);
    std::vector<std::string> argv{bin_path("toneloom"), "-C", config()};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::TermOptions options{.env = layer_test_env(), .cwd = tmp_.path()};
    options.env.insert(options.env.end(), {"ESCDELAY=25", "HOME=" + home(), "ALSA_CONFIG_PATH=" + tmp_.file("toneloom-alsa.conf")});
    options.unset = {"AUDIODEVICE"};
    return std::make_unique<harness::Terminal>(argv, options);
  }

  void quit(harness::Terminal& term) {
    term.send_text("q");
    ASSERT_EQ(term.wait_exit(30s), 0) << term.screen_text();
  }

  TempDir tmp_;
  std::unique_ptr<Unit> held_;
  int unit_ = -1;
  pid_t server_ = 0;
  std::string server_channels_ = "0:0";  // sndiod's -c: mono, or 0:1 for stereo
};

// What sndiod passed on is the mixer's output sample for sample, each
// amplitude typed in heard from the start of a fragment; the report shows
// the block and buffer granted, the end the underruns and the delay.
TEST_F(SndioRun, PlaysTheMixAndAnEditFromTheNextFragment) {
  // Sixteen blocks of about 1024 frames: 743 ms. Each try has a server of its own.
  runs_in_time(743ms, [&](TryOutcome& outcome) {
    start_server();
    const int hz = 600;
    std::vector<int> second;
    unsigned block = 0;
    std::string end_line;  // the underruns: one leaves a gap the mix does not have
    {
      const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-v", "-NB", "16", "sine", "600"});
      ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
      const std::string report = term->screen_text();
      const std::string key = "sndio device \"" + device() + "\": blocks of ";
      const size_t at = report.find(key);
      ASSERT_NE(at, std::string::npos) << report;
      unsigned round = 0, buffer = 0;
      ASSERT_EQ(std::sscanf(report.c_str() + at + key.size(), "%u frames (the server's %u), buffer of %u", &block,
                            &round, &buffer),
                3)
          << report;
      // 22050/15 asks for 1024 frames, in whole blocks of the server.
      EXPECT_EQ(block % round, 0u);
      EXPECT_LE(block, 1024 + round / 2);
      EXPECT_GE(block + round / 2, 1024u);
      EXPECT_NE(report.find("Buffer fragments of " + std::to_string(2 * block) + " bytes"), std::string::npos) << report;
      term->send_key(harness::Key::Return);
      ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
      ASSERT_TRUE(term->settle(10s));
      EXPECT_NE(term->row_text(6).find("harmonics mixed live on sndio sound"), std::string::npos) << term->row_text(6);
      second.push_back(0);
      term->wait_until([] { return false; }, 1000ms);
      const std::vector<int> typed = set_second_harmonic_to_half(*term, amplitude_field);
      second.insert(second.end(), typed.begin(), typed.end());
      ASSERT_EQ(amplitude_field(*term), "0.5000") << term->screen_text();
      term->wait_until([] { return false; }, 1500ms);
      quit(*term);
      const auto end = last_lines(*term, 1);
      ASSERT_EQ(end.size(), 1u);
      EXPECT_TRUE(end[0].starts_with("sndio device \"" + device() + "\": underruns ")) << end[0];
      end_line = end[0];
    }
    stop_server(SIGTERM);

    const std::vector<int16_t> heard = raw_samples(written());
    const Tables tables(kRate, 16);
    const auto* sine = reinterpret_cast<const int16_t*>(tables.sine());
    const Followed f = follow_mixer(heard, sine, hz, second);
    // An underrun leaves a gap the mix does not have.
    const EndReport report = ::end_report(end_line, "sndio device \"" + device() + "\"");
    if (f.diverged && report.read && report.underruns > 0) {
      outcome = {true, "the run left the mix at sample " + std::to_string(f.samples) + " after " +
                           std::to_string(report.underruns) + " underruns"};
      return;
    }
    EXPECT_FALSE(f.diverged) << "sample " << f.samples << " of the run is " << f.got
                             << ", which no amplitude of the second harmonic gives (" << end_line << ")";
    EXPECT_EQ(f.stage, second.size() - 1) << "the last amplitude was never heard";
    const Span run = sounding_span(heard);
    EXPECT_EQ(f.samples, run.size() + 1);
    for (size_t s = 1; s < f.starts.size(); ++s) {
      const size_t from = f.starts[s] - f.starts[s] % block;
      for (size_t i = from; i < f.starts[s]; ++i)
        ASSERT_EQ(heard[run.begin - 1 + i], mixed_sample(sine, hz, second[s], i))
            << "amplitude " << second[s] << " began inside the fragment from sample " << from;
    }
  });
}

// In the beat mode sndio is asked for two channels: sndiod passes on the
// mix on the left and, on the right, the same sine 4 Hz higher, each from
// phase 0.
TEST_F(SndioRun, BeatPlaysTwoChannelsThroughTheServer) {
  server_channels_ = "0:1";
  runs_in_time(743ms, [&](TryOutcome& outcome) {
    start_server();
    const int hz = 600;
    std::string end_line;
    {
      const auto term = start("output sndio\nsndiodevice " + device() + "\nchannelmode beat\nbeat 4\n",
                              {"-v", "-NB", "16", "sine", "600"});
      ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
      EXPECT_NE(term->screen_text().find("Stereo 16 bit samples being generated (channelmode beat)."), std::string::npos)
          << term->screen_text();
      term->send_key(harness::Key::Return);
      ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
      ASSERT_TRUE(term->settle(10s));
      EXPECT_NE(term->row_text(5).find("Channels beat +4.00 Hz "), std::string::npos) << term->row_text(5);
      term->wait_until([] { return false; }, 1500ms);
      quit(*term);
      const auto end = last_lines(*term, 1);
      ASSERT_EQ(end.size(), 1u);
      end_line = end[0];
    }
    stop_server(SIGTERM);
    const std::vector<int16_t> heard = raw_samples(written());
    const std::vector<int16_t> left = channel_of(heard, 0), right = channel_of(heard, 1);
    const Tables tables(kRate, 16);
    const auto* sine = reinterpret_cast<const int16_t*>(tables.sine());
    const Followed on_left = follow_mixer(left, sine, hz, {0});
    const Followed on_right = follow_mixer(right, sine, hz + 4, {0});
    const EndReport report = ::end_report(end_line, "sndio device \"" + device() + "\"");
    if ((on_left.diverged || on_right.diverged) && report.read && report.underruns > 0) {
      outcome = {true, "an underrun left a gap in the mix (" + end_line + ")"};
      return;
    }
    EXPECT_FALSE(on_left.diverged) << "left sample " << on_left.samples << " is " << on_left.got;
    EXPECT_FALSE(on_right.diverged) << "right sample " << on_right.samples << " is " << on_right.got;
    EXPECT_GT(on_left.samples, static_cast<size_t>(kRate / 2));
    EXPECT_EQ(on_right.samples, on_left.samples);
  });
}

// Card settings close the stream and open it again: at 8 bits the server
// gets the 8-bit table from phase 0, which it passes on as (x - 128) * 256.
TEST_F(SndioRun, CardSettingsReopenTheStream) {
  start_server();
  const int hz = 600;
  {
    const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-NB", "16", "sine", "600"});
    ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
    ASSERT_TRUE(term->settle(10s));
    term->wait_until([] { return false; }, 1000ms);
    for (const auto& key : std::vector<std::string>{"S", "\t", " ", "S"}) {
      term->send_text(key);
      ASSERT_TRUE(term->settle(10s));
    }
    // The keys may still be on their way on a loaded machine.
    term->wait_until([&] { return term->row_text(8).find(" 8 bit ") != std::string::npos; }, 30s);
    const std::string row = term->row_text(8);
    EXPECT_EQ(row.substr(0, 6), " 22050") << row;
    EXPECT_NE(row.find(" 8 bit "), std::string::npos) << row;
    term->wait_until([] { return false; }, 1500ms);
    quit(*term);
  }
  stop_server(SIGTERM);

  const std::vector<int16_t> heard = raw_samples(written());
  const Tables tables(kRate, 8);
  const auto converted = [&](size_t i) {
    return static_cast<int16_t>((tables.sine()[hz * i % kRate] - 128) * 256);
  };
  // The 8-bit run: from a zero sample on, every sample the converted table.
  const Span sound = sounding_span(heard);
  size_t start = 0;
  for (size_t at = sound.begin; at + 64 < sound.end && start == 0; ++at) {
    size_t i = 0;
    while (i < 64 && heard[at + i] == converted(i)) ++i;
    if (i == 64) start = at;
  }
  ASSERT_NE(start, 0u) << "no 8-bit run after the reopen";
  size_t matched = 0;
  while (start + matched < sound.end && heard[start + matched] == converted(matched)) ++matched;
  EXPECT_EQ(start + matched, sound.end) << "sample " << matched << " after the reopen differs";
  EXPECT_GT(matched, static_cast<size_t>(kRate)) << "less than a second played after the reopen";
}

// A stop longer than everything buffered end to end starves the stream:
// the server pauses it, it plays on when fed again, and the end of -v
// counts the underrun.
TEST_F(SndioRun, UnderrunIsCountedAndPlayingGoesOn) {
  // Right after the stop the stream refills from empty and holds as little as
  // one block of about 1024 frames: a second gap, or a second underrun, with
  // toneloom or the server held that long, is the machine's doing.
  runs_in_time(46ms, [&](TryOutcome& outcome) {
    std::filesystem::remove(written());
    start_server();
    const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-v"});
    ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
    term->send_key(harness::Key::Return);
    ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
    term->wait_until([] { return false; }, 500ms);
    ASSERT_EQ(kill(term->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(1500ms);  // sndiod's 7680 frames and toneloom's buffer last about 0.5 s
    ASSERT_EQ(kill(term->pid(), SIGCONT), 0);
    const size_t before = read_file(written()).size();
    term->wait_until([] { return false; }, 1000ms);
    quit(*term);
    stop_server(SIGTERM);  // the capture whole, to its end
    const std::vector<int16_t> heard = raw_samples(written());
    const auto sounding = std::count_if(heard.begin() + static_cast<long>(std::min(before / 2, heard.size())),
                                        heard.end(), [](int16_t sample) { return sample != 0; });
    EXPECT_GT(sounding, kRate / 2) << "less than half a second of the tone after the stop";
    const EndReport end = end_report(*term);
    ASSERT_TRUE(end.read) << term->screen_text();
    EXPECT_GE(end.underruns, 1u);
    EXPECT_GT(end.delay_ms, 0);
    // Counted and heard apart is late: without a hold that explains it, a fault.
    if (gaps_in(heard) != end.underruns)
      outcome = {true, std::to_string(end.underruns) + " underruns counted against the " + gaps_text(heard)};
  });
}

// A buffer of a few 10 ms blocks keeps playing: room is taken in the turn
// the server grants it. Asked once a turn, a grant that came in with the
// positions was seen only a turn later, and such a buffer ran dry some 20
// times a second. The underruns counted are the gaps in what the server
// played, no more and no fewer: a moment when the server holds little of
// the stream between its blocks is none.
TEST_F(SndioRun, ASmallBufferIsRefilledInTheTurnTheServerGrantsRoom) {
  // Two of sndiod's 10 ms blocks: a process held longer runs the buffer dry.
  runs_in_time(20ms, [&](TryOutcome& outcome) {
    // A server for each try: stopped, it leaves the capture whole.
    std::filesystem::remove(written());
    start_server();
    const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-v", "-BPS", "60"});
    ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
    term->send_key(harness::Key::Return);
    ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
    term->wait_until([] { return false; }, 3000ms);
    quit(*term);
    const EndReport end = end_report(*term);
    ASSERT_TRUE(end.read) << term->screen_text();
    std::cout << "[sndio] " << end.underruns << " underruns in about 3 s, largest delay " << end.delay_ms << " ms\n";
    stop_server(SIGTERM);
    const std::vector<int16_t> heard = raw_samples(written());
    const size_t gaps = gaps_in(heard);
    std::cout << "[sndio] " << gaps << " gaps in what the server played\n";
    EXPECT_EQ(end.underruns, gaps) << gaps_text(heard);
    if (end.underruns >= 15)
      outcome = {true, std::to_string(end.underruns) + " underruns in about 3 s (toneloom's largest delay " +
                           std::to_string(end.delay_ms) + " ms)"};
  });
}

// The server going away while playing ends the program as a failed write
// to the OSS device does: the terminal restored, one error line, status 5.
TEST_F(SndioRun, ServerKilledWhilePlayingEndsTheProgramWithItsMessage) {
  start_server();
  const auto term = start("output sndio\nsndiodevice " + device() + "\n", {});
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  term->wait_until([] { return false; }, 500ms);
  stop_server(SIGKILL);
  EXPECT_EQ(term->wait_exit(30s), 5) << term->screen_text();
  EXPECT_FALSE(term->alternate_screen());
  const auto end = last_lines(*term, 1);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0], "[toneloom] Input/output error : Problem generating output samples.") << term->screen_text();
}

// With -v the output's own reason follows the fixed line.
TEST_F(SndioRun, ServerKilledWhilePlayingSaysWhyWithV) {
  start_server();
  const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-v"});
  ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
  term->send_key(harness::Key::Return);
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  term->wait_until([] { return false; }, 500ms);
  stop_server(SIGKILL);
  EXPECT_EQ(term->wait_exit(30s), 5) << term->screen_text();
  const auto end = last_lines(*term, 3);
  ASSERT_EQ(end.size(), 3u) << term->screen_text();
  EXPECT_EQ(end[0], "[toneloom] Input/output error : Problem generating output samples.") << term->screen_text();
  EXPECT_EQ(end[1], "[toneloom] sndio device \"" + device() + "\": the server went away") << term->screen_text();
  EXPECT_TRUE(end[2].starts_with("sndio device \"" + device() + "\": underruns ")) << end[2];
}

// A server that is stopped (SIGSTOP) answers nothing: its socket takes the
// requests and no reply comes. libsndio has no time-out of its own.
class StalledServer {
 public:
  explicit StalledServer(pid_t server) : server_(server) { stopped_ = kill(server_, SIGSTOP) == 0; }
  ~StalledServer() { kill(server_, SIGCONT); }
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t server_;
  bool stopped_;
};

// q ends the program even with the server stalled: the close is given up
// after half a second. 10 s is far beyond that, and a hang fails here.
TEST_F(SndioRun, QuitEndsWhileTheServerIsStalled) {
  start_server();
  const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-NB", "16"});
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  term->wait_until([] { return false; }, 500ms);
  const StalledServer stalled(server_);
  ASSERT_TRUE(stalled.stopped());
  const auto asked = std::chrono::steady_clock::now();
  term->send_text("q");
  const int status = term->wait_exit(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_EQ(status, 0) << "not ended 10 s after q with the server stopped: " << term->screen_text();
  std::cout << "[sndio] quit with the server stopped took " << took.count() << " ms\n";
}

// Card settings reopen through the same close and an open that a stalled
// server never answers: the reopen fails as any failed reopen does, within
// its bound, and the program ends with its message.
TEST_F(SndioRun, CardSettingsReopenFailsWhileTheServerIsStalled) {
  start_server();
  const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-NB", "16"});
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  term->send_text("S");
  ASSERT_TRUE(term->settle(10s));
  term->send_text("\t");
  term->send_text(" ");
  ASSERT_TRUE(term->settle(10s));
  const StalledServer stalled(server_);
  ASSERT_TRUE(stalled.stopped());
  term->send_text("S");
  const int status = term->wait_exit(20s);
  ASSERT_NE(status, -1) << "not ended 20 s after a reopen with the server stopped: " << term->screen_text();
  EXPECT_EQ(status, ETIMEDOUT);
  EXPECT_FALSE(term->alternate_screen());
  const auto end = last_lines(*term, 1);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0], "[toneloom] Connection timed out : Opening sndio device \"" + device() + "\" for output.");
}

// A second Ctrl-C ends the program at once, whatever holds it up: here a
// reopen that the stopped server never answers, which would otherwise end
// with its failure some seconds later.
TEST_F(SndioRun, ASecondInterruptEndsAtOnce) {
  start_server();
  const auto term = start("output sndio\nsndiodevice " + device() + "\n", {"-NB", "16"});
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  term->send_text("S");
  ASSERT_TRUE(term->settle(10s));
  term->send_text("\t");
  term->send_text(" ");
  ASSERT_TRUE(term->settle(10s));
  const StalledServer stalled(server_);
  ASSERT_TRUE(stalled.stopped());
  term->send_text("S");
  term->wait_until([] { return false; }, 300ms);
  ASSERT_EQ(kill(term->pid(), SIGINT), 0);
  ASSERT_TRUE(wait_delivered(term->pid(), SIGINT, 10s));
  term->wait_until([] { return false; }, 50ms);
  ASSERT_EQ(kill(term->pid(), SIGINT), 0);
  EXPECT_EQ(term->wait_exit(20s), 128 + SIGINT) << term->screen_text();
  EXPECT_FALSE(term->alternate_screen());
  EXPECT_EQ(term->screen_text().find("Connection timed out"), std::string::npos) << term->screen_text();
}

// auto plays on sndio when neither the OSS device nor ALSA's exists.
TEST_F(SndioRun, AutoPlaysOnSndioWhenNoOtherDeviceExists) {
  start_server();
  const auto term = start("dacfile /nonexistent/dsp\nsndiodevice " + device() + "\n", {});
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  EXPECT_NE(term->row_text(6).find("harmonics mixed live on sndio sound"), std::string::npos) << term->row_text(6);
  term->wait_until([] { return std::filesystem::exists("/nonexistent"); }, 1000ms);
  quit(*term);
  EXPECT_GT(read_file(written()).size(), 2u * kRate / 2) << "less than half a second reached the server";
}

// No server on the unit: a clear error and its number, before the screen.
TEST(SndioStart, MissingServerSaysSoAndEndsWithItsNumber) {
  const Unit held(false);
  const int unit = held.number();
  ASSERT_GT(unit, 0);
  TempDir tmp;
  const std::string device = "snd," + std::to_string(unit) + "/0";
  write_file(tmp.file("toneloom.conf"), "output sndio\nsndiodevice " + device + "\n");
  RunOptions options;
  options.env = {"HOME=" + tmp.path()};
  options.cwd = tmp.path();
  for (const bool verbose : {false, true}) {
    std::vector<std::string> argv{bin_path("toneloom"), "-C", tmp.file("toneloom.conf")};
    if (verbose) argv.push_back("-v");
    const RunResult r = run_process(argv, options);
    std::string expected = "[toneloom] No such file or directory : Opening sndio device \"" + device + "\" for output.\n";
    if (verbose)
      expected = "Local config file " + tmp.file("toneloom.conf") + " opened.\n" + expected + "[toneloom] sndio device \"" +
                 device + "\": no sndio server or device answered\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

#endif
