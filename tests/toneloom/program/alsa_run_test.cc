// SPDX-License-Identifier: BSD-2-Clause
// toneloom end to end on ALSA devices that need no daemon (ALSA's `null`, and
// its `file` plugin in front of it, which keeps what toneloom wrote), through
// a private ALSA configuration only: which output is chosen, what start-up
// failures say, and that what is written is exactly the mix.
#ifdef SONIKIT_ALSA

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulated.h"
#include "sound_capture.h"
#include "term_harness.h"
#include "typing.h"

namespace {

using namespace std::chrono_literals;
using harness::Key;

const std::string kNoDsp = "/nonexistent/dsp";
const std::string kOssMissing = "[toneloom] No such file or directory : Opening DSP for output.\n";
// auto tries sndio last; its device here answers nowhere (see env()).
#ifdef SONIKIT_SNDIO
const std::string kSndioMissing = "[toneloom] sndio device \"default\": no sndio server or device answered\n";
const std::string kOutputs = "Output must be auto, oss, alsa or sndio (output).\n";
#else
const std::string kSndioMissing;
const std::string kOutputs = "Output must be auto, oss or alsa (output).\n";
#endif

class AlsaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/etc/sonikit.conf")) GTEST_SKIP() << "/etc/sonikit.conf changes the defaults";
    std::filesystem::create_directory(work());
    std::filesystem::create_directory(home());
    alsa_devices("");
  }
  std::string work() const { return dir_.file("work"); }
  std::string home() const { return dir_.file("home"); }
  std::string config() const { return dir_.file("toneloom.conf"); }
  std::string written() const { return dir_.file("written.raw"); }

  // The private ALSA configuration: sonikit_null, sonikit_file (what was
  // written is kept in written.raw) and whatever `more` defines.
  void alsa_devices(const std::string& more) const {
    write_file(dir_.file("asound.conf"), "pcm.sonikit_null {\n  type null\n}\n"
                                         "pcm.sonikit_file {\n  type file\n  slave.pcm sonikit_null\n"
                                         "  file \"" + written() + "\"\n  format raw\n}\n" + more);
  }
  std::vector<std::string> env() const {
    // sndio's default device is AUDIODEVICE: a sub-device no server has.
    return {"HOME=" + home(), "ALSA_CONFIG_PATH=" + dir_.file("asound.conf"), "AUDIODEVICE=snd/sonikit_none",
            "ESCDELAY=25"};
  }

  // A run that ends before the screen, configured by `conf` (-C).
  RunResult run(const std::string& conf, std::vector<std::string> args = {}) {
    write_file(config(), conf);
    args.insert(args.begin(), {bin_path("toneloom"), "-C", config()});
    RunOptions options;
    options.cwd = work();
    options.env = env();
    return run_process(args, options);
  }

  std::unique_ptr<harness::Terminal> start(const std::string& conf, std::vector<std::string> args = {}) {
    write_file(config(), conf);
    args.insert(args.begin(), {bin_path("toneloom"), "-C", config()});
    return std::make_unique<harness::Terminal>(args, harness::TermOptions{.env = env(), .cwd = work()});
  }

  std::string opened() const { return "Local config file " + config() + " opened.\n"; }

  TempDir dir_;
};

// The first lines of the terminal up to the report's prompt, without the
// blanks at their ends.
std::vector<std::string> report_rows(const harness::Terminal& term) {
  std::vector<std::string> rows;
  for (const auto& line : split_lines(term.screen_text())) {
    rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    if (line.find("<Press Return to Continue>") != std::string::npos) break;
  }
  return rows;
}

// The last line on the restored terminal that is not blank.
std::string last_line(const harness::Terminal& term) {
  const auto lines = split_lines(term.screen_text());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find_first_not_of(' ') != std::string::npos) return it->substr(0, it->find_last_not_of(' ') + 1);
  return "";
}

TEST_F(AlsaRun, StartUpFailuresSayWhatFailedAndEndWithItsNumber) {
  std::filesystem::create_directory(dir_.file("plain"));
  const std::string plain_file = dir_.file("plain/dsp");
  write_file(plain_file, "");
  const std::string invalid = "[toneloom] Invalid argument : ";
  struct Case {
    std::string conf;
    std::vector<std::string> args;
    std::string err;  // after the configuration file's line at -v
    int status;
  } cases[] = {
      // auto: the OSS device does not exist, and each other output tried
      // says why it did not play either, without -v too.
      {"dacfile " + kNoDsp + "\n", {}, kOssMissing + "[toneloom] ALSA device \"default\": Unknown PCM default\n" + kSndioMissing, 2},
      {"dacfile " + kNoDsp + "\n", {"-v"},
       kOssMissing + "[toneloom] ALSA device \"default\": Unknown PCM default\n" + kSndioMissing, 2},
      {"dacfile " + kNoDsp + "\nalsadevice sonikit_nosuch\n", {"-v"},
       kOssMissing + "[toneloom] ALSA device \"sonikit_nosuch\": Unknown PCM sonikit_nosuch\n" + kSndioMissing, 2},
      // An OSS device that exists but fails is not passed over.
      {"dacfile " + plain_file + "\nalsadevice sonikit_file\n", {"-v"},
       "[toneloom] Inappropriate ioctl for device : Opening DSP for output.\n", 25},
      // oss never tries ALSA.
      {"output oss\ndacfile " + kNoDsp + "\nalsadevice sonikit_file\n", {"-v"}, kOssMissing, 2},
      // alsa: the device named, and with -v ALSA's own text.
      {"output alsa\nalsadevice sonikit_nosuch\n", {},
       "[toneloom] No such file or directory : Opening ALSA device \"sonikit_nosuch\" for output.\n", 2},
      {"toneloom:output alsa\ntoneloom:alsadevice sonikit_nosuch\nalsadevice sonikit_file\n", {"-v"},
       "[toneloom] No such file or directory : Opening ALSA device \"sonikit_nosuch\" for output.\n"
       "[toneloom] ALSA device \"sonikit_nosuch\": Unknown PCM sonikit_nosuch\n",
       2},
      {"output alsa\nalsadevice sonikit_file\nfragments 0\n", {},
       invalid + "Problem setting appropriate period size on ALSA device \"sonikit_file\".\n", 22},
      {"output alsa\nalsadevice sonikit_file\n", {"sine", "20000"},
       "20000 Hz is more than half the sampling rate\n" + invalid + "Frequency setting too great\n", 22},
      // Values the key does not have.
      {"output jack\n", {}, invalid + kOutputs, 22},
      {"toneloom:output ALSA\noutput alsa\n", {}, invalid + kOutputs, 22},
      {"output \n", {}, invalid + kOutputs, 22},
  };
  for (const Case& c : cases) {
    std::string text = c.conf;
    for (const auto& a : c.args) text += " " + a;
    SCOPED_TRACE(text);
    const RunResult r = run(c.conf, c.args);
    const bool verbose = !c.args.empty() && c.args[0] == "-v";
    EXPECT_EQ(r.err, (verbose ? opened() : "") + c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
  }
}

// What toneloom wrote to ALSA is the mixer's output from phase 0, each
// amplitude typed in from the start of a period; the report shows the
// period and buffer granted, and the end the underruns and the delay.
TEST_F(AlsaRun, WritesExactlyTheMixAndReportsWhatWasGranted) {
  const auto term = start("output alsa\nalsadevice sonikit_file\n", {"-v"});
  ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 10s)) << term->screen_text();
  EXPECT_EQ(report_rows(*term), (std::vector<std::string>{
                                    opened().substr(0, opened().size() - 1),
                                    "Mono 16 bit samples being generated.",
                                    "Playing at 22050 samples/sec",
                                    "3 Buffer fragments of 2048 bytes (1024 samples). Aprox. 46 millisecs.",
                                    "Requested 15 buffers/sec and have 22 buffs/sec",
                                    "Output level 0.0 dB (level)",
                                    "ALSA device \"sonikit_file\": periods of 1024 frames, buffer of 3072 frames.",
                                    "",
                                    "<Press Return to Continue>"}));
  term->send_key(Key::Return);
  ASSERT_TRUE(term->wait_for_text("Hz", 10s));
  type_each(*term, {Key::Tab, Key::Tab, "5", "0", "0", "0"});
  ASSERT_TRUE(term->wait_until([&] { return read_file(written()).size() > 200 * 2048; }, 10s));
  term->send_text("q");
  ASSERT_EQ(term->wait_exit(), 0);
  const std::string end = last_line(*term);
  EXPECT_TRUE(end.starts_with("ALSA device \"sonikit_file\": underruns 0, largest delay ")) << end;

  const std::string data = read_file(written());
  const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024);
  const auto steps =
      match_steps(data, expected, {amplitudes(0), amplitudes(5), amplitudes(50), amplitudes(500), amplitudes(5000)});
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 4) << "fragment " << steps.size() - 1 << " differs, or the last amplitude was not heard";
  EXPECT_EQ(steps.size(), data.size() / 2048) << "a fragment differs from the mix";
  EXPECT_EQ(data.size() % 2048, 0u) << "a part of a period was written";
}

// Card settings close the ALSA device and open it again with the new rate
// and sample size; the row shows what was granted and the mixer follows.
TEST_F(AlsaRun, CardSettingsReopenTheAlsaDeviceAtTheNewRateAndSize) {
  const auto term = start("output alsa\nalsadevice sonikit_file\n");
  ASSERT_TRUE(term->wait_for_text("Hz", 10s));
  type_each(*term, {"S", Key::Del, Key::Del, Key::Del, Key::Del, Key::Del, "8000", Key::Tab, " ", "S"});
  // The row changes when the reopen is done, after the old stream's play-out.
  // The row is drawn a field at a time: wait for its last field too.
  term->wait_until([&] { return term->row_text(8).find("  512 byte   64.000ms") != std::string::npos; }, 10s);
  const std::string row = term->row_text(8);
  EXPECT_EQ(row.substr(0, 6), "  8000") << row;
  EXPECT_NE(row.find("  512 byte   64.000ms"), std::string::npos) << row;
  // The file plugin began the file again with the second open.
  ASSERT_TRUE(term->wait_until([&] { return read_file(written()).size() > 20 * 512; }, 10s));
  term->send_text("q");
  ASSERT_EQ(term->wait_exit(), 0);
  const std::string data = read_file(written());
  const Expected expected(8000, 8, waveform_index("sine"), 440, amplitudes(), 512);
  const auto steps = match_steps(data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 20u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
  EXPECT_EQ(data.size() % 512, 0u);
}

// ALSA may grant a buffer of another number of periods than the fragments
// asked for (here, resampling to 8000 Hz, 2047 frames: one whole period of
// 1024): the report and the card row show the periods granted, and card
// settings start from them.
TEST_F(AlsaRun, TheReportAndTheFormShowThePeriodsGranted) {
  alsa_devices("pcm.sonikit_slow {\n  type plug\n  slave {\n    pcm sonikit_null\n    rate 8000\n  }\n}\n");
  const auto term = start("output alsa\nalsadevice sonikit_slow\n", {"-v", "-NB", "2"});
  ASSERT_TRUE(term->wait_for_text("<Press Return to Continue>", 10s)) << term->screen_text();
  const auto rows = report_rows(*term);
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[3], "1 Buffer fragments of 2048 bytes (1024 samples). Aprox. 46 millisecs.");
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "ALSA device \"sonikit_slow\": periods of 1024 frames, buffer of 2047 frames."),
            rows.end());
  term->send_key(Key::Return);
  ASSERT_TRUE(term->wait_for_text("Hz", 10s));
  EXPECT_EQ(term->row_text(8).substr(33, 14), " 1x  2048 byte") << term->row_text(8);
  // Nothing changed: applying the card settings does not reopen.
  type_each(*term, {"S", "S"});
  EXPECT_EQ(term->row_text(8).substr(33, 14), " 1x  2048 byte");
  term->send_text("q");
  EXPECT_EQ(term->wait_exit(), 0);
}

// A rate of 0 in card settings is not 1 Hz: ALSA is asked for the rate an
// OSS device opens with, the row shows it and the sound is played at it.
TEST_F(AlsaRun, ARateOfZeroInCardSettingsPlaysAtTheRateAnOssDeviceOpensWith) {
  const auto term = start("output alsa\nalsadevice sonikit_file\n");
  ASSERT_TRUE(term->wait_for_text("Hz", 10s));
  type_each(*term, {"S", Key::Del, Key::Del, Key::Del, Key::Del, Key::Del, "S"});
  // The row is drawn a field at a time: wait for its last field too.
  term->wait_until([&] { return term->row_text(8).find(" 1024 byte   64.000ms") != std::string::npos; }, 10s);
  const std::string row = term->row_text(8);
  EXPECT_EQ(row.substr(0, 18), "  8000 samples/sec") << row;
  EXPECT_NE(row.find(" 1024 byte   64.000ms"), std::string::npos) << row;
  ASSERT_TRUE(term->wait_until([&] { return read_file(written()).size() > 20 * 1024; }, 10s));
  term->send_text("q");
  ASSERT_EQ(term->wait_exit(), 0);
  const std::string data = read_file(written());
  const Expected expected(8000, 16, waveform_index("sine"), 440, amplitudes(), 512);
  const auto steps = match_steps(data, expected, {amplitudes()});
  ASSERT_GE(steps.size(), 20u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";
}

// auto: with no OSS device toneloom plays on ALSA's default device; with
// one, on the OSS device, and ALSA is not opened. The header names the
// output that plays.
TEST_F(AlsaRun, AutoPlaysOnAlsaOnlyWhenTheOssDeviceDoesNotExist) {
  alsa_devices("pcm.default {\n  type file\n  slave.pcm sonikit_null\n  file \"" + written() + "\"\n  format raw\n}\n");
  {
    const auto term = start("dacfile " + kNoDsp + "\n");
    ASSERT_TRUE(term->wait_until([&] { return read_file(written()).size() > 10 * 2048; }, 10s))
        << term->screen_text();
    EXPECT_NE(term->row_text(6).find("harmonics mixed live on ALSA sound"), std::string::npos) << term->row_text(6);
    term->send_text("q");
    ASSERT_EQ(term->wait_exit(), 0);
    const Expected expected(22050, 16, waveform_index("sine"), 440, amplitudes(), 1024);
    const auto steps = match_steps(read_file(written()), expected, {amplitudes()});
    ASSERT_GE(steps.size(), 10u);
    EXPECT_EQ(steps.back(), 0);
  }
  std::filesystem::remove(written());
  {
    const std::string log = dir_.file("requests.log");
    harness::Terminal term(emulated_command(log, {}, {bin_path("toneloom")}),
                           harness::TermOptions{.env = env(), .cwd = work()});
    ASSERT_TRUE(term.wait_for_text("Hz", 10s)) << term.screen_text();
    ASSERT_TRUE(term.wait_until([&] { return read_log(log).size() > 10; }, 10s));
    EXPECT_NE(term.row_text(6).find("harmonics mixed live on OSS sound"), std::string::npos) << term.row_text(6);
    term.send_text("q");
    ASSERT_EQ(term.wait_exit(), 0);
    const auto lines = read_log(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "open /dev/dsp O_WRONLY = FD");
    EXPECT_FALSE(std::filesystem::exists(written())) << "ALSA was opened beside the OSS device";
  }
}

}  // namespace

#endif
