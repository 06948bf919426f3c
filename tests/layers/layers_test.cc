// The real programs on the OSS layers of Linux: padsp and aoss over a private
// PulseAudio daemon (tests/layers/oss-layer), with what the daemon played
// recorded from its sink's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "paths.h"
#include "process.h"
#include "term_harness.h"
#include "wavegen.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 22050;
// A run of zero samples this long inside what was played is a gap: a tone
// crosses zero in single samples.
constexpr size_t kGapSamples = 8;

std::string layer_script() { return source_path("tests/layers/oss-layer"); }

RunOptions patient() {
  RunOptions options;
  options.timeout_ms = 60000;  // the daemon starts slowly on a loaded machine
  return options;
}

std::string text_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// Where `played` (which starts with a zero sample) lies in `capture`, judged by
// the first sound; compares sample for sample as far as the capture goes.
struct Comparison {
  size_t compared = 0;
  size_t mismatches = 0;
  size_t first_mismatch = 0;
};
Comparison compare_played(std::span<const int16_t> capture, std::span<const int16_t> played) {
  Comparison c;
  const Span heard = sounding_span(capture);
  const Span sent = sounding_span(played);
  if (heard.size() == 0 || heard.begin < sent.begin) return c;
  const size_t offset = heard.begin - sent.begin;
  for (size_t i = 0; i < played.size() && offset + i < capture.size(); ++i, ++c.compared) {
    if (capture[offset + i] == played[i]) continue;
    if (c.mismatches++ == 0) c.first_mismatch = i;
  }
  return c;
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
  std::string dir() const { return tmp_.file(layer()); }
  std::string file(const std::string& name) const { return dir() + "/" + name; }

  // The command under the layer, in this test's private folder.
  std::vector<std::string> on_layer(const std::vector<std::string>& command) const {
    std::vector<std::string> argv{layer_script(), layer(), "--rate", std::to_string(kRate), "--dir", dir(), "--"};
    argv.insert(argv.end(), command.begin(), command.end());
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

  // Fundamental within 1 Hz, nothing missing: what every capture must show.
  void expect_steady_tone(const std::string& what, std::span<const int16_t> samples, double hz) {
    const Span heard = sounding_span(samples);
    ASSERT_GT(heard.size(), static_cast<size_t>(kRate / 2)) << what << ": less than half a second was heard";
    const std::span<const int16_t> sound = samples.subspan(heard.begin, heard.size());
    const double fundamental = strongest_partial(sound, kRate, 50, kRate / 2.0);
    const size_t gap = longest_zero_run(sound);
    std::cout << "[" << layer() << "] " << what << ": " << sound.size() << " samples heard, fundamental "
              << fundamental << " Hz, longest silence " << gap << " samples\n";
    EXPECT_NEAR(fundamental, hz, 1.0) << what;
    EXPECT_LT(gap, kGapSamples) << what << ": a gap in what was played";
  }

 private:
  TempDir tmp_;
};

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

// A tone played the way toneloom opens the device: 16-bit mono at 22050
// samples/s in three fragments of 2048 bytes.
TEST_P(OssLayer, ClientToneArrivesWholeAndExact) {
  const double hz = 440;
  const int ms = 1500;
  const RunResult run = run_process(
      on_layer({bin_path("ossemu_client"), "open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl",
                "SNDCTL_DSP_STEREO", "0", "ioctl", "SNDCTL_DSP_SPEED", std::to_string(kRate), "ioctl",
                "SNDCTL_DSP_SETFRAGMENT", "0x3000b", "ioctl", "SNDCTL_DSP_GETOSPACE", "tone", "440",
                std::to_string(ms), "close"}),
      patient());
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
    expect_steady_tone(name, wav.samples, hz);
    const Comparison c = compare_played(wav.samples, played);
    EXPECT_EQ(c.compared, played.size()) << "the end of the tone is missing";
    EXPECT_EQ(c.mismatches, 0u) << "first difference at sample " << c.first_mismatch;
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, OssLayer, ::testing::Values("padsp", "aoss"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
