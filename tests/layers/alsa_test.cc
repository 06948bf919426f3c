// SPDX-License-Identifier: BSD-2-Clause
// toneloom's ALSA output on ALSA's pulse plugin over the private PulseAudio
// daemon (tests/layers/oss-layer alsa): no preload, no OSS layer, and only the
// layer's own ALSA configuration. sonikit_file keeps what toneloom wrote to
// ALSA in alsa.wav; capture.wav is what the daemon played.
#ifdef SONIKIT_ALSA

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "holds.h"
#include "layer_run.h"
#include "term_harness.h"
#include "wavegen.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The data of a WAV file the `file` plugin wrote, whatever its sample size.
struct RawWav {
  int rate = 0;
  int bits = 0;
  std::string data;
};
RawWav raw_wav(const std::string& path) {
  const std::string file = read_file(path);
  const auto le = [&](size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(file[at + i]);
    return value;
  };
  RawWav wav;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = le(at + 4, 4);
    if (file.compare(at, 4, "fmt ") == 0) {
      wav.rate = static_cast<int>(le(at + 12, 4));
      wav.bits = static_cast<int>(le(at + 22, 2));
    } else if (file.compare(at, 4, "data") == 0) {
      wav.data = file.substr(at + 8);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

class AlsaLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult check = run_process({layer_script(), "alsa", "--check"});
    if (check.status == 77)
      GTEST_SKIP() << "ALSA's pulse plugin cannot be set up on this machine (scripts/deps installs it): " << check.err;
    ASSERT_EQ(check.status, 0) << check.err;
    write_file(config(), "output alsa\nalsadevice sonikit_file\n");
  }

  // A folder of its own for each try.
  std::string dir() const { return tmp_.file("layer." + std::to_string(tries_)); }
  void next_try() { ++tries_; }
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  std::string config() const { return tmp_.file("alsa.conf"); }

  // toneloom on the layer in the terminal harness, configured for ALSA.
  std::unique_ptr<harness::Terminal> start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{layer_script(), "alsa", "--rate", std::to_string(kRate), "--channels",
                                  std::to_string(layer_channels_), "--dir", dir(), "--exec", "--",
                                  bin_path("toneloom"), "-C", config()};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::TermOptions options{.env = layer_test_env(), .cwd = tmp_.path()};
    options.env.insert(options.env.end(), {"ESCDELAY=25", "HOME=" + tmp_.path()});
    return std::make_unique<harness::Terminal>(argv, options);
  }

  WavData load(const std::string& name) const {
    std::string why;
    std::optional<WavData> wav = read_wav(file(name), &why);
    if (!wav) {
      ADD_FAILURE() << why << "\ndaemon log:\n" << read_file(file("daemon.log"));
      return {};
    }
    return *wav;
  }

  void quit(harness::Terminal& term) {
    term.send_text("q");
    ASSERT_EQ(term.wait_exit(30s), 0) << term.screen_text();
    ASSERT_TRUE(wait_gone(file("pids"), 30s)) << "the layer's recorder or daemon did not stop";
  }

  int layer_channels_ = 1;  // of the daemon's sink and its recording

 private:
  TempDir tmp_;
  int tries_ = 0;
};

// Eight periods of 1024 frames (-NB 8): 371 ms at 22050 samples/s. The
// recorder keeps 20 ms.
constexpr auto kEightPeriods = 371ms;
const std::map<std::string, std::chrono::milliseconds> kRecorder{{"parecord", 20ms}};

// A gap in what was heard, as the outcome of a try.
void find_gap(std::span<const int16_t> sound, const std::string& where, TryOutcome& outcome) {
  const size_t gap = longest_zero_run(sound);
  if (gap >= kGapSamples && !outcome.late)
    outcome = {true, "a run of " + std::to_string(gap) + " zero samples " + where,
               std::chrono::milliseconds(gap * 1000 / kRate)};
}

const auto amplitude_field = [](const harness::Terminal& t) { return t.row_text(10).substr(42, 6); };

// The sink plays what toneloom's mixer made, sample for sample and without a
// gap, as fast as it is heard; an amplitude typed in is heard from the start
// of the next period.
TEST_F(AlsaLayer, PlaysTheMixSampleForSampleInRealTime) {
  runs_in_time(kEightPeriods, [&](TryOutcome& outcome) {
    const int hz = 600;
    next_try();
    std::vector<int> second;  // the values the second harmonic's field showed, in order
    Clock::time_point launched, playing, quitting, ended;
    {
      launched = Clock::now();
      // Eight periods keep the daemon fed on a loaded machine.
      const auto term = start({"-NB", "8", "sine", std::to_string(hz)});
      ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
      playing = Clock::now();
      ASSERT_TRUE(term->settle(10s));
      second.push_back(field_value(amplitude_field(*term)));
      term->wait_until([] { return false; }, 1500ms);

      const std::vector<int> typed = set_second_harmonic_to_half(*term, amplitude_field);
      second.insert(second.end(), typed.begin(), typed.end());
      ASSERT_EQ(amplitude_field(*term), "0.5000") << term->screen_text();
      term->wait_until([] { return false; }, 2000ms);
      quitting = Clock::now();
      quit(*term);
      ended = Clock::now();
    }

    // What toneloom wrote to ALSA is the mixer's output, each amplitude from a
    // period's first sample on.
    const WavData written = load("alsa.wav");
    ASSERT_EQ(written.rate, kRate);
    ASSERT_EQ(written.channels, 1);
    const Tables tables(kRate, 16);
    const auto* sine = reinterpret_cast<const int16_t*>(tables.sine());
    const Followed f = follow_mixer(written.samples, sine, hz, second);
    EXPECT_FALSE(f.diverged) << "sample " << f.samples << " of the run is " << f.got
                             << ", which no amplitude of the second harmonic gives";
    EXPECT_EQ(f.stage, second.size() - 1) << "the last amplitude was never heard";
    const Span run = sounding_span(written.samples);
    EXPECT_EQ(f.samples, run.size() + 1);
    const size_t period = 1024;  // 22050/15 asks for 2^10 frames, and the plugin grants them
    for (size_t s = 1; s < f.starts.size(); ++s) {
      // The first sample that differs may come late in a period; every sample
      // from the period's start on must already be the new amplitude's.
      const size_t from = f.starts[s] - f.starts[s] % period;
      for (size_t i = from; i < f.starts[s]; ++i)
        ASSERT_EQ(written.samples[run.begin - 1 + i], mixed_sample(sine, hz, second[s], i))
            << "amplitude " << second[s] << " began inside the period from sample " << from;
    }

    // What the daemon played is exactly that, with nothing missing.
    const WavData heard = load("capture.wav");
    const Span sound = sounding_span(heard.samples);
    const std::span<const int16_t> played = std::span<const int16_t>(heard.samples).subspan(sound.begin, sound.size());
    find_gap(played, "in what was played", outcome);
    if (outcome.late) return;  // a gap shifts all that follows
    const Comparison c = compare_played(heard.samples, written.samples);
    EXPECT_EQ(c.compared, written.samples.size()) << "the end of what was written was not played";
    EXPECT_EQ(c.mismatches, 0u) << "first difference at sample " << c.first_mismatch;
    EXPECT_NEAR(strongest_partial(played.first(kRate), kRate, 50, kRate / 2.0), hz, 1.0);

    // Written no faster than it is heard: at most what the time the program ran
    // holds, and at least what the time it was seen playing holds.
    const double written_s = static_cast<double>(run.size()) / kRate;
    std::cout << "[alsa] " << written_s << " s written and heard in " << seconds(ended - launched)
              << " s of running, " << seconds(quitting - playing) << " s seen playing\n";
    EXPECT_LE(written_s, seconds(ended - launched) + 0.05);
    const double short_by = seconds(quitting - playing) - 0.05 - written_s;
    if (short_by > 0)
      outcome = {true, "written " + std::to_string(short_by) + " s short of the time seen playing",
                 std::chrono::milliseconds(static_cast<long>(short_by * 1000))};
  }, kRecorder);
}

// In antiphase ALSA is asked for two channels: what toneloom wrote and what
// the daemon played hold the mix on the left and its exact inverse on the
// right, without a gap.
TEST_F(AlsaLayer, AntiphasePlaysTwoChannelsThroughTheDaemon) {
  layer_channels_ = 2;
  write_file(config(), "output alsa\nalsadevice sonikit_file\nchannelmode antiphase\n");
  runs_in_time(kEightPeriods, [&](TryOutcome& outcome) {
    const int hz = 600;
    next_try();
    {
      const auto term = start({"-NB", "8", "sine", std::to_string(hz)});
      ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
      ASSERT_TRUE(term->settle(10s));
      EXPECT_NE(term->row_text(5).find("Channels antiphase "), std::string::npos) << term->row_text(5);
      term->wait_until([] { return false; }, 1500ms);
      quit(*term);
    }
    const WavData written = load("alsa.wav");
    ASSERT_EQ(written.channels, 2);
    const std::vector<int16_t> left = channel_of(written.samples, 0), right = channel_of(written.samples, 1);
    const Tables tables(kRate, 16);
    const Followed f = follow_mixer(left, reinterpret_cast<const int16_t*>(tables.sine()), hz, {0});
    EXPECT_FALSE(f.diverged) << "sample " << f.samples << " of the left channel is " << f.got;
    EXPECT_GT(f.samples, static_cast<size_t>(kRate / 2));
    EXPECT_EQ(not_inverted(left, right), 0u);

    const WavData heard = load("capture.wav");
    ASSERT_EQ(heard.channels, 2);
    const std::vector<int16_t> heard_left = channel_of(heard.samples, 0), heard_right = channel_of(heard.samples, 1);
    const Span sound = sounding_span(heard_left);
    find_gap(std::span<const int16_t>(heard_left).subspan(sound.begin, sound.size()), "on the left", outcome);
    if (outcome.late) return;
    EXPECT_EQ(not_inverted(heard_left, heard_right), 0u);
    const Comparison c = compare_played(heard_left, left);
    EXPECT_EQ(c.mismatches, 0u) << "first difference at sample " << c.first_mismatch;
    EXPECT_EQ(c.compared, left.size()) << "the end of what was written was not played";
  }, kRecorder);
}

// Card settings close the device and open it again with the new rate and
// sample size; ALSA gets what the mixer makes at the new settings and the
// daemon goes on playing the same tone.
TEST_F(AlsaLayer, CardSettingsReopenAtAnotherRateAndSampleSize) {
  runs_in_time(kEightPeriods, [&](TryOutcome& outcome) {
    next_try();
    const int hz = 600;
    {
      const auto term = start({"-NB", "8", "sine", std::to_string(hz)});
      ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
      ASSERT_TRUE(term->settle(10s));
      term->wait_until([] { return false; }, 1000ms);
      for (const auto& key : std::vector<std::string>{"S", "\x7f", "\x7f", "\x7f", "\x7f", "\x7f", "44100"}) {
        term->send_text(key);
        ASSERT_TRUE(term->settle(10s));
      }
      term->send_key(harness::Key::Tab);
      ASSERT_TRUE(term->settle(10s));
      term->send_text(" ");
      ASSERT_TRUE(term->settle(10s));
      term->send_text("S");
      // The keys before may still be on their way on a loaded machine, and
      // the row is drawn a field at a time.
      term->wait_until([&] {
        const std::string row = term->row_text(8);
        return row.starts_with(" 44100") && row.find(" 2048 byte   46.439ms") != std::string::npos;
      }, 30s);
      // 44100/15 asks for 2^11 frames of one byte.
      const std::string row = term->row_text(8);
      EXPECT_EQ(row.substr(0, 6), " 44100") << row;
      EXPECT_NE(row.find(" 2048 byte   46.439ms"), std::string::npos) << row;
      term->wait_until([] { return false; }, 1500ms);
      quit(*term);
    }

    // The file plugin began alsa.wav again with the second open.
    const RawWav written = raw_wav(file("alsa.wav"));
    ASSERT_EQ(written.rate, 44100);
    ASSERT_EQ(written.bits, 8);
    ASSERT_GT(written.data.size(), 44100u / 2) << "less than half a second written after the reopen";
    const Tables tables(44100, 8);
    for (size_t i = 0; i < written.data.size(); ++i)
      ASSERT_EQ(static_cast<unsigned char>(written.data[i]), tables.sine()[hz * i % 44100])
          << "sample " << i << " after the reopen";

    // The daemon resamples; what matters is that the tone goes on, whole.
    const WavData heard = load("capture.wav");
    const Span sound = sounding_span(heard.samples);
    ASSERT_GT(sound.size(), static_cast<size_t>(2 * kRate));
    const auto last = std::span<const int16_t>(heard.samples).subspan(sound.end - kRate, kRate);
    EXPECT_NEAR(strongest_partial(last, kRate, 50, kRate / 2.0), hz, 1.0);
    find_gap(last, "after the reopen", outcome);
  }, kRecorder);
}

// A rate the device does not have is granted as its nearest, shown in the
// report, and played at that rate.
TEST_F(AlsaLayer, RefusedRateIsGrantedNearestAndPlayed) {
  // Eight periods of 16384 frames at 384000 samples/s last 341 ms: the
  // daemon resamples so many frames slowly on a loaded machine.
  runs_in_time(341ms, [&](TryOutcome& outcome) {
    next_try();
    {
      const auto term = start({"-v", "-NB", "8", "-s", "500000"});
      ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
      const std::string report = term->screen_text();
      EXPECT_NE(report.find("Playing at 384000 samples/sec"), std::string::npos) << report;
      EXPECT_NE(report.find("ALSA device \"sonikit_file\": periods of 16384 frames, buffer of 131072 frames"),
                std::string::npos)
          << report;
      term->send_key(harness::Key::Return);
      ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
      term->wait_until([] { return false; }, 1000ms);
      quit(*term);
    }
    const RawWav written = raw_wav(file("alsa.wav"));
    EXPECT_EQ(written.rate, 384000);
    const WavData heard = load("capture.wav");
    const Span sound = sounding_span(heard.samples);
    ASSERT_GT(sound.size(), static_cast<size_t>(kRate / 2));
    const auto played = std::span<const int16_t>(heard.samples).subspan(sound.begin, sound.size());
    find_gap(played, "in what was played", outcome);
    if (outcome.late) return;  // gaps move the strongest partial
    EXPECT_NEAR(strongest_partial(played, kRate, 50, kRate / 2.0), 440, 1.0);
  }, kRecorder);
}

// An underrun (the program stopped for longer than its buffer) is recovered:
// the sound comes back, and the verbose report at the end counts it.
// PulseAudio's plugin reports an underrun only when its own thread reads the
// server's notice before the resumed program writes again, a race the
// program can lose on a busy machine (about every other time with both
// cores busy); so the program is stopped six times.
TEST_F(AlsaLayer, UnderrunIsRecoveredAndCounted) {
  const auto term = start({"-v"});
  ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
  term->send_key(harness::Key::Return);
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  for (int stop = 0; stop < 6; ++stop) {
    term->wait_until([] { return false; }, 300ms);
    ASSERT_EQ(kill(term->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(500ms);  // over three times the buffer
    ASSERT_EQ(kill(term->pid(), SIGCONT), 0);
  }
  term->wait_until([] { return false; }, 1000ms);
  term->send_text("q");
  ASSERT_EQ(term->wait_exit(30s), 0) << term->screen_text();
  ASSERT_TRUE(wait_gone(file("pids"), 30s));
  const EndReport end = end_report(*term, "ALSA device \"sonikit_file\"");
  ASSERT_TRUE(end.read) << term->screen_text();
  std::cout << "[alsa] underruns counted in 6 stops: " << end.underruns << "\n";
  EXPECT_GE(end.underruns, 1u);

  // The stop is the longest silence in what was played; the tone comes
  // back after it and plays on until the end.
  const WavData heard = load("capture.wav");
  const Span sound = sounding_span(heard.samples);
  size_t stop_end = sound.begin;
  for (size_t i = sound.begin, run = 0, longest = 0; i < sound.end; ++i) {
    run = heard.samples[i] == 0 ? run + 1 : 0;
    if (run > longest) longest = run, stop_end = i + 1;
  }
  ASSERT_GT(sound.end - stop_end, static_cast<size_t>(kRate / 2)) << "no sound after the stop";
  const auto after = std::span<const int16_t>(heard.samples).subspan(sound.end - kRate / 2, kRate / 2);
  EXPECT_NEAR(strongest_partial(after, kRate, 50, kRate / 2.0), 440, 1.0);
}

// A device that goes away while playing ends the program as a failed write
// to the OSS device does: the terminal restored, one error line, and its
// error number as the status. With -v, ALSA's own text follows that line.
TEST_F(AlsaLayer, DaemonKilledWhilePlayingEndsTheProgramWithItsMessage) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "");
    next_try();
    const auto term = start(verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{});
    if (verbose) {
      ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 30s)) << term->screen_text();
      term->send_key(harness::Key::Return);
    }
    ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
    term->wait_until([] { return false; }, 500ms);
    std::istringstream pids(read_file(file("pids")));
    pid_t daemon = 0;
    ASSERT_TRUE(pids >> daemon);
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    const int status = term->wait_exit(30s);
    EXPECT_EQ(status, 5) << "still running after the daemon went, or not ended as a failure: " << term->screen_text();
    EXPECT_FALSE(term->alternate_screen());
    const std::string failure = "[toneloom] Input/output error : Problem generating output samples.";
    if (!verbose) {
      const std::vector<std::string> end = last_lines(*term, 1);
      ASSERT_EQ(end.size(), 1u);
      EXPECT_EQ(end[0], failure) << term->screen_text();
      continue;
    }
    // -v: the failure, ALSA's own line (which may wrap), the end line.
    const std::vector<std::string> end = last_lines(*term, 5);
    const auto at = std::find(end.begin(), end.end(), failure);
    ASSERT_NE(at, end.end()) << term->screen_text();
    ASSERT_LT(at + 2, end.end()) << term->screen_text();
    const std::string own = "[toneloom] ALSA device \"sonikit_file\": ";
    EXPECT_TRUE(at[1].starts_with(own) && at[1].size() > own.size()) << term->screen_text();
    EXPECT_TRUE(end.back().starts_with("ALSA device \"sonikit_file\": underruns ")) << term->screen_text();
  }
}

// q ends the program while the daemon is stopped (SIGSTOP): ALSA's pulse
// plugin waits for it with no time-out of its own, and the close is given up
// after half a second. 10 s is far beyond that; a hang fails here.
TEST_F(AlsaLayer, QuitEndsWhileTheDaemonIsStalled) {
  const auto term = start({});
  ASSERT_TRUE(term->wait_until([&] { return amplitude_field(*term) == "0.0000"; }, 30s)) << term->screen_text();
  term->wait_until([] { return false; }, 500ms);
  std::istringstream pids(read_file(file("pids")));
  pid_t daemon = 0;
  ASSERT_TRUE(pids >> daemon);
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  const auto asked = Clock::now();
  term->send_text("q");
  const int status = term->wait_exit(10s);
  const double took = seconds(Clock::now() - asked);
  kill(daemon, SIGCONT);
  EXPECT_EQ(status, 0) << "not ended 10 s after q with the daemon stopped: " << term->screen_text();
  std::cout << "[alsa] quit with the daemon stopped took " << took << " s\n";
  EXPECT_TRUE(wait_gone(file("pids"), 30s)) << "the layer's recorder or daemon did not stop";
}

}  // namespace

#endif
