// SPDX-License-Identifier: BSD-2-Clause
// The channel modes in the mixer: each channel is the mono mix with the
// mode's operation applied exactly, at 16 and 8 bits, the level included.
#include "channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mixer.h"
#include "output.h"
#include "pitchmix.h"

namespace {

long take_all(void*, const void*, size_t bytes) { return static_cast<long>(bytes); }
int always_room(void*, bool, OutputState* now) {
  *now = OutputState{};
  now->free_fragments = 1;
  return 0;
}
const OutputOps kAll{.name = "all", .state = always_room, .write = take_all};

constexpr uint32_t kRate = 8000;
constexpr int kFrames = 100;

// One cycle of a sine over N entries, full scale 32767, or about 128 in bytes.
std::vector<int16_t> sine16(uint32_t N) {
  std::vector<int16_t> table(N);
  for (uint32_t i = 0; i < N; ++i) table[i] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * M_PI * i / N)));
  return table;
}
std::vector<uint8_t> sine8(uint32_t N) {
  std::vector<uint8_t> table(N);
  for (uint32_t i = 0; i < N; ++i) table[i] = static_cast<uint8_t>(128 + std::lround(127 * std::sin(2 * M_PI * i / N)));
  return table;
}

MixInput input(const void* table, const int* levels, int harmonics, int bits, int stereo, int mode) {
  const int bytes = kFrames * (bits / 8) * (stereo ? 2 : 1);
  MixInput in{table, levels, harmonics, 0, kRate, bits, stereo, bytes, kFrames, 1};
  in.freq = 440;
  in.channel_mode = mode;
  return in;
}

// A channel of the fragment state holds, as centred samples.
std::vector<int> channel(const MixState& state, int bits, int stereo, int which) {
  std::vector<int> out;
  const int step = stereo ? 2 : 1;
  for (int l = 0; l < kFrames; ++l) {
    const int i = l * step + which;
    if (bits == 16) {
      int16_t v;
      std::memcpy(&v, state.frag + 2 * i, 2);
      out.push_back(v);
    } else {
      out.push_back(state.frag[i] - 128);
    }
  }
  return out;
}

struct Tables {
  std::vector<int16_t> t16 = sine16(kRate);
  std::vector<uint8_t> t8 = sine8(kRate);
  const void* of(int bits) const { return bits == 16 ? static_cast<const void*>(t16.data()) : t8.data(); }
};

// Left and right of each mode against the mono mix, fragment after fragment,
// at 16 and 8 bits and at a level: left, right and both copy it or silence a
// side; antiphase inverts it exactly.
TEST(ChannelModes, EachSideIsTheMonoMixWithTheModesOperation) {
  Tables tables;
  const int levels[] = {10000, 5000, 2500};
  for (int bits : {16, 8}) {
    for (int level : {0, -65}) {
      for (int mode : {kBoth, kLeft, kRight, kAntiphase}) {
        SCOPED_TRACE(std::string(channel_mode_name(mode)) + " " + std::to_string(bits) + " bits, level " +
                     std::to_string(level));
        MixInput mono_in = input(tables.of(bits), levels, 3, bits, 0, kMono);
        MixInput stereo_in = input(tables.of(bits), levels, 3, bits, 1, mode);
        mono_in.level = stereo_in.level = level;
        MixState mono, stereo;
        for (int fragment = 0; fragment < 4; ++fragment) {
          ASSERT_EQ(mix_and_play(mono, mono_in, kAll, nullptr), 0);
          ASSERT_EQ(mix_and_play(stereo, stereo_in, kAll, nullptr), 0);
          const std::vector<int> m = channel(mono, bits, 0, 0);
          const std::vector<int> silence(kFrames, 0);
          std::vector<int> inverted;
          for (int v : m) inverted.push_back(-v);
          const std::vector<int> left = channel(stereo, bits, 1, 0), right = channel(stereo, bits, 1, 1);
          EXPECT_EQ(left, mode == kRight ? silence : m);
          EXPECT_EQ(right, mode == kLeft ? silence : mode == kAntiphase ? inverted : m);
        }
        EXPECT_EQ(stereo.filled_channels, 2);
      }
    }
  }
}

// A mix that saturates to the most negative value (here a table that holds
// it) is held at -32767 (the byte 1) in a stereo mode, so that antiphase
// stays exact; mono plays it as it always did.
TEST(ChannelModes, ASaturatedMixNeverHoldsTheValueThatCannotBeInverted) {
  const std::vector<int16_t> t16(kRate, -32768);
  const std::vector<uint8_t> t8(kRate, 0);
  const int levels[] = {10000};
  for (int bits : {16, 8}) {
    const void* table = bits == 16 ? static_cast<const void*>(t16.data()) : t8.data();
    MixState mono, stereo;
    MixInput mono_in = input(table, levels, 1, bits, 0, kMono);
    ASSERT_EQ(mix_and_play(mono, mono_in, kAll, nullptr), 0);
    EXPECT_EQ(channel(mono, bits, 0, 0)[0], bits == 16 ? -32768 : -128);
    MixInput in = input(table, levels, 1, bits, 1, kAntiphase);
    ASSERT_EQ(mix_and_play(stereo, in, kAll, nullptr), 0);
    EXPECT_EQ(channel(stereo, bits, 1, 0), std::vector<int>(kFrames, bits == 16 ? -32767 : -127));
    EXPECT_EQ(channel(stereo, bits, 1, 1), std::vector<int>(kFrames, bits == 16 ? 32767 : 127));
  }
}

// A mode chosen between two fragments is heard from the next one.
TEST(ChannelModes, ANewModeIsHeardFromTheNextFragment) {
  Tables tables;
  const int levels[] = {10000};
  MixInput in = input(tables.of(16), levels, 1, 16, 1, kLeft);
  MixState state;
  ASSERT_EQ(mix_and_play(state, in, kAll, nullptr), 0);
  EXPECT_EQ(channel(state, 16, 1, 1), std::vector<int>(kFrames, 0));
  in.channel_mode = kAntiphase;
  ASSERT_EQ(mix_and_play(state, in, kAll, nullptr), 0);
  const std::vector<int> left = channel(state, 16, 1, 0), right = channel(state, 16, 1, 1);
  for (int l = 0; l < kFrames; ++l) ASSERT_EQ(right[l], -left[l]) << l;
  EXPECT_NE(left, std::vector<int>(kFrames, 0));
}

// The right channel's weight over the documented times: the left alone for
// the first second, a crossfade over the first hundredth of each second
// that follows, the right alone for the rest of the odd seconds.
TEST(ChannelModes, AlternateChangesSideAtEachSecondWithAShortCrossfade) {
  const unsigned rate = 8000;
  const int fade = 80;
  EXPECT_EQ(alternate_fade_frames(rate), fade);
  const struct {
    uint64_t t;
    int weight;
  } times[] = {{0, 0},          {7999, 0},        {8000, 1},           {8039, 40},       {8079, 80},
               {8080, 80},      {15999, 80},      {16000, 79},         {16079, 0},       {16080, 0},
               {24000, 1},      {24079, 80},      {32000, 79},         {1000 * 16000 + 1, 78}};
  for (const auto& c : times) EXPECT_EQ(alternate_right_weight(c.t, rate), c.weight) << c.t;

  // The mix: each side the mono sample times its weight, truncated.
  Tables tables;
  const int levels[] = {10000};
  MixInput in = input(tables.of(16), levels, 1, 16, 1, kAlternate);
  MixInput mono_in = input(tables.of(16), levels, 1, 16, 0, kMono);
  MixState state, mono;
  for (uint64_t t = 0; t < 2 * rate + 200; t += kFrames) {
    ASSERT_EQ(mix_and_play(state, in, kAll, nullptr), 0);
    ASSERT_EQ(mix_and_play(mono, mono_in, kAll, nullptr), 0);
    const std::vector<int> m = channel(mono, 16, 0, 0);
    const std::vector<int> left = channel(state, 16, 1, 0), right = channel(state, 16, 1, 1);
    for (int l = 0; l < kFrames; ++l) {
      const int w = alternate_right_weight(t + static_cast<uint64_t>(l), rate);
      ASSERT_EQ(left[l], m[l] * (fade - w) / fade) << t + static_cast<uint64_t>(l);
      ASSERT_EQ(right[l], m[l] * w / fade) << t + static_cast<uint64_t>(l);
    }
  }
}

// Beat: the left channel is the mono mix, the right the same harmonics on
// the fundamental raised by the offset (hundredths included), from the
// left's phases when the mode starts and with its own phases from then on,
// through an amplitude edit and a fundamental in hundredths.
TEST(ChannelModes, BeatPlaysTheRightChannelOnTheRaisedFundamentalWithItsOwnPhases) {
  const auto table = sine16(kRate);
  std::vector<int> levels = {10000, 3000};
  MixInput in = input(table.data(), levels.data(), 2, 16, 1, kBoth);
  in.beat = 425;
  MixInput mono_in = input(table.data(), levels.data(), 2, 16, 0, kMono);
  MixState state, mono;
  // A fragment in both moves the phases on first.
  ASSERT_EQ(mix_and_play(state, in, kAll, nullptr), 0);
  ASSERT_EQ(mix_and_play(mono, mono_in, kAll, nullptr), 0);
  in.channel_mode = kBeat;
  std::vector<uint32_t> off = {440u * kFrames % kRate, 880u * kFrames % kRate};
  std::vector<uint8_t> frac(2, 0);
  std::vector<int16_t> expected(kFrames);
  for (int fragment = 0; fragment < 6; ++fragment) {
    if (fragment == 3) levels[1] = 6000;  // an edit: both channels go on from their phases
    ASSERT_EQ(mix_and_play(state, in, kAll, nullptr), 0);
    ASSERT_EQ(mix_and_play(mono, mono_in, kAll, nullptr), 0);
    EXPECT_EQ(channel(state, 16, 1, 0), channel(mono, 16, 0, 0));
    mix_fraction_formula(expected.data(), kFrames, table.data(), 0, kRate, 44425, levels.data(), 2, off.data(),
                         frac.data());
    EXPECT_EQ(channel(state, 16, 1, 1), std::vector<int>(expected.begin(), expected.end())) << fragment;
  }
  // A restart puts both channels back at phase 0.
  restart_phases(state);
  EXPECT_EQ(std::vector<uint32_t>(state.channels.off, state.channels.off + 2), std::vector<uint32_t>(2, 0));
  EXPECT_EQ(std::vector<uint8_t>(state.channels.frac, state.channels.frac + 2), std::vector<uint8_t>(2, 0));
}

// The level glides alike on both channels of the beat mode.
TEST(ChannelModes, BeatTakesTheLevelOnBothChannels) {
  const auto table = sine16(kRate);
  const int levels[] = {10000};
  MixInput in = input(table.data(), levels, 1, 16, 1, kBeat);
  in.beat = 100;
  MixInput alone = input(table.data(), levels, 1, 16, 0, kMono);
  alone.freq = 441;
  MixState state, right;
  for (int fragment = 0; fragment < 4; ++fragment) {
    in.level = alone.level = fragment < 2 ? 0 : -120;
    ASSERT_EQ(mix_and_play(state, in, kAll, nullptr), 0);
    ASSERT_EQ(mix_and_play(right, alone, kAll, nullptr), 0);
    EXPECT_EQ(channel(state, 16, 1, 1), channel(right, 16, 0, 0)) << fragment;
  }
}

TEST(ChannelModes, NamesAndBeatOffsetsAreReadExactly) {
  for (int mode = 0; mode < kChannelModes; ++mode) EXPECT_EQ(channel_mode_named(channel_mode_name(mode)), mode);
  for (const char* bad : {"", "Mono", "stereo", "both "}) EXPECT_EQ(channel_mode_named(bad), -1) << bad;
  const struct {
    const char* text;
    int hundredths;  // -1: refused
  } beats[] = {{"4", 400},    {"0.01", 1},  {"40", 4000},  {"40.00", 4000}, {"12.5", 1250}, {".5", 50},
               {"4 \t\r", 400}, {"0", -1},   {"0.00", -1},  {"40.01", -1},  {"0.001", -1},  {"-4", -1},
               {"", -1},      {"four", -1}, {"4Hz", -1},   {"1e1", -1},    {".", -1},      {"99999999999", -1}};
  for (const auto& c : beats) {
    int got = -1;
    EXPECT_EQ(parse_beat(c.text, &got), c.hundredths >= 0) << c.text;
    if (c.hundredths >= 0) {
      EXPECT_EQ(got, c.hundredths) << c.text;
    }
  }
}

}  // namespace
