// SPDX-License-Identifier: BSD-2-Clause
// The real programs on the OSS layers of Linux: padsp and aoss over a private
// PulseAudio daemon (tests/layers/oss-layer), with what the daemon played
// recorded from its sink's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>

#include "capture_analysis.h"
#include "holds.h"
#include "layer_run.h"
#include "paths.h"
#include "process.h"
#include "term_harness.h"
#include "wavegen.h"

namespace {

using namespace std::chrono_literals;

std::string text_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

TEST(FollowMixer, FollowsTheAmplitudesInTurnAndStopsAtAStrangeSample) {
  const int hz = 600;
  std::vector<int16_t> sine(kRate);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lrint(32767 * std::sin(2 * M_PI * static_cast<double>(i) / kRate)));
  std::vector<int16_t> capture(300, 0);
  for (size_t i = 0; i < 5000; ++i) capture.push_back(mixed_sample(sine.data(), hz, i < 2048 ? 0 : 5000, i));
  capture.insert(capture.end(), 100, 0);
  capture[300] = 0;  // the run starts at sin 0

  const Followed whole = follow_mixer(capture, sine.data(), hz, {0, 5, 50, 500, 5000});
  EXPECT_FALSE(whole.diverged);
  EXPECT_EQ(whole.stage, 4u);
  EXPECT_EQ(whole.samples, 5000u);
  EXPECT_EQ(follow_mixer(capture, sine.data(), hz, {0, 50}).stage, 0u);
  EXPECT_TRUE(follow_mixer(capture, sine.data(), hz, {0, 50}).diverged);

  capture[300 + 3000] += 1;
  const Followed broken = follow_mixer(capture, sine.data(), hz, {0, 5, 50, 500, 5000});
  EXPECT_TRUE(broken.diverged);
  EXPECT_EQ(broken.samples, 3000u);
}

class OssLayer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const RunResult check = run_process({layer_script(), layer(), "--check"});
    if (check.status == 77)
      GTEST_SKIP() << "the " << layer() << " layer cannot be set up on this machine (scripts/deps installs it): "
                   << check.err;
    ASSERT_EQ(check.status, 0) << check.err;
  }

  const std::string& layer() const { return GetParam(); }
  // A folder of its own for each try.
  std::string dir() const { return tmp_.file(layer() + "." + std::to_string(tries_)); }
  void next_try() { ++tries_; }
  const std::string& tmp_path() const { return tmp_.path(); }
  std::string file(const std::string& name) const { return dir() + "/" + name; }

  // The command under the layer, in this test's private folder.
  std::vector<std::string> on_layer(const std::vector<std::string>& command) const {
    std::vector<std::string> argv{layer_script(), layer(), "--rate", std::to_string(kRate), "--dir", dir(), "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  // The same with the command in place of the script, for the terminal harness.
  std::vector<std::string> exec_on_layer(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = on_layer(command);
    argv.insert(argv.begin() + 2, "--exec");
    return argv;
  }

  WavData load(const std::string& name) const {
    std::string why;
    std::optional<WavData> wav = read_wav(file(name), &why);
    if (!wav) {
      ADD_FAILURE() << why << "\ndaemon log:\n" << read_file(file("daemon.log"));
      return {};
    }
    EXPECT_EQ(wav->rate, kRate) << name;
    EXPECT_EQ(wav->channels, 1) << name;
    return *wav;
  }

  // Fundamental within 1 Hz: what every capture must show. A gap in it
  // is the outcome of the try, for runs_in_time to judge.
  void expect_steady_tone(const std::string& what, std::span<const int16_t> samples, double hz, TryOutcome& outcome) {
    const Span heard = sounding_span(samples);
    ASSERT_GT(heard.size(), static_cast<size_t>(kRate / 2)) << what << ": less than half a second was heard";
    const std::span<const int16_t> sound = samples.subspan(heard.begin, heard.size());
    const double fundamental = strongest_partial(sound, kRate, 50, kRate / 2.0);
    const size_t gap = longest_zero_run(sound);
    std::cout << "[" << layer() << "] " << what << ": " << sound.size() << " samples heard, fundamental "
              << fundamental << " Hz, longest silence " << gap << " samples\n";
    EXPECT_NEAR(fundamental, hz, 1.0) << what;
    if (gap >= kGapSamples && !outcome.late)
      outcome = {true, what + ": a gap of " + std::to_string(gap) + " zero samples",
                 std::chrono::milliseconds(gap * 1000 / kRate)};
  }

  // The client plays a tone of 1.5 s, with a pause of `pause` in the middle
  // when asked (a fault: the client stops writing).
  void client_tone(std::chrono::milliseconds pause, TryOutcome& outcome);

 private:
  TempDir tmp_;
  int tries_ = 0;
};

// Eight fragments of 2048 bytes, the client's and toneloom's (-NB 8):
// 371 ms at 22050 samples/s.
constexpr auto kEightFragments = 371ms;

TEST_P(OssLayer, CardprobePrintsCompleteReports) {
  const RunResult run = run_process(on_layer({bin_path("cardprobe")}), patient());
  std::cout << "[" << layer() << "] cardprobe:\n" << run.out << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "") << "every question must be answered";
  for (const char* line : {"MIXER DETAILS", "Mixer Id = ", "Name = ", "devmask  = 0x", "recmask  = 0x",
                           "sources  = 0x", "stereodevs  = 0x", "MIXER capabilities  = 0x",
                           "(/dev/mixer) has following channels, set as :-", "\nDSP details ................\n",
                           "capabilites = 0x", "formats = 0x", "blocksize = ", "DSP Capability revision level ",
                           "duplex operation (simultaneous read/write)", "SETTRIGGER operation.",
                           "DSP Formats supported are :-", "   S16_LE ", "Fragment details    Output.. Input..",
                           " total fragments ", "       available ", "   fragment size ", " bytes available "})
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line;
  EXPECT_NE(run.out.find("\n  [0x"), std::string::npos) << "no mixer channel listed";
  EXPECT_NE(text_after(run.out, "blocksize = "), "0");
}

void OssLayer::client_tone(std::chrono::milliseconds pause, TryOutcome& outcome) {
  next_try();
  const double hz = 440;
  const int ms = 1500;
  std::vector<std::string> tone{"tone", "440", std::to_string(ms)};
  if (pause > 0ms)
    tone = {"tone", "440", std::to_string(ms / 2), "sleep", std::to_string(pause.count()), "tone", "440",
            std::to_string(ms / 2)};
  std::vector<std::string> command{bin_path("ossemu_client"), "open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SETFMT",
                                   "16", "ioctl", "SNDCTL_DSP_STEREO", "0", "ioctl", "SNDCTL_DSP_SPEED",
                                   std::to_string(kRate), "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x8000b", "ioctl",
                                   "SNDCTL_DSP_GETOSPACE"};
  command.insert(command.end(), tone.begin(), tone.end());
  command.push_back("close");
  const RunResult run = run_process(on_layer(command), patient());
  std::cout << "[" << layer() << "] client:\n" << run.out << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.out.find("SNDCTL_DSP_SETFMT = 0 out=16\n"), std::string::npos);
  ASSERT_NE(run.out.find("SNDCTL_DSP_SPEED = 0 out=" + std::to_string(kRate) + "\n"), std::string::npos);

  // The client's tone, sample for sample.
  std::vector<int16_t> played(static_cast<size_t>(kRate) * ms / 1000);
  for (size_t i = 0; i < played.size(); ++i) {
    const double s = 0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate);
    played[i] = static_cast<int16_t>(std::lrint(s * 32767));
  }
  std::vector<std::pair<std::string, WavData>> captures{{"capture.wav", load("capture.wav")}};
  if (layer() == "aoss") captures.emplace_back("alsa.wav", load("alsa.wav"));
  for (const auto& [name, wav] : captures) {
    SCOPED_TRACE(name);
    expect_steady_tone(name, wav.samples, hz, outcome);
    if (outcome.late) return;  // a gap shifts all that follows
    const Comparison c = compare_played(wav.samples, played);
    EXPECT_EQ(c.compared, played.size()) << "the end of the tone is missing";
    EXPECT_EQ(c.mismatches, 0u) << "first difference at sample " << c.first_mismatch;
  }
}

// A tone played the way toneloom opens the device: 16-bit mono at 22050
// samples/s in fragments of 2048 bytes; eight of them keep the layer fed
// on a loaded machine.
TEST_P(OssLayer, ClientToneArrivesWholeAndExact) {
  runs_in_time(kEightFragments, [&](TryOutcome& outcome) { client_tone(0ms, outcome); });
}

// A client that stops writing for two seconds leaves a gap that no load on
// the machine explains: the first try fails, and is not made again.
TEST_P(OssLayer, AClientsOwnPauseIsAFaultAtTheFirstTry) {
  int tries = 0;
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    runs_in_time(kEightFragments, [&](TryOutcome& outcome) {
      ++tries;
      client_tone(2000ms, outcome);
    });
  }
  EXPECT_EQ(tries, 1);
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  std::cout << "[" << layer() << "] judged: " << message << "\n";
  EXPECT_NE(message.find("a fault, not a slow machine"), std::string::npos) << message;
}

// toneloom on the layer, driven through its screen: it plays the frequency
// set, a second harmonic appears once its amplitude is typed in, nothing is
// missing, and what the layer played is the mixer's output sample for sample.
TEST_P(OssLayer, ToneloomPlaysWhatItsFormSays) {
  runs_in_time(kEightFragments, [&](TryOutcome& outcome) {
    const int hz = 600;
    const auto field = [](const harness::Terminal& t) { return t.row_text(10).substr(42, 6); };
    next_try();
    std::vector<int> second;  // the values the second harmonic's field showed, in order
    {
      harness::TermOptions options{.env = layer_test_env(), .cwd = tmp_path()};
      options.env.insert(options.env.end(), {"ESCDELAY=25", "HOME=" + tmp_path()});
      // Eight fragments keep the device fed on a loaded machine.
      harness::Terminal term(exec_on_layer({bin_path("toneloom"), "-NB", "8", "sine", std::to_string(hz)}), options);
      ASSERT_TRUE(term.wait_until([&] { return field(term) == "0.0000"; }, 30s)) << term.screen_text();
      ASSERT_TRUE(term.settle(10s));
      second.push_back(field_value(field(term)));
      term.wait_until([] { return false; }, 1500ms);  // plays the fundamental alone

      const std::vector<int> typed = set_second_harmonic_to_half(term, field);
      second.insert(second.end(), typed.begin(), typed.end());
      ASSERT_EQ(field(term), "0.5000") << term.screen_text();
      term.wait_until([] { return false; }, 2000ms);  // plays both

      term.send_text("q");
      ASSERT_EQ(term.wait_exit(30s), 0) << term.screen_text();
      ASSERT_TRUE(wait_gone(file("pids"), 30s)) << "the layer's recorder or daemon did not stop";
    }

    const WavData wav = load("capture.wav");
    const Span heard = sounding_span(wav.samples);
    ASSERT_GT(heard.size(), static_cast<size_t>(2 * kRate)) << "less than two seconds were heard";
    const std::span<const int16_t> all(wav.samples);
    const size_t tenth = kRate / 10, half = kRate / 2;
    const auto partials = [&](const std::string& what, std::span<const int16_t> part) {
      const double fundamental = strongest_partial(part, kRate, 50, kRate / 2.0);
      const double harmonic = decibels(partial_level(part, kRate, 2.0 * hz), partial_level(part, kRate, hz));
      std::cout << "[" << layer() << "] toneloom " << what << ": fundamental " << fundamental << " Hz, second harmonic "
                << harmonic << " dB\n";
      EXPECT_NEAR(fundamental, hz, 1.0) << what;
      return harmonic;
    };
    EXPECT_LT(partials("at start", all.subspan(heard.begin + tenth, half)), -60) << "a second harmonic before the edit";
    // 2 x 5000 against 1 x 10000: half the amplitude of the fundamental.
    EXPECT_NEAR(partials("at the end", all.subspan(heard.end - tenth - half, half)), -6.02, 1.0);
    expect_steady_tone("toneloom", wav.samples, hz, outcome);
    if (outcome.late) return;  // a gap shifts all that follows

    // What toneloom handed the layer, as its mixer makes it.
    const char** names = nullptr;
    unsigned char** tables = nullptr;
    ASSERT_EQ(genAllWaveforms(&names, &tables, 1, kRate, 16), 0);
    const std::unique_ptr<unsigned char*[], void (*)(unsigned char**)> release(tables, [](unsigned char** t) {
      for (int i = 0; t[i]; ++i) std::free(t[i]);
      std::free(t);
    });
    ASSERT_STREQ(names[0], "sine");
    const auto* sine = reinterpret_cast<const int16_t*>(tables[0]);
    const WavData exact = layer() == "padsp" ? wav : load("alsa.wav");
    const Followed f = follow_mixer(exact.samples, sine, hz, second);
    std::cout << "[" << layer() << "] toneloom: " << f.samples << " samples followed through the amplitudes";
    for (const int value : second) std::cout << " " << value;
    std::cout << "\n";
    EXPECT_FALSE(f.diverged) << "sample " << f.samples << " of the run is " << f.got
                             << ", which no amplitude of the second harmonic gives";
    EXPECT_EQ(f.stage, second.size() - 1) << "the last amplitude was never heard";
    EXPECT_EQ(f.samples, sounding_span(exact.samples).size() + 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Layers, OssLayer, ::testing::Values("padsp", "aoss"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
