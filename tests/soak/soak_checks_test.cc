// SPDX-License-Identifier: BSD-2-Clause
// The soak's checks must catch what they are there for: a fragment cut
// short or written blind, a capture that lost data, memory that grows, a
// sanitizer's report.
#include "soak_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace soak {
namespace {

// Two opens that wrote (16-bit 22050 Hz with 2048-byte fragments, then 8-bit
// 8000 Hz with 512-byte fragments) and one that did not.
const std::string kLog =
    "open /dev/dsp O_WRONLY = 3\n"
    "ioctl 3 SNDCTL_DSP_SETFMT in=16 out=16 = 0\n"
    "ioctl 3 SNDCTL_DSP_STEREO in=0 out=0 = 0\n"
    "ioctl 3 SNDCTL_DSP_SPEED in=22050 out=22050 = 0\n"
    "ioctl 3 SNDCTL_DSP_SETFRAGMENT in=0x0003000b = 0\n"
    "ioctl 3 SNDCTL_DSP_GETBLKSIZE out=2048 = 0\n"
    "ioctl 3 SNDCTL_DSP_GETOSPACE out={fragments=3,fragstotal=3,fragsize=2048,bytes=6144} = 0\n"
    "write 3 2048 = 2048\n"
    "ioctl 3 SNDCTL_DSP_GETOSPACE out={fragments=2,fragstotal=3,fragsize=2048,bytes=4096} = 0\n"
    "write 3 2048 = 2048\n"
    "ioctl 3 SNDCTL_DSP_GETOSPACE out={fragments=0,fragstotal=3,fragsize=2048,bytes=0} = 0\n"
    "close 3 = 0 underruns=0\n"
    "open /dev/dsp O_WRONLY = 3\n"
    "ioctl 3 SNDCTL_DSP_SETFMT in=8 out=8 = 0\n"
    "ioctl 3 SNDCTL_DSP_STEREO in=0 out=0 = 0\n"
    "ioctl 3 SNDCTL_DSP_SPEED in=8000 out=8000 = 0\n"
    "ioctl 3 SNDCTL_DSP_GETBLKSIZE out=512 = 0\n"
    "ioctl 3 SNDCTL_DSP_GETOSPACE out={fragments=1,fragstotal=3,fragsize=512,bytes=512} = 0\n"
    "underrun 3\n"
    "write 3 512 = 512\n"
    "close 3 = 0 underruns=1\n"
    "open /dev/dsp O_WRONLY = 3\n"
    "ioctl 3 SNDCTL_DSP_GETBLKSIZE out=1024 = 0\n"
    "close 3 = 0 underruns=0\n";

// Lowest byte first, as WAV headers store numbers: le(22050, 2) is 0x5622, written as 0x22 0x56.
// size must not exceed 4, the bytes a uint32_t has to shift out.
std::string le(uint32_t value, int size) {
  std::string out;
  for (int i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

// A WAV file whose data chunk claims `claimed` bytes and holds `present`.
std::string wav(int rate, int bits, int channels, uint32_t claimed, uint32_t present) {
  // Bytes of one sample across the channels: 16-bit mono gives 2, so 22050 Hz is 44100 bytes a
  // second.
  const int block = channels * bits / 8;
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of the data
  // chunk's header, then the data. Both sizes use claimed, so a short file disagrees only with its
  // real length.
  return "RIFF" + le(36 + claimed, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * block, 4) + le(block, 2) + le(bits, 2) + "data" + le(claimed, 4) + std::string(present, '\0');
}

// Changes the first match only, so a pattern found twice in kLog alters just the earlier line. A
// pattern that is absent records a failure naming it, and replace then throws std::out_of_range,
// so no case runs on an unaltered log.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(SoakChecks, FragmentsAndCapturesAgainstTheLog) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> wavs;
    bool whole;
  };
  const std::string first = wav(22050, 16, 1, 4096, 4096), second = wav(8000, 8, 1, 512, 512);
  // Two WAV files match three opens because the last open wrote nothing. The half-fragment case
  // shrinks its WAV to 256 bytes as well, so the capture agrees with the log and only the 512-byte
  // fragment size is broken. Likewise the capture in another format keeps its 512 bytes and
  // differs in the sample width alone.
  const std::vector<Case> cases = {
      {"whole", kLog, {first, second}, true},
      {"a write cut short", replaced(kLog, "write 3 2048 = 2048", "write 3 2048 = 1000"), {first, second}, false},
      {"a write of half a fragment", replaced(kLog, "write 3 512 = 512", "write 3 256 = 256"),
       {first, wav(8000, 8, 1, 256, 256)}, false},
      {"a write the device had no room for", replaced(kLog, "fragments=2,", "fragments=0,"), {first, second}, false},
      {"a capture that lost bytes", kLog, {wav(22050, 16, 1, 3072, 3072), second}, false},
      {"a header that claims more than the file holds", kLog, {wav(22050, 16, 1, 4096, 2048), second}, false},
      {"a capture file missing", kLog, {first}, false},
      {"a capture in another format", kLog, {first, wav(8000, 16, 1, 512, 512)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<WavFile> wavs;
    for (size_t i = 0; i < c.wavs.size(); ++i) {
      const std::string path = dir.file("capture." + std::to_string(i + 1) + ".wav");
      write_file(path, c.wavs[i]);
      wavs.push_back(read_wav_file(path));
    }
    const FragmentReport report = check_fragments(c.log, wavs);
    // The message is built only on a failure, which may be a fault that went unnoticed; front() on
    // the empty list would then be undefined.
    EXPECT_EQ(report.faults.empty(), c.whole) << (report.faults.empty() ? "" : report.faults.front());
  }
  // The totals come from the log, so they hold with no capture at all: 2048 + 2048 + 512 = 4608
  // bytes in three writes. The open without writes still counts among the opens.
  const FragmentReport report = check_fragments(kLog, {});
  ASSERT_EQ(report.opens.size(), 3u);
  EXPECT_EQ(report.fragments, 3);
  EXPECT_EQ(report.bytes, 4608);
  EXPECT_EQ(report.underruns, 1);
}

TEST(SoakChecks, CaptureFilesAreFoundInTheOrderTheEmulatorNumbersThem) {
  TempDir dir;
  // Number 4 is left out on purpose: the search must stop at the gap and not pick up
  // capture.5.wav.
  for (const char* name : {"capture.wav", "capture.2.wav", "capture.3.wav", "capture.5.wav"})
    write_file(dir.file(name), "");
  EXPECT_EQ(capture_files(dir.file("capture.wav")),
            (std::vector<std::string>{dir.file("capture.wav"), dir.file("capture.2.wav"),
                                      dir.file("capture.3.wav")}));
}

TEST(SoakChecks, MemoryIsFlatWhenTheLastThirdStaysWithinTheFirstThirdsPeak) {
  struct Case {
    const char* name;
    std::vector<long> rss;  // one sample a second
    bool flat;
  };
  // Six samples span 0 to 5 s, so the first third holds the first two and the last third the last
  // two. With a slack of 100, a first peak of 1000 allows 1100 but not 1101, while the early peak
  // of 1900 allows 2000.
  const std::vector<Case> cases = {
      {"steady", {1000, 1010, 1005, 1008, 1010, 1009}, true},
      {"an early peak", {1000, 1900, 1100, 1100, 1100, 1100}, true},
      {"growth within the slack", {1000, 1000, 1050, 1080, 1100, 1100}, true},
      {"growth past the slack", {1000, 1000, 1050, 1080, 1100, 1101}, false},
      {"a late jump", {1000, 1000, 1000, 1000, 1000, 5000}, false},
      {"too few samples", {1000, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MemorySample> samples;
    for (size_t i = 0; i < c.rss.size(); ++i) samples.push_back({static_cast<double>(i), c.rss[i], c.rss[i]});
    EXPECT_EQ(memory_fault(samples, 100).empty(), c.flat) << memory_fault(samples, 100);
  }
}

TEST(SoakChecks, SanitizerReportsAreFoundInFilesAndOnTheTerminal) {
  TempDir dir;
  EXPECT_TRUE(sanitizer_reports(dir.file("asan")).empty());
  write_file(dir.file("asan.4242"), "==4242==ERROR: AddressSanitizer: heap-use-after-free\n");
  // A file under another prefix, which the search for "asan" must leave out.
  write_file(dir.file("ubsan.txt"), "");
  EXPECT_EQ(sanitizer_reports(dir.file("asan")), std::vector<std::string>{dir.file("asan.4242")});

  const std::string screen =
      "Wave        sine        440 Hz  amplitude  1.0000\n"
      "==77==ERROR: LeakSanitizer: detected memory leaks\n"
      "mixer.cc:40:7: runtime error: signed integer overflow\n";
  // The tone line is ordinary program output; the other two lines must each count, though only one
  // carries the ==PID== mark.
  EXPECT_EQ(sanitizer_lines(screen).size(), 2u);
}

}  // namespace
}  // namespace soak
