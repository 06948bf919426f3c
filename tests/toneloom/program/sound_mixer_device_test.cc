// SPDX-License-Identifier: BSD-2-Clause
// playsamples on the emulated device, through mixer_driver: how many
// fragments it writes, what it answers, and what the device received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated.h"
#include "sound_capture.h"

namespace {

// Runs a small driver program against an emulated sound device and checks the mixer from three
// sides: the text the driver prints, the requests the device logged, and the samples it captured.
// Each test passes drive() a list of driver calls such as "frags:3" or "play", then compares the
// printed results, the log cut down by mixer_lines(), or the captured WAV with independently built
// expectations. Runs within one test share a directory, so the capture must be read before the
// next run starts.
class MixerOnDevice : public ::testing::Test {
 protected:
  // Runs mixer_driver at 8000 samples/s with 64-byte fragments (32 frames
  // of 16 bits) and a device of four fragments.
  EmulatedRun drive(const std::vector<std::string>& emulator, const std::vector<std::string>& calls,
                    const std::string& bits = "16", const std::string& levels = "10000,6000,3000") {
    std::vector<std::string> command = {bin_path("mixer_driver"), "8000", bits, "440", "0", levels, "4", "200"};
    command.insert(command.end(), calls.begin(), calls.end());
    std::vector<std::string> options = {"--wav", dir_.file("capture.wav")};
    options.insert(options.end(), emulator.begin(), emulator.end());
    RunOptions run;
    run.cwd = dir_.path();
    EmulatedRun result = run_emulated(dir_.file("requests.log"), options, command, run);
    // This is a non-fatal check, so a failed run still returns its output and log for the caller
    // to compare.
    EXPECT_EQ(result.result.status, 0) << result.result.err;
    return result;
  }
  // The log from the first mixer call on (the open and set-up dropped).
  static std::vector<std::string> mixer_lines(const EmulatedRun& run) {
    std::vector<std::string> lines;
    bool started = false;
    for (const auto& line : run.log) {
      // Once set, the flag stays set, so later lines such as "exit FD" are kept too.
      started = started || line.find("GETOSPACE") != std::string::npos || line.rfind("write", 0) == 0;
      if (started) lines.push_back(line);
    }
    return lines;
  }
  TempDir dir_;
};

// In these lines bytes is fragments times the 64-byte size, here 4 * 64 = 256.
const std::string kFree4 = "ioctl FD SNDCTL_DSP_GETOSPACE out={fragments=4,fragstotal=4,fragsize=64,bytes=256} = 0";
const std::string kFree1 = "ioctl FD SNDCTL_DSP_GETOSPACE out={fragments=1,fragstotal=4,fragsize=64,bytes=64} = 0";
const std::string kFree0 = "ioctl FD SNDCTL_DSP_GETOSPACE out={fragments=0,fragstotal=4,fragsize=64,bytes=0} = 0";
const std::string kWrite = "write FD 64 = 64";

TEST_F(MixerOnDevice, WritesWhatTheDeviceTakesAtMostNfragbufsPerCall) {
  // Nothing drains: 3 of 4 fragments, then the last free one, then none.
  const auto run = drive({"--clock", "stalled"}, {"frags:0", "play", "frags:3", "play", "play", "play"});
  // Four plays give four lines, as "frags" prints nothing. A play that writes nothing still
  // answers 0.
  EXPECT_EQ(run.result.out, "play=0 errno=0\nplay=0 errno=0\nplay=0 errno=0\nplay=0 errno=0\n");
  const std::vector<std::string> expected = {
      kFree4,
      kWrite,
      "ioctl FD SNDCTL_DSP_GETOSPACE out={fragments=3,fragstotal=4,fragsize=64,bytes=192} = 0",
      kWrite,
      "ioctl FD SNDCTL_DSP_GETOSPACE out={fragments=2,fragstotal=4,fragsize=64,bytes=128} = 0",
      kWrite,
      kFree1,
      kWrite,
      kFree0,  // one free fragment: one write, then 0 from the second query
      kFree0,  // full: no write
      "exit FD"};
  // The whole list is compared, so an extra query fails the test. The play after "frags:0" must
  // leave no line at all, not even a query.
  EXPECT_EQ(mixer_lines(run), expected);
}

TEST_F(MixerOnDevice, FailingQueryOrWriteEndsTheCallWithItsErrorNumber) {
  struct Case {
    std::string fail;
    std::vector<std::string> lines;
  } cases[] = {
      {"SNDCTL_DSP_GETOSPACE=EIO@2", {kFree4, kWrite, "ioctl FD SNDCTL_DSP_GETOSPACE = -1 EIO injected", "exit FD"}},
      {"write=EIO@2", {kFree4, kWrite, kFree4, "write FD 64 = -1 EIO injected", "exit FD"}},
  };
  // "@2" fails the second such request, so one fragment has already gone out when the call returns
  // -1. The log must then go straight to the exit, with no retry.
  for (const auto& c : cases) {
    const auto run = drive({"--fail", c.fail}, {"frags:3", "play"});
    EXPECT_EQ(run.result.out, "play=-1 errno=5\n") << c.fail;
    EXPECT_EQ(mixer_lines(run), c.lines) << c.fail;
  }
}

TEST_F(MixerOnDevice, PhasesCarryOnBetweenCallsAndRestartOnResyncAndNewFragmentSize) {
  // With one fragment per play, each play adds one block to the capture. Doubling the size to 128
  // bytes makes 64 frames of 16 bits.
  const auto run = drive({}, {"frags:1", "resync", "play", "play", "resync", "play", "size:128", "play", "play"});
  EXPECT_EQ(run.result.out,
            "resync=0 errno=0\nplay=0 errno=0\nplay=0 errno=0\nresync=0 errno=0\nplay=0 errno=0\n"
            "play=0 errno=0\nplay=0 errno=0\n");
  const Expected small(8000, 16, 0, 440, {10000, 6000, 3000}, 32);
  const Expected large(8000, 16, 0, 440, {10000, 6000, 3000}, 64);
  // At 440 Hz, 32 frames span 440 * 32 / 8000 = 1.76 cycles, so fragment 1 starts mid-cycle and a
  // missed restart would show.
  const std::string expected =
      small.fragment(0) + small.fragment(1) + small.fragment(0) + large.fragment(0) + large.fragment(1);
  const Wav wav = read_wav(dir_.file("capture.wav"));
  EXPECT_EQ(wav.data.size(), expected.size());
  EXPECT_TRUE(wav.data == expected);
}

TEST_F(MixerOnDevice, EightBitStereoAndSilentFragmentsCarryTheMonoMix) {
  struct Case {
    std::string bits;
    std::vector<std::string> emulator;
    std::string levels;
    int per_frame;
  } cases[] = {
      {"8", {}, "10000,6000,3000", 1},
      {"16", {"--channels", "stereo"}, "10000,6000,3000", 2},
      {"16", {}, "0,0,0", 1},
      {"8", {}, "0,0,0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits + " bit, levels " + c.levels);
    const auto run = drive(c.emulator, {"frags:2", "play", "play"}, c.bits, c.levels);
    const Wav wav = read_wav(dir_.file("capture.wav"));
    std::vector<int> levels;
    // stoi stops at the comma: "10000,6000,3000" is read at offsets 0, 6 and 11, then the offset
    // becomes the length and ends the loop.
    for (size_t at = 0; at < c.levels.size();) {
      levels.push_back(std::stoi(c.levels.substr(at)));
      at = c.levels.find(',', at);
      at = at == std::string::npos ? c.levels.size() : at + 1;
    }
    // The fragment size asked for is 32 frames whatever the format.
    const Expected expected(8000, std::stoi(c.bits), 0, 440, levels, 32, c.per_frame);
    std::string all;
    // Two plays of two fragments make four, with phases running on across the calls.
    for (int k = 0; k < 4; ++k) all += expected.fragment(k);
    EXPECT_EQ(wav.channels, c.per_frame);
    EXPECT_TRUE(wav.data == all) << wav.data.size() << " bytes captured";
    // Without this, a later run that captured nothing could be checked against this case's file.
    std::remove(dir_.file("capture.wav").c_str());
  }
}

}  // namespace
