// SPDX-License-Identifier: BSD-2-Clause
// The DSP device layer on the emulated device, through dsp_probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "emulated.h"

namespace {

// Runs device-layer calls in a separate dsp_probe process on an emulated /dev/dsp and checks both
// ends of them: the results the probe prints and the requests the emulator logs. A test hands
// probe() a list of calls and, where a case needs it, emulator options that limit formats or rates
// or make a request fail. The calls of one run share one process, so the open comes first, and the
// rate, format and mode it was granted feed the later fragment requests. The log shows the order
// of requests and the closing of the device, which printed results alone would not.
class DspDevice : public ::testing::Test {
 protected:
  // The arguments in calls follow the device path on the probe's command line and run in that
  // order; the ones in emulator configure the device instead.
  EmulatedRun probe(const std::vector<std::string>& calls, const std::vector<std::string>& emulator = {}) {
    std::vector<std::string> command = {bin_path("dsp_probe"), "/dev/dsp"};
    command.insert(command.end(), calls.begin(), calls.end());
    RunOptions options;
    options.cwd = dir_.path();
    return run_emulated(dir_.file("requests.log"), emulator, command, options);
  }
  // Runs within one test use the same log path here, and some tests compare the log whole, so each
  // run has to start with an empty log.
  TempDir dir_;
};

// An empty log means that the call must fail before it even tries to open the device.
struct OpenCase {
  const char* note;
  std::vector<std::string> calls;
  std::vector<std::string> emulator;
  std::string out;
  std::vector<std::string> log;
};

// The order matters as much as the values: format, then mode, then rate. Comparing the whole log
// also catches an extra or a missing request.
TEST_F(DspDevice, DACopenSetsFormatModeAndRateInOrder) {
  const std::string getfmts = "ioctl FD SNDCTL_DSP_GETFMTS out=0x00000018 = 0";
  const std::string fmt16 = "ioctl FD SNDCTL_DSP_SETFMT in=16 out=16 = 0";
  const std::string mono = "ioctl FD SNDCTL_DSP_STEREO in=0 out=0 = 0";
  const std::string speed = "ioctl FD SNDCTL_DSP_SPEED in=22050 out=22050 = 0";
  // Format 0 asks for the offered formats first and takes 16 bits if they are among them;
  // otherwise it sends SETFMT with 0, which leaves the format as it is and returns it. Stereo -1
  // tries stereo and then sets the mode that attempt settled on, hence two STEREO requests; "@1"
  // fails just the first, so mono follows. A log ending in "exit FD" means the device stayed open
  // until the probe ended, while "close FD" shows that a failed DACopen closed it itself and still
  // reported the errno of the refused request.
  const OpenCase cases[] = {
      {"16 bits when offered", {"open:w:0:0:22050"}, {}, "open=0 errno=0\nrate=22050 format=16 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", getfmts, fmt16, mono, speed, "exit FD"}},
      {"reading, 8 bits asked", {"open:read:8:0:8000"}, {}, "open=0 errno=0\nrate=8000 format=8 stereo=0\n",
       {"open /dev/dsp O_RDONLY = FD", "ioctl FD SNDCTL_DSP_SETFMT in=8 out=8 = 0", mono,
        "ioctl FD SNDCTL_DSP_SPEED in=8000 out=8000 = 0", "exit FD"}},
      {"without 16 bits the format in use", {"open:write:0:0:22050"}, {"--formats", "0x8"},
       "open=0 errno=0\nrate=22050 format=8 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", "ioctl FD SNDCTL_DSP_GETFMTS out=0x00000008 = 0",
        "ioctl FD SNDCTL_DSP_SETFMT in=0 out=8 = 0", mono, speed, "exit FD"}},
      {"granted rate written back", {"open:w:16:0:22050"}, {"--rates", "8000,44100"},
       "open=0 errno=0\nrate=8000 format=16 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", fmt16, mono, "ioctl FD SNDCTL_DSP_SPEED in=22050 out=8000 = 0", "exit FD"}},
      {"stereo when possible", {"open:w:16:-1:22050"}, {}, "open=0 errno=0\nrate=22050 format=16 stereo=1\n",
       {"open /dev/dsp O_WRONLY = FD", fmt16, "ioctl FD SNDCTL_DSP_STEREO in=1 out=1 = 0",
        "ioctl FD SNDCTL_DSP_STEREO in=1 out=1 = 0", speed, "exit FD"}},
      {"stereo attempt refused", {"open:w:16:-1:22050"}, {"--fail", "SNDCTL_DSP_STEREO=EINVAL@1"},
       "open=0 errno=0\nrate=22050 format=16 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", fmt16, "ioctl FD SNDCTL_DSP_STEREO in=1 = -1 EINVAL injected", mono, speed,
        "exit FD"}},
      {"bad mode", {"open:x:0:0:8000"}, {}, "open=-1 errno=EINVAL\nrate=8000 format=0 stereo=0\n", {}},
      {"empty mode", {"open::0:0:8000"}, {}, "open=-1 errno=EINVAL\nrate=8000 format=0 stereo=0\n", {}},
      {"open fails", {"open:w:0:0:8000"}, {"--no-dsp"}, "open=-1 errno=ENOENT\nrate=8000 format=0 stereo=0\n",
       {"open /dev/dsp O_WRONLY = -1 ENOENT"}},
      {"format refused: closed again", {"open:w:16:0:22050"}, {"--fail", "SNDCTL_DSP_SETFMT=EIO"},
       "open=-1 errno=EIO\nrate=22050 format=16 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", "ioctl FD SNDCTL_DSP_SETFMT in=16 = -1 EIO injected", "close FD = 0"}},
      {"mode refused", {"open:w:16:0:22050"}, {"--fail", "SNDCTL_DSP_STEREO=EBUSY"},
       "open=-1 errno=EBUSY\nrate=22050 format=16 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", fmt16, "ioctl FD SNDCTL_DSP_STEREO in=0 = -1 EBUSY injected", "close FD = 0"}},
      {"rate refused", {"open:w:16:0:22050"}, {"--fail", "SNDCTL_DSP_SPEED=ENODEV"},
       "open=-1 errno=ENODEV\nrate=22050 format=16 stereo=0\n",
       {"open /dev/dsp O_WRONLY = FD", fmt16, mono, "ioctl FD SNDCTL_DSP_SPEED in=22050 = -1 ENODEV injected",
        "close FD = 0"}},
  };
  for (const auto& c : cases) {
    const EmulatedRun r = probe(c.calls, c.emulator);
    // The status is 0 even when the open fails, because the probe reports a failed call in its
    // output and goes on.
    EXPECT_EQ(r.result.status, 0) << c.note << r.result.err;
    EXPECT_EQ(r.result.out, c.out) << c.note;
    EXPECT_EQ(r.log, c.log) << c.note;
  }
}

struct CallCase {
  const char* note;
  std::vector<std::string> calls;
  std::vector<std::string> emulator;
  std::string last_line;  // what the last call printed
};

TEST_F(DspDevice, FragmentsAndBufferQueries) {
  const std::string open16 = "open:w:16:0:22050";
  // The size is the largest power of two below rate / persec, in frames, times the bytes per
  // frame. At 22050 and 15 a second that is 1470, so 1024 frames of 2 bytes give 2048; at 44100 in
  // 16-bit stereo it is 2940, so 2048 frames of 4 bytes give 8192. With the clock stalled nothing
  // is played, so three writes of 2048 fill all three fragments.
  const CallCase cases[] = {
      {"fragment size granted", {open16, "frag:3:15"}, {}, "frag=2048 errno=0"},
      {"16-bit stereo", {"open:w:16:1:44100", "frag:3:15"}, {}, "frag=8192 errno=0"},
      {"no fragments", {open16, "frag:0:15"}, {}, "frag=-1 errno=EINVAL"},
      {"negative count", {open16, "frag:-2:15"}, {}, "frag=-1 errno=EINVAL"},
      {"no fragments per second", {open16, "frag:3:0"}, {}, "frag=-1 errno=EINVAL"},
      {"request refused", {open16, "frag:3:15"}, {"--fail", "SNDCTL_DSP_SETFRAGMENT=EIO"}, "frag=-1 errno=EIO"},
      {"size unknown", {open16, "frag:3:15"}, {"--fail", "SNDCTL_DSP_GETBLKSIZE=EBUSY"}, "frag=-1 errno=EBUSY"},
      {"all fragments free", {open16, "frag:3:15", "free"}, {}, "free=3 errno=0"},
      {"device full", {open16, "frag:3:15", "write:2048", "write:2048", "write:2048", "free"}, {"--clock", "stalled"},
       "free=0 errno=0"},
      {"negative count after a write is a full device", {open16, "frag:3:15", "write:2048", "free"},
       {"--quirk", "negative-ospace"}, "free=0 errno=0"},
      {"space unknown", {open16, "free"}, {"--fail", "SNDCTL_DSP_GETOSPACE=EIO"}, "free=-1 errno=EIO"},
      {"16 bits offered", {open16, "is16"}, {}, "is16=16 errno=0"},
      {"16 bits not offered", {open16, "is16"}, {"--formats", "0x8"}, "is16=0 errno=0"},
      {"formats unknown", {open16, "is16"}, {"--fail", "SNDCTL_DSP_GETFMTS=EIO"}, "is16=0 errno=0"},
      {"current fragment size", {open16, "frag:4:15", "blk"}, {}, "blk=2048 errno=0"},
      {"fragment size before any request", {open16, "blk"}, {}, "blk=4096 errno=0"},
      {"fragment size unknown", {open16, "blk"}, {"--fail", "SNDCTL_DSP_GETBLKSIZE=EIO"}, "blk=-1 errno=EIO"},
      {"no input pointer", {"open:r:8:0:8000", "full"}, {"--profile", "padsp"}, "full=-1 errno=EINVAL"},
      {"nothing printed without input pointer", {"open:r:8:0:8000", "print"}, {"--profile", "padsp"},
       "print=-1 errno=EINVAL"},
  };
  for (const auto& c : cases) {
    const EmulatedRun r = probe(c.calls, c.emulator);
    const std::vector<std::string> lines = split_lines(r.result.out);
    // Stops here on empty output, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << c.note << r.result.err;
    EXPECT_EQ(lines.back(), c.last_line) << c.note;
    EXPECT_EQ(lines.size(), c.calls.size() + 1) << c.note;  // the open prints two lines
  }
}

TEST_F(DspDevice, FragmentRequestsCarryTheSelector) {
  EmulatedRun r = probe({"open:w:16:1:44100", "frag:3:15"});
  // The fragment requests are found by counting back from the final "exit FD" entry. The size is
  // unsigned, so a shorter log would make the subtraction wrap around.
  ASSERT_GE(r.log.size(), 3u);
  // The upper 16 bits hold the count, 3, and the lower 16 the size exponent: 0xd is 13, and 2^13
  // is the 8192 answered next.
  EXPECT_EQ(r.log[r.log.size() - 3], "ioctl FD SNDCTL_DSP_SETFRAGMENT in=0x0003000d = 0");
  EXPECT_EQ(r.log[r.log.size() - 2], "ioctl FD SNDCTL_DSP_GETBLKSIZE out=8192 = 0");

  // A count or a rate per second of zero is turned down before the driver is asked, so no such
  // request may reach the log.
  r = probe({"open:w:8:0:8000", "frag:0:15", "frag:3:0"});
  for (const auto& line : r.log) EXPECT_EQ(line.find("SETFRAGMENT"), std::string::npos) << line;

  // Proves that the emulator really answered a negative count. Without this, a result of 0 free
  // fragments could come from a plain 0 and would not show that getfreeobufs turns negative counts
  // into 0.
  r = probe({"open:w:16:0:22050", "frag:3:15", "write:2048", "free"}, {"--quirk", "negative-ospace"});
  bool negative_answer_seen = false;
  for (const auto& line : r.log) negative_answer_seen |= line.find("GETOSPACE out={fragments=-2,") != std::string::npos;
  EXPECT_TRUE(negative_answer_seen);
}

TEST_F(DspDevice, InputPointerAsTheDriverAnswersIt) {
  const EmulatedRun r = probe({"open:r:8:0:8000", "read:300", "full", "print"});
  // The record the driver answered, from the log: bytes, blocks, ptr.
  long member[3] = {-1, -1, -1};
  // The fields are matched as words, not digits, so that values written with a 0x prefix match
  // too; base 0 in strtol then reads either form.
  const std::regex record(R"(SNDCTL_DSP_GETIPTR out=\{bytes=(\w+),blocks=(\w+),ptr=(\w+)\})");
  std::smatch m;
  // Each match overwrites the one before, so the last answer in the log is the one compared.
  for (const auto& line : r.log)
    if (std::regex_search(line, m, record))
      for (int i = 0; i < 3; ++i) member[i] = std::strtol(m[i + 1].str().c_str(), nullptr, 0);
  // The fields start at -1, so a log without any answer fails here and not in the comparisons
  // below.
  ASSERT_GE(member[0], 0) << "no GETIPTR answer in the log";

  char shown[128];
  std::snprintf(shown, sizeof shown, "Count Info: bytes=%ld, blocks=%ld, ptr=%0lXx", member[0], member[1],
                member[2]);
  const std::vector<std::string> lines = split_lines(r.result.out);
  // Two lines for the open, one each for read and full, then the count line and the result of
  // print. The indexes below depend on this count.
  ASSERT_EQ(lines.size(), 6u) << r.result.out;
  EXPECT_EQ(lines[3], "full=" + std::to_string(member[0]) + " errno=0");
  EXPECT_EQ(lines[4], shown);
  EXPECT_EQ(lines[5], "print=0 errno=0");
}

}  // namespace
