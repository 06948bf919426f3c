// SPDX-License-Identifier: BSD-2-Clause
// The device model on its own: grants, fragment layout, and the queues
// driven by times the test chooses.
#include "dsp.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "mixer.h"
#include "options.h"
#include "requests.h"

namespace ossemu {
namespace {

// Tests the Dsp and Mixer classes directly, with no device node and no sleeping. Calls that depend
// on the clock are handed a time in nanoseconds, so a test can jump ten seconds ahead in one line
// and still get exact byte counts. Most tests are tables whose rows build a device from a named
// profile, send it requests and compare the answers, so one row can't disturb the next. The queue
// tests follow the order of a real write: begin_write, which reports an underrun, then queue,
// which takes the bytes that fit. Later queries work out from the given time how much has been
// played or recorded.
constexpr int64_t ms = 1'000'000;  // nanoseconds

// EXPECT is used because gtest's ASSERT macros can return only from a void function. An unknown
// name therefore fails the test but still hands back a config, and the caller runs on with it.
Config profile(const std::string& name) {
  Config config;
  EXPECT_TRUE(apply_profile(name, config));
  return config;
}

// Sends an int request; returns the answer, and the error through err.
int ask(Dsp& dsp, unsigned long code, int value, int* err = nullptr, int64_t now = 0) {
  // The request reads its argument from value and writes its answer back there. A caller that
  // passes no err gets no sign of a failure, so tests of refusals pass one.
  const int e = dsp.request(code, &value, now);
  if (err) *err = e;
  return value;
}

// Usable only where the query should succeed, since an error here fails the test. Tests that
// expect EINVAL call request() themselves.
audio_buf_info space(Dsp& dsp, unsigned long code, int64_t now) {
  audio_buf_info info{};
  EXPECT_EQ(dsp.request(code, &info, now), 0);
  return info;
}

TEST(Dsp, FreshOpenIsEightBitMonoAt8000WithTheProfileLayout) {
  struct Case {
    const char* profile;
    int blksize, fragments;
  } cases[] = {{"oss", 4096, 16}, {"padsp", 1024, 12}, {"aoss", 256, 4}};
  for (const auto& c : cases) {
    Dsp dsp(profile(c.profile).dsp, ClockKind::instant, O_WRONLY);
    // AFMT_QUERY asks for the format in use without setting one, so this reads the state of a
    // fresh open and leaves it alone.
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_SETFMT, AFMT_QUERY), AFMT_U8) << c.profile;
    EXPECT_EQ(ask(dsp, SOUND_PCM_READ_CHANNELS, 0), 1) << c.profile;
    EXPECT_EQ(ask(dsp, SOUND_PCM_READ_RATE, 0), 8000) << c.profile;
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_GETBLKSIZE, 0), c.blksize) << c.profile;
    EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 0).fragstotal, c.fragments) << c.profile;
  }
}

TEST(Dsp, FreshOpenFallsBackToWhatTheDeviceOffers) {
  DspProfile p = profile("oss").dsp;
  // This device offers none of the usual defaults of 8-bit, 8000 Hz and mono. Each setting must
  // fall back separately: to the little-endian one of the two formats, to the rate nearest 8000
  // and to the only mode left.
  p.formats = AFMT_S16_LE | AFMT_S16_BE;
  p.rates = {{11025, 48000}};
  p.modes = Modes::stereo;
  Dsp dsp(p, ClockKind::instant, O_WRONLY);
  EXPECT_EQ(dsp.format(), AFMT_S16_LE);
  EXPECT_EQ(dsp.rate(), 11025);
  EXPECT_EQ(dsp.channels(), 2);
}

// The mask 0x18 is AFMT_U8 (0x08) plus AFMT_S16_LE (0x10). Whatever isn't exactly one of these
// bits leaves the current format in force, and -1, with every bit set, counts as many formats.
TEST(Dsp, SetfmtGrantsOnlyASingleFormatOfTheMask) {
  struct Case {
    int current, asked, granted;
  } cases[] = {
      {AFMT_U8, AFMT_S16_LE, AFMT_S16_LE}, {AFMT_S16_LE, AFMT_U8, AFMT_U8},
      {AFMT_S16_LE, AFMT_QUERY, AFMT_S16_LE}, {AFMT_U8, AFMT_S16_BE, AFMT_U8},  // not in 0x18
      {AFMT_U8, AFMT_U8 | AFMT_S16_LE, AFMT_U8},                             // two formats
      {AFMT_S16_LE, -1, AFMT_S16_LE},
  };
  for (const auto& c : cases) {
    Dsp dsp(profile("oss").dsp, ClockKind::instant, O_WRONLY);
    ask(dsp, SNDCTL_DSP_SETFMT, c.current);
    // Starting from -1 proves that ask() really stored a 0. A format that isn't granted is no
    // error: the caller learns of it only by comparing the answer with what it asked for.
    int err = -1;
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_SETFMT, c.asked, &err), c.granted) << c.asked;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_GETFMTS, 0), 0x18);
  }
}

// A rate inside a range is granted as it is; otherwise the nearest end of a range wins. With 8000
// and 16000-48000 on offer, 12001 lies 4001 above the first and 3999 below the second, so the
// answer is 16000. The rows for 0 and -44100 answer 8000 because that is the rate of the fresh
// open, not because it is the nearest.
TEST(Dsp, SpeedGrantsTheNearestRateOffered) {
  struct Case {
    std::vector<RateRange> rates;
    int asked, granted;
  } cases[] = {
      {profile("oss").dsp.rates, 22050, 22050},
      {profile("oss").dsp.rates, 44000, 44100},
      {profile("oss").dsp.rates, 9512, 8000},  // 1512 below 11025's 1513
      {profile("oss").dsp.rates, 9513, 11025},
      {profile("oss").dsp.rates, 1, 8000},
      {profile("oss").dsp.rates, 1000000, 192000},
      {{{8000, 8000}, {10000, 10000}}, 9000, 8000},  // a tie goes to the lower rate
      {{{4000, 192000}}, 12345, 12345},
      {{{4000, 192000}}, 2000, 4000},
      {{{8000, 8000}, {16000, 48000}}, 12001, 16000},
      {profile("oss").dsp.rates, 0, 8000},  // 0 and below answer the current rate
      {profile("oss").dsp.rates, -44100, 8000},
  };
  for (const auto& c : cases) {
    DspProfile p = profile("oss").dsp;
    p.rates = c.rates;
    Dsp dsp(p, ClockKind::instant, O_WRONLY);
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_SPEED, c.asked), c.granted) << c.asked;
  }
}

// The two requests answer on different scales: STEREO with 0 or 1, CHANNELS with 1 or 2. On a
// mono-only device, asking STEREO for 1 answers 0 while the channel count is 1. Any nonzero STEREO
// value means stereo, and 6 channels come down to 2.
TEST(Dsp, AModeTheDeviceRefusesIsAnsweredWithTheOther) {
  struct Case {
    Modes modes;
    unsigned long request;
    int asked, answer, channels;
  } cases[] = {
      {Modes::both, SNDCTL_DSP_STEREO, 1, 1, 2},     {Modes::both, SNDCTL_DSP_STEREO, 0, 0, 1},
      {Modes::both, SNDCTL_DSP_STEREO, 5, 1, 2},     {Modes::mono, SNDCTL_DSP_STEREO, 1, 0, 1},
      {Modes::stereo, SNDCTL_DSP_STEREO, 0, 1, 2},   {Modes::both, SNDCTL_DSP_CHANNELS, 6, 2, 2},
      {Modes::mono, SNDCTL_DSP_CHANNELS, 2, 1, 1},   {Modes::stereo, SNDCTL_DSP_CHANNELS, 1, 2, 2},
      {Modes::both, SNDCTL_DSP_CHANNELS, 0, 1, 1},  // 0 asks for the current count
  };
  for (const auto& c : cases) {
    DspProfile p = profile("oss").dsp;
    p.modes = c.modes;
    Dsp dsp(p, ClockKind::instant, O_WRONLY);
    EXPECT_EQ(ask(dsp, c.request, c.asked), c.answer) << c.asked;
    // Reading the count through a separate request shows that the device took the mode it answered
    // with, and did not just report it.
    EXPECT_EQ(ask(dsp, SOUND_PCM_READ_CHANNELS, 0), c.channels) << c.asked;
  }
}

// The high 16 bits of a selector are the fragment count and the low 16 the power of two of the
// size: 0x0003000b is 3 fragments of 2^11 = 2048 bytes. The rows pin the limits at 2 to 256
// fragments and 16 to 65536 bytes. So 0x00040003 asks for 8 bytes and gets 16, and an exponent of
// 0xffff must be cut before it is used as a shift.
TEST(Dsp, SetfragmentClampsCountAndSizeToTheLimits) {
  struct Case {
    unsigned selector;
    int count, size;
  } cases[] = {
      {0x0003000b, 3, 2048},    {0x00010004, 2, 16},      {0x00040003, 4, 16},  {0x7fff0010, 256, 65536},
      {0x0002ffff, 2, 65536},   {0x00000000, 2, 16},      {0xffff0008, 256, 256},
  };
  for (const auto& c : cases) {
    Dsp dsp(profile("oss").dsp, ClockKind::instant, O_WRONLY);
    int err = -1;
    // The cast keeps the bit pattern, so 0xffff0008 arrives as a negative int. Its count must
    // still come out as 65535, clamped to 256, and not as -1.
    ask(dsp, SNDCTL_DSP_SETFRAGMENT, static_cast<int>(c.selector), &err);
    EXPECT_EQ(err, 0);
    const audio_buf_info info = space(dsp, SNDCTL_DSP_GETOSPACE, 0);
    EXPECT_EQ(info.fragstotal, c.count) << std::hex << c.selector;
    EXPECT_EQ(info.fragsize, c.size) << std::hex << c.selector;
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_GETBLKSIZE, 0), c.size);
  }
}

// Three layouts of different sizes show which request took effect: 4x4096, then 3x2048, then
// 8x1024 after the write. A refusal must leave the 2048-byte fragments in place.
TEST(Dsp, SetfragmentAfterTheFirstWriteIsRefusedUnlessAllowed) {
  for (const bool allow : {false, true}) {
    DspProfile p = profile("oss").dsp;
    p.setfragment_after_write = allow;
    Dsp dsp(p, ClockKind::instant, O_WRONLY);
    int err = -1;
    ask(dsp, SNDCTL_DSP_SETFRAGMENT, 0x0004000c, &err);
    ASSERT_EQ(err, 0);
    ask(dsp, SNDCTL_DSP_SETFRAGMENT, 0x0003000b, &err);  // a second one before writing is fine
    ASSERT_EQ(err, 0);
    dsp.begin_write(0);
    dsp.queue(100, 0);
    ask(dsp, SNDCTL_DSP_SETFRAGMENT, 0x0008000a, &err);
    EXPECT_EQ(err, allow ? 0 : EINVAL);
    EXPECT_EQ(dsp.fragment_size(), allow ? 1024 : 2048);
  }
}

// A device of a layer's profile set to a format, mode and rate.
Dsp layer_device(const char* layer, int format, int channels, int rate, int access = O_WRONLY) {
  // The answers aren't checked, so rows must use values the layer grants; otherwise the test would
  // silently run with other settings.
  Dsp dsp(profile(layer).dsp, ClockKind::instant, access);
  ask(dsp, SNDCTL_DSP_SETFMT, format);
  ask(dsp, SNDCTL_DSP_CHANNELS, channels);
  ask(dsp, SNDCTL_DSP_SPEED, rate);
  return dsp;
}

// Writing a layout as "12x1024" lets one table column hold either a layout or "EINVAL", and makes
// a failure readable.
std::string layout_text(const Layout& l) { return std::to_string(l.count) + "x" + std::to_string(l.size); }

// Every row was measured on the real layer (pulseaudio 16.1, alsa-oss 1.1.8).
TEST(Dsp, LayersReportTheirOwnLayoutBeforeSetfragment) {
  // The padsp sizes are a twenty-fourth of a second, rounded down but not below 1024: 44100 Hz in
  // 16-bit stereo is 176400 bytes a second, and 176400 / 24 = 7350. At 8000 bytes a second that
  // would be 333, so 1024 is used. The aoss sizes are a power of two in frames: 8192 bytes at 4
  // bytes a frame is 2048 frames. At 4000 Hz its count jumps from 4 to 1024.
  struct Case {
    const char* layer;
    int format, channels, rate;
    const char* layout;
  } cases[] = {
      {"padsp", AFMT_U8, 1, 8000, "12x1024"},      {"padsp", AFMT_S16_LE, 2, 44100, "12x7350"},
      {"padsp", AFMT_S16_LE, 1, 22050, "12x1837"}, {"padsp", AFMT_U8, 1, 25000, "12x1041"},
      {"aoss", AFMT_U8, 1, 8000, "4x256"},         {"aoss", AFMT_S16_LE, 2, 44100, "4x8192"},
      {"aoss", AFMT_S16_LE, 1, 22050, "4x2048"},   {"aoss", AFMT_U8, 1, 16000, "4x512"},
      {"aoss", AFMT_U8, 1, 5000, "4x256"},         {"aoss", AFMT_U8, 1, 4000, "1024x512"},
      {"aoss", AFMT_S16_LE, 2, 4000, "1024x2048"},
  };
  for (const auto& c : cases) {
    Dsp dsp = layer_device(c.layer, c.format, c.channels, c.rate);
    const audio_buf_info info = space(dsp, SNDCTL_DSP_GETOSPACE, 0);
    EXPECT_EQ(layout_text({info.fragstotal, info.fragsize}), c.layout)
        << c.layer << " " << c.format << "/" << c.channels << "/" << c.rate;
  }
}

// Where padsp picks the count, it fills half a second: 22050 Hz in 16-bit mono gives 22050 bytes,
// and 22050 / 1024 = 21. The aoss rows fit a buffer of 16 times the asked size, split by the
// largest power of two not above the asked count: 0x00070008 gives 16 * 256 = 4096 bytes in 4
// parts of 1024. A buffer under 1024 frames becomes the largest one, 4 MiB, as with 0x00030005,
// where 16 * 32 is only 512.
TEST(Dsp, LayersGrantSetfragmentByTheirOwnRules) {
  struct Case {
    const char* layer;
    int format, channels, rate;
    unsigned selector;
    const char* layout;  // "EINVAL" when refused
  } cases[] = {
      {"padsp", AFMT_S16_LE, 1, 22050, 0x0003000b, "3x2048"},  // exactly as asked
      {"padsp", AFMT_U8, 1, 8000, 0x00020018, "2x16777216"},
      {"padsp", AFMT_U8, 1, 8000, 0x7fff000a, "12x1024"},  // no limit: the fresh count
      {"padsp", AFMT_U8, 1, 8000, 0x00000008, "15x256"},   // no count: half a second
      {"padsp", AFMT_S16_LE, 1, 22050, 0x0001000a, "21x1024"},
      {"padsp", AFMT_S16_LE, 1, 22050, 0x00030000, "3x7350"},  // under a frame: any size
      {"padsp", AFMT_S16_LE, 2, 44100, 0x01000001, "256x1024"},
      {"padsp", AFMT_U8, 1, 8000, 0x00020000, "2x1"},
      {"aoss", AFMT_U8, 1, 8000, 0x0003000a, "2x8192"},  // 16 fragments' worth, a power-of-two count
      {"aoss", AFMT_U8, 1, 8000, 0x0003000b, "2x16384"},
      {"aoss", AFMT_U8, 1, 8000, 0x0008000b, "8x4096"},
      {"aoss", AFMT_U8, 1, 8000, 0x00030011, "2x1048576"},
      {"aoss", AFMT_U8, 1, 8000, 0x00070008, "4x1024"},
      {"aoss", AFMT_U8, 1, 8000, 0x00200008, "16x256"},  // no shorter than asked
      {"aoss", AFMT_U8, 1, 8000, 0x8000000c, "16x4096"},
      {"aoss", AFMT_U8, 1, 8000, 0x00020008, "EINVAL"},  // fewer than 3
      {"aoss", AFMT_U8, 1, 8000, 0x00010010, "EINVAL"},
      {"aoss", AFMT_U8, 1, 8000, 0x00030006, "2x512"},      // 1024 frames: still enough
      {"aoss", AFMT_U8, 1, 8000, 0x00030005, "2x2097152"},  // fewer: the largest buffer
      {"aoss", AFMT_U8, 1, 8000, 0x7fff0004, "1024x4096"},
      {"aoss", AFMT_U8, 1, 8000, 0x7fff0014, "4x1048576"},  // 4 MiB at most
      {"aoss", AFMT_S16_LE, 1, 22050, 0x00030016, "2x2097152"},  // and never fewer than 2
      {"aoss", AFMT_U8, 1, 8000, 0x7fff0006, "8x128"},      // no shorter than 128 bytes
      {"aoss", AFMT_U8, 1, 44100, 0x7fff0006, "4x256"},     // nor than 5 ms
      {"aoss", AFMT_S16_LE, 2, 44100, 0x00100008, "4x1024"},
      {"aoss", AFMT_S16_LE, 2, 44100, 0x00100009, "8x1024"},
      {"aoss", AFMT_S16_LE, 2, 44100, 0x00030007, "2x2097152"},
      {"aoss", AFMT_S16_LE, 1, 22050, 0x0003000b, "2x16384"},  // toneloom's request
  };
  for (const auto& c : cases) {
    Dsp dsp = layer_device(c.layer, c.format, c.channels, c.rate);
    int err = -1;
    ask(dsp, SNDCTL_DSP_SETFRAGMENT, static_cast<int>(c.selector), &err);
    const audio_buf_info info = space(dsp, SNDCTL_DSP_GETOSPACE, 0);
    // The layout is read even after a refusal, but the error decides what is compared, so a
    // refused row doesn't state which layout stays.
    EXPECT_EQ(err ? std::string("EINVAL") : layout_text({info.fragstotal, info.fragsize}), c.layout)
        << c.layer << " " << std::hex << c.selector;
    // GETBLKSIZE and GETOSPACE must agree on the fragment size whether or not the request was
    // granted.
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_GETBLKSIZE, 0), info.fragsize);
  }
}

// aoss works its layout out anew from the selector whenever the format changes, while padsp fixes
// it at the time of the grant.
TEST(Dsp, AossLayoutFollowsTheFormatInUseButPadspKeepsItsGrant) {
  Dsp aoss = layer_device("aoss", AFMT_U8, 1, 8000);
  ask(aoss, SNDCTL_DSP_SETFRAGMENT, 0x00100008);
  EXPECT_EQ(layout_text(aoss.layout()), "16x256");
  ask(aoss, SNDCTL_DSP_SETFMT, AFMT_S16_LE);
  ask(aoss, SNDCTL_DSP_STEREO, 1);
  ask(aoss, SNDCTL_DSP_SPEED, 44100);
  // The selector still asks for 16 fragments of 256 bytes, a buffer of 4096. At 176400 bytes a
  // second a fragment of at least 5 ms needs 882 bytes, which rounds up to 1024 and leaves room
  // for 4.
  EXPECT_EQ(layout_text(aoss.layout()), "4x1024");

  Dsp padsp = layer_device("padsp", AFMT_S16_LE, 2, 44100);
  // A count of 0 lets padsp choose: half a second is 88200 bytes, and 88200 / 1024 = 86. Worked
  // out again at 8000 Hz it would be 15, so the second check tells a kept grant from a new one.
  ask(padsp, SNDCTL_DSP_SETFRAGMENT, 0x0000000a);
  EXPECT_EQ(layout_text(padsp.layout()), "86x1024");
  ask(padsp, SNDCTL_DSP_SPEED, 8000);
  EXPECT_EQ(layout_text(padsp.layout()), "86x1024");
}

TEST(Dsp, LayersSetFormatsByTheirOwnRules) {
  struct Case {
    unsigned asked;
    int padsp;           // what padsp sets
    int aoss, aoss_err;  // what aoss sets, and its error
  } cases[] = {
      {AFMT_S16_LE, AFMT_S16_LE, AFMT_S16_LE, 0},
      {AFMT_MU_LAW, AFMT_MU_LAW, AFMT_MU_LAW, 0},
      {AFMT_S16_BE, AFMT_S16_BE, AFMT_S16_BE, 0},
      {AFMT_S8, AFMT_U8, AFMT_S8, EINVAL},
      {AFMT_U16_LE, AFMT_S16_LE, AFMT_U16_LE, EINVAL},
      {AFMT_U16_BE, AFMT_S16_BE, AFMT_U16_BE, EINVAL},
      {AFMT_IMA_ADPCM, AFMT_S16_LE, AFMT_IMA_ADPCM, EINVAL},
      {AFMT_MPEG, AFMT_S16_LE, AFMT_MPEG, EINVAL},
      {0x400, AFMT_S16_LE, AFMT_U8, 0},
      {AFMT_U8 | AFMT_S16_LE, AFMT_S16_LE, AFMT_U8, 0},
      {AFMT_QUERY, AFMT_A_LAW, AFMT_A_LAW, 0},
  };
  for (const auto& c : cases) {
    // Naming std::string makes the comparisons below compare text; with auto they would compare
    // pointers.
    for (const std::string layer : {"padsp", "aoss"}) {
      Dsp dsp(profile(layer).dsp, ClockKind::instant, O_WRONLY);
      // A-law is neither layer's fallback, which is AFMT_U8 or a 16-bit format in these rows. An
      // unchanged format can thus be told from a replaced one, as the AFMT_QUERY row needs.
      ask(dsp, SNDCTL_DSP_SETFMT, AFMT_A_LAW);
      const int set = layer == "padsp" ? c.padsp : c.aoss;
      const int expected_err = layer == "padsp" ? 0 : c.aoss_err;
      int err = -1;
      const int answer = ask(dsp, SNDCTL_DSP_SETFMT, static_cast<int>(c.asked), &err);
      EXPECT_EQ(err, expected_err) << layer << " " << c.asked;
      // After an error only the format in use is checked, through the query below, not the value
      // the failed request left in its argument.
      if (!err) {
        EXPECT_EQ(answer, set) << layer << " " << c.asked;
      }
      // A refused format is kept all the same.
      EXPECT_EQ(ask(dsp, SNDCTL_DSP_SETFMT, AFMT_QUERY), set) << layer << " " << c.asked;
    }
  }
}

// Only aoss varies with the access mode: its caps lose the duplex bit 0x100 when the device is
// open one way, and queries about the missing direction fail. padsp refuses GETIPTR in each mode,
// even when it can record.
TEST(Dsp, ProfileAnswersDependOnTheAccessMode) {
  struct Case {
    const char* profile;
    int access;
    int formats, caps, ospace_err, ispace_err, iptr_err;
  } cases[] = {
      {"oss", O_RDWR, 0x18, 0x1301, 0, 0, 0},
      {"oss", O_WRONLY, 0x18, 0x1301, 0, 0, 0},
      {"padsp", O_RDWR, 0x3b, 0x5100, 0, 0, EINVAL},
      {"padsp", O_WRONLY, 0x3b, 0x5100, 0, 0, EINVAL},
      {"padsp", O_RDONLY, 0x3b, 0x5100, 0, 0, EINVAL},
      {"aoss", O_RDWR, 0x1ff, 0x3300, 0, 0, 0},
      {"aoss", O_WRONLY, 0x1ff, 0x3200, 0, EINVAL, EINVAL},  // no duplex, no input
      {"aoss", O_RDONLY, 0x1ff, 0x3200, EINVAL, 0, 0},       // no duplex, no output
  };
  for (const auto& c : cases) {
    Dsp dsp(profile(c.profile).dsp, ClockKind::instant, c.access);
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_GETFMTS, 0), c.formats) << c.profile << c.access;
    EXPECT_EQ(ask(dsp, SNDCTL_DSP_GETCAPS, 0), c.caps) << c.profile << c.access;
    audio_buf_info info{};
    EXPECT_EQ(dsp.request(SNDCTL_DSP_GETOSPACE, &info, 0), c.ospace_err) << c.profile << c.access;
    EXPECT_EQ(dsp.request(SNDCTL_DSP_GETISPACE, &info, 0), c.ispace_err) << c.profile << c.access;
    count_info pointer{};
    EXPECT_EQ(dsp.request(SNDCTL_DSP_GETIPTR, &pointer, 0), c.iptr_err) << c.profile << c.access;
  }
}

TEST(Dsp, UnknownAndMixerRequestsFailWithEinval) {
  Dsp dsp(profile("oss").dsp, ClockKind::instant, O_WRONLY);
  int value = 0;
  // The code has the shape of a DSP request, with group 'P' (0x50) and an int argument, but an
  // unassigned number. The group alone must not be enough to get an answer.
  EXPECT_EQ(dsp.request(0xc0045099, &value, 0), EINVAL);
  EXPECT_EQ(dsp.request(SOUND_MIXER_READ_DEVMASK, &value, 0), EINVAL);
}

// 8000 Hz, 8-bit mono: 8000 bytes a second; 4 fragments of 1024 bytes.
Dsp paced_device(ClockKind clock) {
  // No format is requested: the byte rate behind the sums in the tests below is that of the fresh
  // open.
  Dsp dsp(profile("oss").dsp, clock, O_WRONLY);
  int selector = 0x0004000a;
  EXPECT_EQ(dsp.request(SNDCTL_DSP_SETFRAGMENT, &selector, 0), 0);
  return dsp;
}

// At 8 bytes a millisecond, 127 ms frees 1016 bytes, still no whole fragment, and 128 ms frees the
// first 1024. By 600 ms 4800 bytes could have played, but no more than the 4096 of the buffer are
// ever free.
TEST(Dsp, RealtimeQueueDrainsAtTheByteRateAndAnswersWholeFreeFragments) {
  Dsp dsp = paced_device(ClockKind::realtime);
  EXPECT_FALSE(dsp.begin_write(0));
  EXPECT_EQ(dsp.queue(5000, 0), 4096);  // only what fits
  // A full queue takes 0 bytes and reports no error; waiting is left to the caller, through
  // wait_for_room.
  EXPECT_EQ(dsp.queue(10, 0), 0);
  struct Probe {
    int64_t at;
    int fragments, bytes;
  } probes[] = {{0, 0, 0}, {127 * ms, 0, 1016}, {128 * ms, 1, 1024}, {300 * ms, 2, 2400}, {600 * ms, 4, 4096}};
  for (const auto& p : probes) {
    const audio_buf_info info = space(dsp, SNDCTL_DSP_GETOSPACE, p.at);
    EXPECT_EQ(info.fragments, p.fragments) << p.at;
    EXPECT_EQ(info.bytes, p.bytes) << p.at;
    EXPECT_EQ(info.fragstotal, 4);
    EXPECT_EQ(info.fragsize, 1024);
  }
  // The time goes back to 64 ms after the probe at 600 ms. Asking must therefore not settle what
  // has been played, or the 4096 - 512 bytes would be gone.
  EXPECT_EQ(ask(dsp, ossemu::SNDCTL_DSP_GETODELAY, 0, nullptr, 64 * ms), 4096 - 512);
  // Waits are lengths of time from now, not points in time: the same room that takes 128 ms from 0
  // takes 28 ms from 100 ms.
  EXPECT_EQ(dsp.wait_for_room(1024, 0), 128 * ms);
  EXPECT_EQ(dsp.wait_for_room(1024, 100 * ms), 28 * ms);
  EXPECT_EQ(dsp.wait_for_drain(256 * ms), 256 * ms);
}

TEST(Dsp, RealtimeByteRateFollowsFormatChannelsAndRate) {
  Dsp dsp(profile("oss").dsp, ClockKind::realtime, O_WRONLY);
  int selector = 0x0100000c;  // 256 x 4096: room for a second of anything
  ASSERT_EQ(dsp.request(SNDCTL_DSP_SETFRAGMENT, &selector, 0), 0);
  ask(dsp, SNDCTL_DSP_SETFMT, AFMT_S16_LE);
  ask(dsp, SNDCTL_DSP_STEREO, 1);
  ask(dsp, SNDCTL_DSP_SPEED, 22050);
  dsp.begin_write(0);
  // At 22050 * 4 = 88200 bytes a second this lasts more than two seconds, so the queue can't run
  // dry before the last check and hide a wrong rate.
  ASSERT_EQ(dsp.queue(200000, 0), 200000);
  EXPECT_EQ(dsp.queued(1000 * ms), 200000 - 88200);
  // At twice the rate the rest drains twice as fast; what was played stays played.
  ask(dsp, SNDCTL_DSP_SPEED, 44100, nullptr, 1000 * ms);
  // Half a second at 176400 bytes a second plays another 88200. If the new rate were applied from
  // time 0, 264600 bytes would have played by now and the queue would be empty.
  EXPECT_EQ(dsp.queued(1500 * ms), 200000 - 88200 - 88200);
}

TEST(Dsp, UnderrunIsCountedWhenAWriteFindsTheQueueRunDry) {
  Dsp dsp = paced_device(ClockKind::realtime);
  EXPECT_FALSE(dsp.begin_write(0));  // the first write starts playing
  dsp.queue(800, 0);                 // 100 ms
  // Half of the first 800 bytes is left at 50 ms, so the next 800 extend the playing to 200 ms.
  // begin_write has to come before queue: once the new bytes are in, the gap can't be seen.
  EXPECT_FALSE(dsp.begin_write(50 * ms));
  dsp.queue(800, 50 * ms);  // now lasts until 200 ms
  // The queue ended at 200 ms, so this write comes 50 ms late and is the one underrun. The 80
  // bytes that follow last 10 ms, and the write at 255 ms is in time again.
  EXPECT_TRUE(dsp.begin_write(250 * ms));
  dsp.queue(80, 250 * ms);
  EXPECT_FALSE(dsp.begin_write(255 * ms));
  EXPECT_EQ(dsp.underruns(), 1);
  // SYNC ends the playing: a later write starts afresh.
  ask(dsp, SNDCTL_DSP_SYNC, 0, nullptr, 300 * ms);
  // The queue has been empty since 260 ms, which would count as an underrun had SYNC not ended the
  // playing first.
  EXPECT_FALSE(dsp.begin_write(900 * ms));
  EXPECT_EQ(dsp.underruns(), 1);
}

TEST(Dsp, InstantAndStalledClocksNeverCountUnderruns) {
  for (const ClockKind clock : {ClockKind::instant, ClockKind::stalled}) {
    Dsp dsp = paced_device(clock);
    dsp.begin_write(0);
    dsp.queue(10, 0);
    // Ten seconds on, the instant clock's queue is empty, as after an underrun, yet that must not
    // be counted: only the realtime clock has a notion of being late.
    EXPECT_FALSE(dsp.begin_write(10'000 * ms));
    EXPECT_EQ(dsp.underruns(), 0);
  }
}

TEST(Dsp, InstantClockPlaysEverythingAtOnce) {
  Dsp dsp = paced_device(ClockKind::instant);
  dsp.begin_write(0);
  // The buffer holds 4096 bytes, but each byte is played as it arrives, so a write of any length
  // fits whole.
  EXPECT_EQ(dsp.queue(100000, 0), 100000);
  EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 0).fragments, 4);
  EXPECT_EQ(dsp.wait_for_room(1024, 0), 0);
  EXPECT_EQ(dsp.wait_for_drain(0), 0);
}

TEST(Dsp, StalledClockNeverPlays) {
  Dsp dsp = paced_device(ClockKind::stalled);
  dsp.begin_write(0);
  EXPECT_EQ(dsp.queue(3000, 0), 3000);
  EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 60'000 * ms).fragments, 1);
  // 3000 of 4096 bytes are still queued a minute later, so just 1096 more fit. That was one whole
  // free fragment, and now there is none.
  EXPECT_EQ(dsp.queue(3000, 60'000 * ms), 1096);
  EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 60'000 * ms).fragments, 0);
  // kForever stands for a wait that no passing of time can end, here even for a single byte. RESET
  // below is what frees the room.
  EXPECT_EQ(dsp.wait_for_room(1, 60'000 * ms), kForever);
  EXPECT_EQ(dsp.wait_for_drain(0), kForever);
  ask(dsp, ossemu::SNDCTL_DSP_RESET, 0);  // drops the queue
  EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 0).fragments, 4);
}

TEST(Dsp, NegativeOspaceQuirkAnswersOnceRightAfterTheFirstWrite) {
  for (const bool quirk : {false, true}) {
    DspProfile p = profile("padsp").dsp;
    p.negative_ospace = quirk;
    Dsp dsp(p, ClockKind::instant, O_WRONLY);
    // Asked before any write, the query answers normally and doesn't use up the quirk.
    EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 0).fragments, 12);
    dsp.begin_write(0);
    dsp.queue(1024, 0);
    const audio_buf_info first = space(dsp, SNDCTL_DSP_GETOSPACE, 0);
    // The odd answer is -2 fragments of 1024 bytes, given once. The instant clock has already
    // emptied the queue, so the normal answer is all 12 fragments, and a second write doesn't
    // bring the quirk back.
    EXPECT_EQ(first.fragments, quirk ? -2 : 12);
    EXPECT_EQ(first.bytes, quirk ? -2048 : 12288);
    EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 0).fragments, 12);
    dsp.begin_write(0);
    EXPECT_EQ(space(dsp, SNDCTL_DSP_GETOSPACE, 0).fragments, 12);
  }
}

TEST(Dsp, NegativeIspaceQuirkAnswersTheGetispaceThatStartsRecording) {
  struct Case {
    bool quirk;
    int access;
    int first_bytes;
  } cases[] = {{true, O_RDWR, -1}, {true, O_RDONLY, -1}, {true, O_WRONLY, 0}, {false, O_RDWR, 0}};
  for (const auto& c : cases) {
    DspProfile p = profile("padsp").dsp;
    EXPECT_TRUE(p.negative_ispace);  // padsp answers so on most opens
    p.negative_ispace = c.quirk;
    Dsp dsp(p, ClockKind::realtime, c.access);
    // This first query is what starts the recording at time 0, and the quirk replaces its bytes
    // with -1. A write-only open never records, so it has no such moment and answers 0.
    const audio_buf_info first = space(dsp, SNDCTL_DSP_GETISPACE, 0);
    EXPECT_EQ(first.bytes, c.first_bytes) << c.quirk << c.access;
    EXPECT_EQ(first.fragments, 0);
    EXPECT_EQ(first.fragstotal, 12);
    // Then it records as usual: 8000 bytes a second.
    EXPECT_EQ(space(dsp, SNDCTL_DSP_GETISPACE, 250 * ms).bytes, c.access == O_WRONLY ? 0 : 2000) << c.access;
  }
}

TEST(Dsp, RealtimeInputRecordsAtTheByteRateAndKeepsOneBuffer) {
  Dsp dsp = paced_device(ClockKind::realtime);
  Dsp reader(profile("oss").dsp, ClockKind::realtime, O_RDONLY);
  int selector = 0x0004000a;
  ASSERT_EQ(reader.request(SNDCTL_DSP_SETFRAGMENT, &selector, 0), 0);
  EXPECT_EQ(reader.take(100, 0), 0);  // starts recording
  // 100 bytes at 8000 a second take 12.5 ms, given in nanoseconds.
  EXPECT_EQ(reader.wait_for_data(100, 0), 12'500'000);
  EXPECT_EQ(reader.take(1000, 100 * ms), 800);
  // By 228 ms 1824 bytes were recorded and 800 taken, which leaves exactly one fragment of 1024.
  EXPECT_EQ(space(reader, SNDCTL_DSP_GETISPACE, 228 * ms).fragments, 1);
  // Ten seconds later only a buffer's worth is left.
  EXPECT_EQ(space(reader, SNDCTL_DSP_GETISPACE, 10'100 * ms).bytes, 4096);
  EXPECT_EQ(reader.take(10000, 10'100 * ms), 4096);
  count_info pointer{};
  ASSERT_EQ(reader.request(SNDCTL_DSP_GETIPTR, &pointer, 10'100 * ms), 0);
  // The count covers everything recorded in 10.1 seconds, including what was lost when the buffer
  // was full. 80800 bytes hold 78 whole fragments of 1024, and the place in the 4096-byte buffer
  // is 2976.
  EXPECT_EQ(pointer.bytes, 80800);
  EXPECT_EQ(pointer.blocks, 78);
  EXPECT_EQ(pointer.ptr, 80800 % 4096);
  // A write-only open records nothing.
  EXPECT_EQ(space(dsp, SNDCTL_DSP_GETISPACE, 500 * ms).bytes, 0);
}

// The second argument is the byte's position, which matters only for unsigned 16-bit samples.
// Their midpoint is 0x8000, so the 0x80 falls on the odd byte in little-endian order and on the
// even one in big-endian.
TEST(Dsp, SilenceMatchesTheFormat) {
  struct Case {
    int format;
    unsigned char even, odd;
  } cases[] = {{AFMT_U8, 0x80, 0x80},        {AFMT_S8, 0, 0},         {AFMT_S16_LE, 0, 0},
               {AFMT_U16_LE, 0x00, 0x80},    {AFMT_U16_BE, 0x80, 0},  {AFMT_MU_LAW, 0xff, 0xff},
               {AFMT_A_LAW, 0xd5, 0xd5}};
  for (const auto& c : cases) {
    EXPECT_EQ(silence_byte(c.format, 0), c.even) << c.format;
    EXPECT_EQ(silence_byte(c.format, 1), c.odd) << c.format;
  }
}

TEST(Mixer, AnswersTheProfile) {
  struct Case {
    const char* profile;
    const char *id, *name;
    int devmask, recmask, recsrc, stereodevs, caps, channel, level;
  } cases[] = {
      {"oss", "OSSEMU", "Emulated OSS Mixer", 0x9d1, 0x1c0, 0x80, 0x151, 1, 4, 0x4b4b},
      {"padsp", "PULSEAUDIO", "PulseAudio Virtual OSS", 0x1010, 0x1000, 0x1000, 0, 0, 4, 0x6464},
      // aoss's levels come with junk in the high bytes; the levels proper are 0.
      {"aoss", "alsa-oss", "alsa-oss", 0x1001, 0x1000, 0x1000, 0, 0, 0, 0x01010000},
      {"aoss", "alsa-oss", "alsa-oss", 0x1001, 0x1000, 0x1000, 0, 0, 12, 0x7f55c000},
  };
  for (const auto& c : cases) {
    Mixer mixer(profile(c.profile).mixer);
    mixer_info info{};
    ASSERT_EQ(mixer.request(SOUND_MIXER_INFO, &info), 0);
    EXPECT_STREQ(info.id, c.id);
    EXPECT_STREQ(info.name, c.name);
    const std::pair<unsigned long, int> answers[] = {
        {SOUND_MIXER_READ_DEVMASK, c.devmask},       {SOUND_MIXER_READ_RECMASK, c.recmask},
        {SOUND_MIXER_READ_RECSRC, c.recsrc},         {SOUND_MIXER_READ_STEREODEVS, c.stereodevs},
        {SOUND_MIXER_READ_CAPS, c.caps},             {MIXER_READ(c.channel), c.level},
    };
    for (const auto& [code, expected] : answers) {
      // No expected answer is -1, so a request that returns 0 without writing its answer is
      // caught.
      int value = -1;
      EXPECT_EQ(mixer.request(code, &value), 0) << c.profile << std::hex << code;
      EXPECT_EQ(value, expected) << c.profile << std::hex << code;
    }
    int value = 0;
    EXPECT_EQ(mixer.request(MIXER_READ(1), &value), EINVAL);  // Bass is not present
    // Whether channel 4 can be read must follow bit 4 of the device mask: set in 0x9d1 and 0x1010,
    // clear in 0x1001.
    EXPECT_EQ(mixer.request(MIXER_READ(4), &value) == 0, ((c.devmask >> 4) & 1) == 1);  // nor Pcm on aoss
    EXPECT_EQ(mixer.request(SNDCTL_DSP_SPEED, &value), EINVAL);
  }
}

TEST(Mixer, WritesStoreLevelsAsADriverWould) {
  // One mixer serves all rows, so the level written in the first can be read back at the end.
  Mixer mixer(profile("oss").mixer);
  // The low byte is the left side and the high byte the right: in 0x6e32 the right side, 110, is
  // cut to 100 (0x64) and the left stays 50. A mono channel copies its left side to both. Of the
  // sources asked for in 0x1c0 the lowest bit, 0x40, is kept.
  struct Case {
    unsigned long request;
    int written, answer;
  } cases[] = {
      {MIXER_WRITE(4), 0x6e32, 0x6432},  // sides are percentages
      {MIXER_WRITE(7), 0x1020, 0x2020},  // Mic is mono
      {SOUND_MIXER_WRITE_RECSRC, 0x1c0, 0x40},  // one source at a time
      {SOUND_MIXER_WRITE_RECSRC, 0x800, 0},     // Rec is not recordable
  };
  for (const auto& c : cases) {
    int value = c.written;
    EXPECT_EQ(mixer.request(c.request, &value), 0);
    EXPECT_EQ(value, c.answer) << std::hex << c.request;
  }
  int value = 0;
  EXPECT_EQ(mixer.request(MIXER_READ(4), &value), 0);
  EXPECT_EQ(value, 0x6432);
  value = 0x3232;
  EXPECT_EQ(mixer.request(MIXER_WRITE(1), &value), EINVAL);
}

}  // namespace
}  // namespace ossemu
