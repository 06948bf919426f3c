// SPDX-License-Identifier: BSD-2-Clause
// End to end: the test client run through the ossemu launcher, checked by
// what it was answered, the request log and the WAV capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

namespace {

using Lines = std::vector<std::string>;

// One finished run of the client. result.out keeps the raw text and out the same text cut into
// lines: the table tests compare the whole text, others pick single answers by index.
struct Emulated {
  RunResult result;
  Lines out;  // the client's answers
  Lines log;  // the request log
};

// Runs the client's commands under the launcher with the instant clock
// (options may choose another) and a log in dir.
Emulated emulate(const TempDir& dir, const Lines& options, const Lines& commands, const RunOptions& run = {}) {
  const std::string log = dir.file("ossemu.log");
  // Some tests call this more than once with one directory, so the old log goes first and what is
  // read back belongs to this run alone.
  std::remove(log.c_str());
  // The defaults come before the test's own options, and the later value has to win: a test that
  // passes "--clock realtime" ends up with both clocks on the command line.
  Lines argv = {bin_path("ossemu"), "--clock", "instant", "--log", log};
  argv.insert(argv.end(), options.begin(), options.end());
  // Ends the launcher's options, so the client's path and commands are not taken for more of them.
  argv.push_back("--");
  argv.push_back(bin_path("ossemu_client"));
  argv.insert(argv.end(), commands.begin(), commands.end());
  Emulated e;
  e.result = run_process(argv, run);
  e.out = split_lines(e.result.out);
  // The log can be read now because run_process has already returned the exit status, so the
  // client has written its exit lines too.
  e.log = split_lines(read_file(log));
  return e;
}

// Turns lines back into one text so that a mismatch prints as a whole. A newline follows the last
// line as well, so expected strings must end in one; no lines give an empty string.
std::string joined(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Matches a complete line, not a part of one: "SNDCTL_DSP_SPEED = -1 EIO" is not found in a line
// that goes on with " injected".
bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The value of "key=N" in a line of words.
long long field(const std::string& line, const std::string& key) {
  // Takes the first place where the key is followed by "=", wherever it stands in a word, so a key
  // must not be the tail of an earlier one. In "fragstotal=8 fragsize=1024" the key "fragsize"
  // gives 1024, as atoll stops at the first character that is no digit. A missing key gives -1.
  const size_t at = line.find(key + "=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 1);
}

// Walks through the kinds of log line in one run. "@2" lets the first SNDCTL_DSP_SPEED succeed and
// fails the second. Opening the mixer makes descriptor 4 current, so "use 3" is needed before the
// close; 4 stays open and gets the exit line at the end.
TEST(Ossemu, LogHasOneLineForEveryCallInTheDocumentedFormat) {
  TempDir dir;
  const Emulated e = emulate(
      dir, {"--fail", "SNDCTL_DSP_SPEED=EIO@2"},
      {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_GETFMTS", "ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl",
       "SNDCTL_DSP_STEREO", "0", "ioctl", "SNDCTL_DSP_SPEED", "22050", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0003000b",
       "ioctl", "SNDCTL_DSP_GETBLKSIZE", "ioctl", "SNDCTL_DSP_GETOSPACE", "write", "2048", "ioctl", "SNDCTL_DSP_SPEED",
       "44100", "ioctl", "SNDCTL_DSP_GETIPTR", "read", "4", "open", "/dev/mixer", "r", "ioctl", "SOUND_MIXER_INFO",
       "ioctl", "MIXER_READ(0)", "ioctl", "MIXER_WRITE(4)", "0x3232", "ioctl", "0xc0045099", "write", "1", "use",
       "3", "close"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  // 0x0003000b asks for 3 fragments of 2^11 = 2048 bytes, hence the 6144 bytes of space. A failed
  // call shows what was passed in but no out value, and a request without a name appears as its
  // code. The dsp was opened for writing, so the read is EBADF.
  const Lines expected = {
      "open /dev/dsp O_WRONLY = 3",
      "ioctl 3 SNDCTL_DSP_GETFMTS out=0x00000018 = 0",
      "ioctl 3 SNDCTL_DSP_SETFMT in=16 out=16 = 0",
      "ioctl 3 SNDCTL_DSP_STEREO in=0 out=0 = 0",
      "ioctl 3 SNDCTL_DSP_SPEED in=22050 out=22050 = 0",
      "ioctl 3 SNDCTL_DSP_SETFRAGMENT in=0x0003000b = 0",
      "ioctl 3 SNDCTL_DSP_GETBLKSIZE out=2048 = 0",
      "ioctl 3 SNDCTL_DSP_GETOSPACE out={fragments=3,fragstotal=3,fragsize=2048,bytes=6144} = 0",
      "write 3 2048 = 2048",
      "ioctl 3 SNDCTL_DSP_SPEED in=44100 = -1 EIO injected",
      "ioctl 3 SNDCTL_DSP_GETIPTR out={bytes=0,blocks=0,ptr=0} = 0",
      "read 3 4 = -1 EBADF",
      "open /dev/mixer O_RDONLY = 4",
      "ioctl 4 SOUND_MIXER_INFO out={id=\"OSSEMU\",name=\"Emulated OSS Mixer\"} = 0",
      "ioctl 4 MIXER_READ(0) out=0x00004b4b = 0",
      "ioctl 4 MIXER_WRITE(4) in=0x00003232 out=0x00003232 = 0",
      "ioctl 4 0xc0045099 = -1 EINVAL",
      "write 4 1 = -1 EINVAL",
      "close 3 = 0 underruns=0",
      "exit 4",
  };
  // Comparing the joined text checks the order and the number of lines too, so one extra or
  // missing log line fails here.
  EXPECT_EQ(joined(e.log), joined(expected));
  // The program sees the same answers.
  EXPECT_TRUE(contains(e.out, "SNDCTL_DSP_SPEED = -1 EIO")) << e.result.out;
  // The client formats this answer from its own argument buffer, so it shows that the values
  // reached the program and not just the log.
  EXPECT_TRUE(contains(e.out, "SNDCTL_DSP_GETOSPACE = 0 out={fragments=3,fragstotal=3,fragsize=2048,bytes=6144}"));
}

// The rows cover the ways a program can reach the device through libc. creat takes no flags, so
// the log has to show the ones it stands for, O_WRONLY|O_CREAT|O_TRUNC, whatever mode the row
// gives.
TEST(Ossemu, EveryOpenVariantIsInterceptedAndOtherPathsPassThrough) {
  struct Case {
    const char* call;
    const char* path;
    const char* mode;
    const char* answer;
    const char* logged;  // "" when the call must not be logged
  } cases[] = {
      {"open", "/dev/dsp", "w", "open = 3", "open /dev/dsp O_WRONLY = 3"},
      {"open64", "/dev/dsp", "rw", "open64 = 3", "open /dev/dsp O_RDWR = 3"},
      {"openat", "/dev/mixer", "r", "openat = 3", "open /dev/mixer O_RDONLY = 3"},
      {"openat64", "/dev/dsp", "w,nonblock", "openat64 = 3", "open /dev/dsp O_WRONLY|O_NONBLOCK = 3"},
      {"__open_2", "/dev/dsp", "w", "__open_2 = 3", "open /dev/dsp O_WRONLY = 3"},
      {"__open64_2", "/dev/mixer", "r", "__open64_2 = 3", "open /dev/mixer O_RDONLY = 3"},
      {"creat", "/dev/dsp", "w", "creat = 3", "open /dev/dsp O_WRONLY|O_CREAT|O_TRUNC = 3"},
      {"open", "/dev/null", "w", "open = 3", ""},
      {"open", "/nonexistent/dsp", "w", "open = -1 ENOENT", ""},
  };
  for (const auto& c : cases) {
    // A fresh process for each row makes 3 the first free descriptor every time, which the
    // expected answers rely on.
    TempDir dir;
    // The close matters for the two rows that must not be logged: on /dev/null it closes a
    // descriptor that is not emulated, and after the failed open it acts on -1. Neither may leave
    // a line.
    const Emulated e = emulate(dir, {}, {c.call, c.path, c.mode, "close"});
    EXPECT_EQ(e.out.at(0), c.answer) << c.call << " " << c.path;
    if (*c.logged)
      EXPECT_EQ(e.log.at(0), c.logged);
    else
      EXPECT_TRUE(e.log.empty()) << joined(e.log);
  }
}

// Emulated descriptors come from the process's own table: they count up 3, 4, 5, and a closed 3 is
// handed out again by the next open.
TEST(Ossemu, EmulatedDescriptorsAreRealAndFurtherPathsAreEmulated) {
  TempDir dir;
  // The test creates neither path, so the opens can succeed only because the options name them as
  // devices.
  const std::string dsp = dir.file("dsp1"), mixer = dir.file("mixer1");
  const Emulated e = emulate(dir, {"--dsp", dsp, "--mixer", mixer},
                             {"open", "/dev/dsp", "w", "open", dsp, "w", "open", mixer, "r", "ioctl",
                              "SOUND_MIXER_READ_DEVMASK", "use", "3", "close", "open", "/dev/dsp", "w"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  EXPECT_EQ(joined(e.out), "open = 3\nopen = 4\nopen = 5\nSOUND_MIXER_READ_DEVMASK = 0 out=0x000009d1\n"
                           "close = 0\nopen = 3\n");
  EXPECT_TRUE(contains(e.log, "open " + dsp + " O_WRONLY = 4"));
}

// One table row. The grant and mixer tests open the device themselves and put "open = 3" in front
// of answers; the fault test runs commands as they stand, so there answers holds the whole output,
// opens included.
struct GrantCase {
  Lines options;
  Lines commands;
  std::string answers;
};

// A request may be met with another value, and the answer must carry the granted one. With the
// rates 8000 and 44100 a wish for 30000 gives 44100, the nearer of the two. The default profile
// turns 22000 into 22050, while padsp grants 22000 as asked.
TEST(Ossemu, GrantsFollowTheProfileAndTheOptions) {
  // SETFRAGMENT packs the count in the high 16 bits and the power of two of the size in the low
  // 16. With sizes 256-4096 and counts 4-8, 0x0002000e asks for 2 of 16384 and gets 4 of 4096;
  // 0x00200004 asks for 32 of 16 and gets 8 of 256. Under aoss the first request succeeds but
  // still leaves 2 of 16384, and a second one is refused. The negative-ospace row reports -2
  // fragments, so -2 * 1024 = -2048 bytes, once after the write and then normal space again.
  const GrantCase cases[] = {
      {{},
       {"ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl", "SNDCTL_DSP_SPEED", "22000", "ioctl", "SNDCTL_DSP_SETFRAGMENT",
        "0x0003000b", "ioctl", "SNDCTL_DSP_GETBLKSIZE", "ioctl", "SNDCTL_DSP_GETCAPS"},
       "SNDCTL_DSP_SETFMT = 0 out=16\nSNDCTL_DSP_SPEED = 0 out=22050\nSNDCTL_DSP_SETFRAGMENT = 0\n"
       "SNDCTL_DSP_GETBLKSIZE = 0 out=2048\nSNDCTL_DSP_GETCAPS = 0 out=0x00001301\n"},
      {{"--profile", "padsp"},
       {"ioctl", "SNDCTL_DSP_GETBLKSIZE", "ioctl", "SNDCTL_DSP_GETFMTS", "ioctl", "SNDCTL_DSP_SPEED", "22000",
        "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0003000b", "ioctl", "SNDCTL_DSP_GETOSPACE", "ioctl",
        "SNDCTL_DSP_GETIPTR"},
       "SNDCTL_DSP_GETBLKSIZE = 0 out=1024\nSNDCTL_DSP_GETFMTS = 0 out=0x0000003b\nSNDCTL_DSP_SPEED = 0 out=22000\n"
       "SNDCTL_DSP_SETFRAGMENT = 0\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=3,fragstotal=3,fragsize=2048,bytes=6144}\n"
       "SNDCTL_DSP_GETIPTR = -1 EINVAL\n"},
      {{"--profile", "aoss"},
       {"ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl", "SNDCTL_DSP_SPEED", "22050", "ioctl", "SNDCTL_DSP_SETFRAGMENT",
        "0x0003000b", "ioctl", "SNDCTL_DSP_GETOSPACE", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x00020010", "ioctl",
        "SNDCTL_DSP_GETCAPS", "ioctl", "SNDCTL_DSP_GETFMTS"},
       "SNDCTL_DSP_SETFMT = 0 out=16\nSNDCTL_DSP_SPEED = 0 out=22050\nSNDCTL_DSP_SETFRAGMENT = 0\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=2,fragstotal=2,fragsize=16384,bytes=32768}\n"
       "SNDCTL_DSP_SETFRAGMENT = -1 EINVAL\nSNDCTL_DSP_GETCAPS = 0 out=0x00003200\n"
       "SNDCTL_DSP_GETFMTS = 0 out=0x000001ff\n"},
      {{"--profile", "padsp", "--formats", "0x10", "--rates", "8000,44100", "--channels", "mono", "--caps", "0x1"},
       {"ioctl", "SNDCTL_DSP_SETFMT", "8", "ioctl", "SNDCTL_DSP_SPEED", "30000", "ioctl", "SNDCTL_DSP_STEREO", "1",
        "ioctl", "SNDCTL_DSP_GETCAPS"},
       "SNDCTL_DSP_SETFMT = 0 out=16\nSNDCTL_DSP_SPEED = 0 out=44100\nSNDCTL_DSP_STEREO = 0 out=0\n"
       "SNDCTL_DSP_GETCAPS = 0 out=0x00000001\n"},
      {{"--blksize", "512", "--fragments", "6", "--frag-size", "256-4096", "--frag-count", "4-8"},
       {"ioctl", "SNDCTL_DSP_GETOSPACE", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0002000e", "ioctl",
        "SNDCTL_DSP_GETOSPACE", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x00200004", "ioctl", "SNDCTL_DSP_GETOSPACE"},
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=6,fragstotal=6,fragsize=512,bytes=3072}\n"
       "SNDCTL_DSP_SETFRAGMENT = 0\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=4,fragstotal=4,fragsize=4096,bytes=16384}\n"
       "SNDCTL_DSP_SETFRAGMENT = 0\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=8,fragstotal=8,fragsize=256,bytes=2048}\n"},
      {{"--frag-fixed", "3x1024"},
       {"ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0010000c", "ioctl", "SNDCTL_DSP_GETOSPACE"},
       "SNDCTL_DSP_SETFRAGMENT = 0\nSNDCTL_DSP_GETOSPACE = 0 out={fragments=3,fragstotal=3,fragsize=1024,bytes=3072}\n"},
      {{},
       {"write", "10", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0003000b"},
       "write = 10\nSNDCTL_DSP_SETFRAGMENT = -1 EINVAL\n"},
      {{"--setfragment-after-write", "allow"},
       {"write", "10", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0003000b"},
       "write = 10\nSNDCTL_DSP_SETFRAGMENT = 0\n"},
      // Absurd answers: the program is told them, the device keeps its own.
      {{"--grant", "SNDCTL_DSP_SPEED=0@2", "--grant", "SNDCTL_DSP_SPEED=1000000000@3+"},
       {"ioctl", "SNDCTL_DSP_SPEED", "22050", "ioctl", "SNDCTL_DSP_SPEED", "44100", "ioctl", "SOUND_PCM_READ_RATE",
        "ioctl", "SNDCTL_DSP_SPEED", "8000", "ioctl", "SNDCTL_DSP_SPEED", "1"},
       "SNDCTL_DSP_SPEED = 0 out=22050\nSNDCTL_DSP_SPEED = 0 out=0\nSOUND_PCM_READ_RATE = 0 out=44100\n"
       "SNDCTL_DSP_SPEED = 0 out=1000000000\nSNDCTL_DSP_SPEED = 0 out=1000000000\n"},
      {{"--grant", "SNDCTL_DSP_GETBLKSIZE=0", "--grant", "SNDCTL_DSP_STEREO=-1"},
       {"ioctl", "SNDCTL_DSP_STEREO", "0", "ioctl", "SNDCTL_DSP_GETBLKSIZE", "ioctl", "SNDCTL_DSP_GETOSPACE"},
       "SNDCTL_DSP_STEREO = 0 out=-1\nSNDCTL_DSP_GETBLKSIZE = 0 out=0\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=16,fragstotal=16,fragsize=4096,bytes=65536}\n"},
      // A fixed layout of 15 bytes is not a whole number of 16-bit frames.
      {{"--frag-fixed", "2x15"},
       {"ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0003000b", "ioctl",
        "SNDCTL_DSP_GETBLKSIZE", "ioctl", "SNDCTL_DSP_GETOSPACE", "write", "15", "write", "15"},
       "SNDCTL_DSP_SETFMT = 0 out=16\nSNDCTL_DSP_SETFRAGMENT = 0\nSNDCTL_DSP_GETBLKSIZE = 0 out=15\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=2,fragstotal=2,fragsize=15,bytes=30}\nwrite = 15\nwrite = 15\n"},
      {{"--profile", "padsp", "--quirk", "negative-ospace"},
       {"ioctl", "SNDCTL_DSP_GETOSPACE", "write", "1024", "ioctl", "SNDCTL_DSP_GETOSPACE", "ioctl",
        "SNDCTL_DSP_GETOSPACE"},
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=12,fragstotal=12,fragsize=1024,bytes=12288}\nwrite = 1024\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=-2,fragstotal=12,fragsize=1024,bytes=-2048}\n"
       "SNDCTL_DSP_GETOSPACE = 0 out={fragments=12,fragstotal=12,fragsize=1024,bytes=12288}\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The rows hold what follows the open, so each starts on a newly opened device with nothing
    // written, which matters for the SETFRAGMENT rows.
    Lines commands = {"open", "/dev/dsp", "w"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    const Emulated e = emulate(dir, c.options, commands);
    EXPECT_EQ(e.result.status, 0) << e.result.err;
    EXPECT_EQ(e.result.out, "open = 3\n" + c.answers) << joined(c.options);
  }
}

// A level holds left in the low byte and right in the next, so 0x6464 is 100 on both sides.
// Reading a channel outside the device mask is EINVAL: padsp's 0x1010 has bits 4 and 12 but not 0,
// and the mask 0x3 in the second row has bit 0 but neither 4 nor 12. A level of 255 comes back as
// 0xffff, not cut to 100.
TEST(Ossemu, MixerAnswersFromTheProfileAndTheOptions) {
  const GrantCase cases[] = {
      {{"--profile", "padsp"},
       {},
       "SOUND_MIXER_INFO = 0 out={id=\"PULSEAUDIO\",name=\"PulseAudio Virtual OSS\"}\n"
       "SOUND_MIXER_READ_DEVMASK = 0 out=0x00001010\nSOUND_MIXER_READ_RECMASK = 0 out=0x00001000\n"
       "SOUND_MIXER_READ_RECSRC = 0 out=0x00001000\nSOUND_MIXER_READ_STEREODEVS = 0 out=0x00000000\n"
       "SOUND_MIXER_READ_CAPS = 0 out=0x00000000\nMIXER_READ(4) = 0 out=0x00006464\n"
       "MIXER_READ(12) = 0 out=0x00006464\nMIXER_READ(0) = -1 EINVAL\n"},
      {{"--mixer-id", "Card", "--mixer-name", "Test \"card\"", "--devmask", "0x3", "--recmask", "0x2", "--recsrc",
        "0x2", "--stereodevs", "0x1", "--mixer-caps", "0", "--level", "1=10/20", "--level", "0=255"},
       {},
       "SOUND_MIXER_INFO = 0 out={id=\"Card\",name=\"Test \\\"card\\\"\"}\n"
       "SOUND_MIXER_READ_DEVMASK = 0 out=0x00000003\nSOUND_MIXER_READ_RECMASK = 0 out=0x00000002\n"
       "SOUND_MIXER_READ_RECSRC = 0 out=0x00000002\nSOUND_MIXER_READ_STEREODEVS = 0 out=0x00000001\n"
       "SOUND_MIXER_READ_CAPS = 0 out=0x00000000\nMIXER_READ(4) = -1 EINVAL\nMIXER_READ(12) = -1 EINVAL\n"
       "MIXER_READ(0) = 0 out=0x0000ffff\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Lines commands = {"open", "/dev/mixer", "r"};
    // Each row is asked this same list, and its answers follow this order; a request added here
    // needs a line in both rows.
    for (const char* r : {"SOUND_MIXER_INFO", "SOUND_MIXER_READ_DEVMASK", "SOUND_MIXER_READ_RECMASK",
                          "SOUND_MIXER_READ_RECSRC", "SOUND_MIXER_READ_STEREODEVS", "SOUND_MIXER_READ_CAPS",
                          "MIXER_READ(4)", "MIXER_READ(12)", "MIXER_READ(0)"}) {
      commands.push_back("ioctl");
      commands.push_back(r);
    }
    const Emulated e = emulate(dir, c.options, commands);
    EXPECT_EQ(e.result.out, "open = 3\n" + c.answers) << joined(c.options);
  }
}

// "@2" fails the second matching call only, "@2+" the second and those after it, and no suffix
// means each one. The error may be a name or a number, as in 5 for EIO. The call after the fault
// shows what the device kept: the rate is still 8000 after a failed SPEED, and the open after a
// failed one gets 4, so the failure used up no descriptor.
TEST(Ossemu, FaultsFailTheChosenCallsWithoutChangingTheDevice) {
  const GrantCase cases[] = {
      {{"--fail", "open=EBUSY"}, {"open", "/dev/dsp", "w"}, "open = -1 EBUSY\n"},
      {{"--fail", "open:/dev/mixer=ENODEV"},
       {"open", "/dev/dsp", "w", "open", "/dev/mixer", "r"},
       "open = 3\nopen = -1 ENODEV\n"},
      {{"--fail", "open=EBUSY@2"},
       {"open", "/dev/dsp", "w", "open", "/dev/dsp", "w", "open", "/dev/dsp", "w"},
       "open = 3\nopen = -1 EBUSY\nopen = 4\n"},
      {{"--no-dsp"}, {"open", "/dev/dsp", "w", "open", "/dev/mixer", "r"}, "open = -1 ENOENT\nopen = 3\n"},
      {{"--no-mixer"}, {"open", "/dev/mixer", "r"}, "open = -1 ENOENT\n"},
      {{"--fail", "write=EIO@2"},
       {"open", "/dev/dsp", "w", "write", "10", "write", "10", "write", "10"},
       "open = 3\nwrite = 10\nwrite = -1 EIO\nwrite = 10\n"},
      {{"--fail", "write=EIO@2+"},
       {"open", "/dev/dsp", "w", "write", "10", "write", "10", "write", "10"},
       "open = 3\nwrite = 10\nwrite = -1 EIO\nwrite = -1 EIO\n"},
      {{"--fail", "ioctl=EINVAL@2"},
       {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_GETCAPS", "ioctl", "SNDCTL_DSP_GETCAPS", "ioctl",
        "SNDCTL_DSP_GETBLKSIZE"},
       "open = 3\nSNDCTL_DSP_GETCAPS = 0 out=0x00001301\nSNDCTL_DSP_GETCAPS = -1 EINVAL\n"
       "SNDCTL_DSP_GETBLKSIZE = 0 out=4096\n"},
      {{"--fail", "SNDCTL_DSP_SPEED=ENODEV"},
       {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SPEED", "22050", "ioctl", "SOUND_PCM_READ_RATE"},
       "open = 3\nSNDCTL_DSP_SPEED = -1 ENODEV\nSOUND_PCM_READ_RATE = 0 out=8000\n"},
      {{"--fail", "MIXER_READ(0)=EIO"},
       {"open", "/dev/mixer", "r", "ioctl", "MIXER_READ(0)", "ioctl", "MIXER_READ(4)"},
       "open = 3\nMIXER_READ(0) = -1 EIO\nMIXER_READ(4) = 0 out=0x00004b4b\n"},
      {{"--fail", "close=EIO"},
       {"open", "/dev/dsp", "w", "close", "open", "/dev/dsp", "w"},
       "open = 3\nclose = -1 EIO\nopen = 3\n"},  // the failed close still freed 3
      {{"--fail", "read=EAGAIN"}, {"open", "/dev/dsp", "r", "read", "4"}, "open = 3\nread = -1 EAGAIN\n"},
      {{"--fail", "write=5@1"},
       {"open", "/dev/dsp", "w", "write", "10", "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0003000b"},
       "open = 3\nwrite = -1 EIO\nSNDCTL_DSP_SETFRAGMENT = 0\n"},  // a failed write is no first write
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Emulated e = emulate(dir, c.options, c.commands);
    EXPECT_EQ(e.result.status, 0) << e.result.err;
    // The program sees a plain error with no hint that it was injected; only the log makes that
    // difference.
    EXPECT_EQ(e.result.out, c.answers) << joined(c.options);
  }
}

TEST(Ossemu, InjectedAndRealFailuresAreLoggedApart) {
  TempDir dir;
  // The missing mixer fails as a real device would, so its ENOENT carries no "injected" mark,
  // unlike the two failures from --fail.
  const Emulated e = emulate(dir, {"--no-mixer", "--fail", "open:/dev/dsp=EBUSY@1", "--fail", "close=EIO"},
                             {"open", "/dev/dsp", "w", "open", "/dev/mixer", "r", "open", "/dev/dsp", "w", "close"});
  // The failed close still reports its underruns and frees the descriptor, so no exit line follows
  // it.
  EXPECT_EQ(joined(e.log),
            "open /dev/dsp O_WRONLY = -1 EBUSY injected\nopen /dev/mixer O_RDONLY = -1 ENOENT\n"
            "open /dev/dsp O_WRONLY = 3\nclose 3 = -1 EIO injected underruns=0\n");
}

TEST(Ossemu, GrantedAnswersAreLoggedAsTheProgramSawThem) {
  TempDir dir;
  // Both rules match the second call, and the failure has to win over the grant.
  const Emulated e = emulate(dir, {"--grant", "SNDCTL_DSP_SPEED=0", "--fail", "SNDCTL_DSP_SPEED=EIO@2"},
                             {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SPEED", "22050", "ioctl",
                              "SNDCTL_DSP_SPEED", "22050"});
  // The four lines are the open, the two requests and the exit line of the descriptor left open.
  // The count is asserted first because the checks below index into the log.
  ASSERT_EQ(e.log.size(), 4u) << joined(e.log);
  EXPECT_EQ(e.log[1], "ioctl 3 SNDCTL_DSP_SPEED in=22050 out=0 = 0");
  EXPECT_EQ(e.log[2], "ioctl 3 SNDCTL_DSP_SPEED in=22050 = -1 EIO injected");  // a failure answers nothing
}

// Reads four bytes as a little-endian number, starting with the highest byte: b8 0b 00 00 becomes
// 0x0bb8 = 3000. The string must reach at least to at + 4, since the index is not checked.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Without the cast a byte from 0x80 up could be negative as a char and would set all the higher
  // bits of v.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Repeats the formula of the client's write command, so the two must change together. Because 251
// does not divide the usual block sizes, lost or repeated blocks show up: byte 1024 is 20, not 0.
// The start position counts over everything the client wrote, not within one file.
std::string pattern(size_t from, size_t count) {
  std::string bytes;
  for (size_t k = from; k < from + count; ++k) bytes += static_cast<char>(k % 251);
  return bytes;
}

// What sox makes of a WAV file: "rate bits channels samples".
std::string sox_info(const std::string& path) {
  std::string info;
  for (const char* what : {"-r", "-b", "-c", "-s"}) {
    // Each of these options prints a single value, so sox runs four times. The sample count is per
    // channel.
    const RunResult r = run_process({"/usr/bin/sox", "--i", what, path});
    EXPECT_EQ(r.status, 0) << r.err;
    // at() throws when sox printed nothing, which ends the test instead of comparing a half-filled
    // text.
    info += (info.empty() ? "" : " ") + split_lines(r.out).at(0);
  }
  return info;
}

TEST(Ossemu, WavCaptureHoldsExactlyWhatWasPlayed) {
  TempDir dir;
  const std::string wav = dir.file("capture.wav");
  const Emulated e = emulate(dir, {"--wav", wav},
                             {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl",
                              "SNDCTL_DSP_STEREO", "1", "ioctl", "SNDCTL_DSP_SPEED", "44100", "write", "1000", "write",
                              "2000", "close"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  const std::string content = read_file(wav);
  // 44 bytes of header and then the 1000 + 2000 bytes of the two writes. This is an ASSERT because
  // the checks below read at fixed offsets.
  ASSERT_EQ(content.size(), 44u + 3000u);
  // The size of the data chunk is the last field of the 44-byte header, at offset 40.
  EXPECT_EQ(le32(content, 40), 3000u);
  EXPECT_EQ(content.substr(44), pattern(0, 3000));
  // 3000 bytes at 2 channels of 2 bytes are 750 samples per channel.
  EXPECT_EQ(sox_info(wav), "44100 16 2 750");
}

TEST(Ossemu, WavOfATonePlayedThroughTheLauncherReadsBackInSox) {
  TempDir dir;
  const std::string wav = dir.file("tone.wav");
  const Emulated e = emulate(dir, {"--wav", wav},
                             {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl",
                              "SNDCTL_DSP_SPEED", "22050", "tone", "441", "500", "close"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  // Half a second at 22050 Hz is 11025 frames of 2 bytes, so 22050 bytes. Index 3 skips the
  // answers to the open and the two requests.
  EXPECT_EQ(e.out.at(3), "tone = 22050");
  EXPECT_EQ(sox_info(wav), "22050 16 1 11025");
  // A 441 Hz sine crosses zero upwards 220 times in half a second.
  const std::string content = read_file(wav);
  int crossings = 0;
  // Joins the low and high byte of mono sample i after the 44-byte header. The cast to int16_t
  // brings back the sign, without which no sample would be below zero.
  auto sample = [&](size_t i) {
    return static_cast<int16_t>(static_cast<unsigned char>(content[44 + 2 * i]) |
                                static_cast<unsigned char>(content[45 + 2 * i]) << 8);
  };
  // Counts steps from below zero to zero or above. The tone starts at zero with nothing before it,
  // so that start is not counted: of 220.5 periods, 220 crossings remain.
  for (size_t i = 1; i < 11025; ++i) crossings += sample(i - 1) < 0 && sample(i) >= 0;
  EXPECT_NEAR(crossings, 220, 1);
}

TEST(Ossemu, WavFilesFollowTheDocumentedSequence) {
  TempDir dir;
  const std::string wav = dir.file("capture.wav");
  // A new file begins when data arrives in another format, not when the format is set. So 11025
  // leaves no file, and the detour to 22050 and back between the writes of 200 and 50 bytes does
  // not split them.
  const Emulated e = emulate(
      dir, {"--wav", wav},
      {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SPEED", "11025", "ioctl", "SNDCTL_DSP_SPEED", "22050",  // no data yet
       "write", "100", "ioctl", "SNDCTL_DSP_SPEED", "44100", "write", "200", "ioctl", "SNDCTL_DSP_SPEED", "22050",
       "ioctl", "SNDCTL_DSP_SPEED", "44100", "write", "50", "close", "open", "/dev/dsp", "w", "write", "300"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  EXPECT_EQ(sox_info(wav), "22050 8 1 100");
  EXPECT_EQ(sox_info(dir.file("capture.2.wav")), "44100 8 1 250");  // back to the same format: one file
  EXPECT_EQ(sox_info(dir.file("capture.3.wav")), "8000 8 1 300");    // a reopen starts a file
  // The pattern runs on across files: the first took bytes 0 to 99, so the second starts at byte
  // 100.
  EXPECT_EQ(read_file(dir.file("capture.2.wav")).substr(44), pattern(100, 250));
  // Three files are expected; a fourth with any content would mean a split too many.
  EXPECT_EQ(read_file(dir.file("capture.4.wav")), "");
}

TEST(Ossemu, WavNameWithoutExtensionGetsNumbersAppended) {
  TempDir dir;
  const std::string wav = dir.file("capture");
  emulate(dir, {"--wav", wav},
          {"open", "/dev/dsp", "w", "write", "10", "ioctl", "SNDCTL_DSP_SETFMT", "16", "write", "10"});
  // 44 bytes of header and 10 of data. The switch to 16 bits starts the second file, whose number
  // goes at the end of the name because there is no extension to put it before.
  EXPECT_EQ(read_file(wav).size(), 54u);
  EXPECT_EQ(read_file(wav + ".2").size(), 54u);
}

TEST(Ossemu, KilledProgramLeavesAReadableWav) {
  TempDir dir;
  const std::string wav = dir.file("capture.wav");
  // SIGKILL cannot be caught, so nothing can complete the file at exit: header and data must
  // already be right when the write returns. The 1000 bytes are 500 samples of 16 bits.
  const Emulated e = emulate(dir, {"--wav", wav},
                             {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SETFMT", "16", "write", "1000", "die"});
  // A death by signal 9 is reported as 137.
  EXPECT_EQ(e.result.status, 128 + 9);  // the launcher became the program
  EXPECT_EQ(sox_info(wav), "8000 16 1 500");
  EXPECT_EQ(e.log.back(), "write 3 1000 = 1000");  // no exit lines after a kill
}

TEST(Ossemu, ShortWritesAcceptTheChosenCountAndPlayExactlyThat) {
  TempDir dir;
  const std::string wav = dir.file("capture.wav");
  // Writes with data only are counted: the empty one is not.
  const Emulated e = emulate(dir,
                             {"--short-write", "1001@2", "--short-write", "0@3", "--short-write", "2048@5+", "--wav", wav},
                             {"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_SETFMT", "16", "write", "4096", "write",
                              "0", "write", "4096", "write", "4096", "write", "4096", "write", "4096", "write", "100"});
  ASSERT_EQ(e.result.status, 0) << e.result.err;
  EXPECT_EQ(joined(e.out), "open = 3\nSNDCTL_DSP_SETFMT = 0 out=16\nwrite = 4096\nwrite = 0\nwrite = 1001\n"
                           "write = 0\nwrite = 4096\nwrite = 2048\nwrite = 100\n");
  EXPECT_TRUE(contains(e.log, "write 3 4096 = 1001 injected"));
  EXPECT_TRUE(contains(e.log, "write 3 4096 = 0 injected"));
  EXPECT_TRUE(contains(e.log, "write 3 4096 = 2048 injected"));
  EXPECT_TRUE(contains(e.log, "write 3 100 = 100"));  // asked for less than the cut
  // The client carries on from what was accepted: the capture is the pattern without a gap.
  const std::string content = read_file(wav);
  // substr throws when its start lies past the end, so a file shorter than its header has to fail
  // here first.
  ASSERT_GE(content.size(), 44u);
  EXPECT_EQ(content.substr(44), pattern(0, 4096 + 1001 + 4096 + 2048 + 100));
}

TEST(Ossemu, StalledClockBlocksWritesUntilASignal) {
  TempDir dir;
  // Two fragments of 1024 give room for 2048 bytes, and on this clock nothing is played, so the
  // room never comes back.
  const Lines stalled = {"--clock", "stalled", "--blksize", "1024", "--fragments", "2"};
  // Each call that will block has an alarm set before it, or the client would hang. The write of
  // 3000 had 2048 bytes accepted when the signal came, so it returns that count; the next write
  // got nothing in and fails with EINTR, as does SYNC, which waits for the queue to empty.
  const Emulated blocking = emulate(dir, stalled,
                                    {"open", "/dev/dsp", "w", "alarm", "50", "write", "3000", "alarm", "50", "write",
                                     "10", "ioctl", "SNDCTL_DSP_GETOSPACE", "alarm", "50", "ioctl", "SNDCTL_DSP_SYNC"});
  EXPECT_EQ(blocking.result.out,
            "open = 3\nwrite = 2048\nwrite = -1 EINTR\n"
            "SNDCTL_DSP_GETOSPACE = 0 out={fragments=0,fragstotal=2,fragsize=1024,bytes=0}\n"
            "SNDCTL_DSP_SYNC = -1 EINTR\n");
  // Both ways to ask for non-blocking writes must behave alike. No alarm is needed, because a full
  // buffer now returns at once.
  for (const Lines& nonblocking : {Lines{"open", "/dev/dsp", "w,nonblock"},
                                   Lines{"open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_NONBLOCK"}}) {
    Lines commands = nonblocking;
    commands.insert(commands.end(), {"write", "3000", "write", "10"});
    const Emulated e = emulate(dir, stalled, commands);
    // Counted from the end, since the second variant prints one more answer, for its ioctl.
    EXPECT_EQ(e.out.at(e.out.size() - 2), "write = 2048");
    EXPECT_EQ(e.out.back(), "write = -1 EAGAIN");
  }
}

TEST(Ossemu, ReadGivesSilenceInTheCurrentFormat) {
  TempDir dir;
  // Silence is the middle of the range: 0x80 for unsigned 8-bit samples and 0 for signed 16-bit
  // ones. The second read shows that the format is looked up at each read, not fixed at the open.
  const Emulated e = emulate(dir, {},
                             {"open", "/dev/dsp", "r", "read", "4", "ioctl", "SNDCTL_DSP_SETFMT", "16", "read", "4",
                              "write", "4"});
  EXPECT_EQ(e.result.out,
            "open = 3\nread = 4 first=80808080\nSNDCTL_DSP_SETFMT = 0 out=16\nread = 4 first=00000000\n"
            "write = -1 EBADF\n");
}

TEST(Ossemu, UnderrunsAreCountedLoggedAndReported) {
  TempDir dir;
  // 48 bytes last 6 ms at 8000 Hz: the sleep lets the queue run dry once; the
  // half second queued next outlasts the gap before the last write.
  const Lines commands = {"open", "/dev/dsp", "w", "write", "48", "sleep", "40", "write", "4000", "write", "48"};
  Lines closing = commands;
  closing.push_back("close");
  // Needs the realtime clock, since the queue must drain while the client sleeps.
  const Emulated closed = emulate(dir, {"--clock", "realtime"}, closing);
  // The underrun line stands before the write of 4000 bytes, the first call after the queue ran
  // dry. Those bytes last 500 ms, so the final write finds data still queued and adds no second
  // underrun.
  EXPECT_EQ(joined(closed.log),
            "open /dev/dsp O_WRONLY = 3\nwrite 3 48 = 48\nunderrun 3\nwrite 3 4000 = 4000\nwrite 3 48 = 48\n"
            "close 3 = 0 underruns=1\n");
  const Emulated left_open = emulate(dir, {"--clock", "realtime"}, commands);
  // With no close in the commands, the count has to appear on the exit line instead.
  EXPECT_EQ(left_open.log.back(), "exit 3 underruns=1");
  // The same commands with the same sleep count no underrun on the instant clock.
  const Emulated instant = emulate(dir, {}, closing);
  EXPECT_EQ(instant.log.back(), "close 3 = 0 underruns=0");
}

TEST(Ossemu, RealtimeClockPlaysFragmentsAtTheByteRate) {
  struct Case {
    Lines setup;
    // Rate times channels times 2 bytes: 22050 * 1 * 2 = 44100 and 44100 * 2 * 2 = 176400.
    double bytes_per_second;
  } cases[] = {
      {{"ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl", "SNDCTL_DSP_SPEED", "22050", "ioctl", "SNDCTL_DSP_SETFRAGMENT",
        "0x0008000a"},
       44100},
      {{"ioctl", "SNDCTL_DSP_SETFMT", "16", "ioctl", "SNDCTL_DSP_STEREO", "1", "ioctl", "SNDCTL_DSP_SPEED", "44100",
        "ioctl", "SNDCTL_DSP_SETFRAGMENT", "0x0010000c"},
       176400},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Lines commands = {"open", "/dev/dsp", "w"};
    commands.insert(commands.end(), c.setup.begin(), c.setup.end());
    commands.insert(commands.end(), {"pace", "500"});
    const Emulated e = emulate(dir, {"--clock", "realtime"}, commands);
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    const std::string& line = e.out.back();
    const long long fragments = field(line, "fragments"), fragstotal = field(line, "fragstotal");
    // The time the client measured, not the 500 ms asked for, as its last blocking write can end
    // later than that.
    const double seconds = static_cast<double>(field(line, "ms")) / 1000;
    // Fragments played in a second, with the size the device reports: 44100 / 1024 and 176400 /
    // 4096 are both about 43.
    const double per_second = c.bytes_per_second / static_cast<double>(field(line, "fragsize"));
    // A full buffer first, then what was played: never more than the byte
    // rate allows; a wide margin below for a busy machine.
    const double played = static_cast<double>(fragments - fragstotal);
    // One fragment of slack covers the one in progress. For 500 ms the limits are about 22.5
    // fragments above and 11.9 below.
    EXPECT_LE(played, seconds * per_second + 1) << line;
    EXPECT_GE(played, 0.6 * seconds * per_second - 1) << line;
  }
}

TEST(Ossemu, LibraryWorksWithoutTheLauncher) {
  TempDir dir;
  RunOptions run;
  // The settings that the launcher takes as options are given as variables here. The log name "-"
  // sends the log to standard error, where the check below looks for it.
  run.env = {"LD_PRELOAD=" + lib_path("libossemu.so"), "OSSEMU_CLOCK=instant", "OSSEMU_LOG=-",
             "OSSEMU_PROFILE=padsp"};
  const RunResult r = run_process({bin_path("ossemu_client"), "open", "/dev/dsp", "w", "ioctl", "SNDCTL_DSP_GETFMTS"}, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "open = 3\nSNDCTL_DSP_GETFMTS = 0 out=0x0000003b\n");
  // Searches for a part of the text because the line for the open comes before it.
  EXPECT_NE(r.err.find("ioctl 3 SNDCTL_DSP_GETFMTS out=0x0000003b = 0\nexit 3 underruns=0\n"), std::string::npos) << r.err;
}

TEST(Ossemu, BadOptionsAndVariablesStopBeforeTheProgramRuns) {
  struct Case {
    Lines args;
    std::vector<std::string> env;
    int status;
    std::string error;  // the start of standard error
  } cases[] = {
      {{"--rates", "fast", "--", "CLIENT"}, {}, 2, "ossemu: --rates fast: not a rate list"},
      {{"--bogus", "CLIENT"}, {}, 2, "ossemu: unknown option --bogus\n"},
      {{"--wav"}, {}, 2, "ossemu: --wav needs a value\n"},
      {{"--clock", "instant"}, {}, 2, "ossemu: no command given\n"},
      {{"CLIENT"}, {"OSSEMU_FORMATS=lots"}, 2, "ossemu: OSSEMU_FORMATS=lots: not a number"},
      {{"CLIENT"}, {"OSSEMU_LIBRARY=/nonexistent/libossemu.so"}, 2, "ossemu: cannot find the preload library"},
      {{"/nonexistent/program"}, {}, 127, "ossemu: /nonexistent/program: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    Lines argv = {bin_path("ossemu")};
    for (const auto& a : c.args) {
      // CLIENT in a row stands for the client's path and a command that would print an answer if
      // it ran.
      if (a == "CLIENT")
        argv.insert(argv.end(), {bin_path("ossemu_client"), "open", "/dev/dsp", "w"});
      else
        argv.push_back(a);
    }
    RunOptions run;
    run.env = c.env;
    const RunResult r = run_process(argv, run);
    // Status 2 is for settings that are refused before anything starts, 127 for a command that
    // cannot be run, as in a shell.
    EXPECT_EQ(r.status, c.status) << joined(c.args);
    // rfind from position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    // The client prints a line for its open, so empty output proves that it did not get that far.
    EXPECT_EQ(r.out, "");
  }
  // The library refuses a bad variable the same way when preloaded by hand.
  RunOptions run;
  run.env = {"LD_PRELOAD=" + lib_path("libossemu.so"), "OSSEMU_CLOCK=slow"};
  const RunResult r = run_process({bin_path("ossemu_client"), "open", "/dev/dsp", "w"}, run);
  EXPECT_EQ(r.status, 2);
  // Compared in full, so standard error must hold this one message and nothing from the client.
  EXPECT_EQ(r.err, "ossemu: OSSEMU_CLOCK=slow: not realtime, instant or stalled\n");
  EXPECT_EQ(r.out, "");
}

TEST(Ossemu, HelpPrintsUsage) {
  const RunResult r = run_process({bin_path("ossemu"), "--help"});
  EXPECT_EQ(r.status, 0);
  // Checks the first line only, so the list of options below it can change freely.
  EXPECT_EQ(r.out.rfind("usage: ossemu [options] [--] command [arguments...]\n", 0), 0u);
}

}  // namespace
