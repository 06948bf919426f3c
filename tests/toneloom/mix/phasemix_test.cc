// SPDX-License-Identifier: BSD-2-Clause
// Each harmonic's phase: a starting offset in table entries, after which
// every mixer plays the formula from those offsets, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mixer.h"
#include "mixer_paths.h"
#include "output.h"
#include "pitchmix.h"

namespace {

std::string kept;

const OutputOps kKeep{
    .name = "kept",
    .state =
        [](void*, bool, OutputState* now) {
          *now = OutputState{};
          now->free_fragments = 1;
          return 0;
        },
    .write =
        [](void*, const void* data, size_t bytes) {
          kept.append(static_cast<const char*>(data), bytes);
          return static_cast<long>(bytes);
        },
};

// The formula with offsets: t samples after a restart, harmonic j of a
// fundamental of `pitch` hundredths stands at phase_entries(phase j) +
// j x pitch / 100 x t entries. One fragment of n samples from there, as the
// device receives it (16-bit samples, or bytes around 128).
std::string formula_fragment(const MixInput& in, const std::vector<int>& phases, uint64_t t) {
  const uint32_t N = in.rate;
  const int pitch = in.pitch > 0 ? in.pitch : 100 * in.freq;
  const int n = in.fragment_frames;
  const uint64_t M = uint64_t{100} * N;
  std::vector<uint32_t> off(static_cast<size_t>(in.harmonics));
  std::vector<uint8_t> frac(off.size());
  for (int j = 1; j <= in.harmonics; ++j) {
    const uint64_t P = (uint64_t{100} * phase_entries(phases[static_cast<size_t>(j - 1)], N) +
                        static_cast<uint64_t>(j) * static_cast<uint64_t>(pitch) % M * (t % M)) %
                       M;
    off[static_cast<size_t>(j - 1)] = static_cast<uint32_t>(P / 100);
    frac[static_cast<size_t>(j - 1)] = static_cast<uint8_t>(P % 100);
  }
  std::vector<int16_t> mono(static_cast<size_t>(n), 0);
  bool mixed;
  if (in.format == 16)
    mixed = mix_fraction_formula(mono.data(), n, static_cast<const int16_t*>(in.table), 0, N, pitch, in.levels,
                                 in.harmonics, off.data(), frac.data());
  else
    mixed = mix_fraction_formula(mono.data(), n, static_cast<const uint8_t*>(in.table), 128, N, pitch, in.levels,
                                 in.harmonics, off.data(), frac.data());
  if (!mixed) mono.assign(mono.size(), 0);
  std::string bytes;
  for (int16_t sample : mono) {
    if (in.format == 16)
      bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    else
      bytes += static_cast<char>(std::clamp(sample + 128, 0, 255));
  }
  return bytes;
}

TEST(Phases, DegreesBecomeTheNearestEntryHalvesUp) {
  const struct {
    int degrees;
    uint32_t N, entry;
  } cases[] = {
      {0, 22050, 0},       {90, 22050, 5513},    // 5512.5
      {180, 8000, 4000},   {359, 44100, 43978},  // 43977.5
      {1, 48000, 133},     {1, 3, 0},            // 0.0083 of an entry
      {359, 2, 0},         {120, 3, 1},          // 1.994 rounds to a whole turn
      {270, 96000, 72000}, {45, 11025, 1378},    // 1378.125
  };
  for (const auto& c : cases) EXPECT_EQ(phase_entries(c.degrees, c.N), c.entry) << c.degrees << " degrees of " << c.N;
}

// Whole hertz through the cache, fractional pitches through the fractional
// mixer, 16 and 8 bits, on every path of the fast mixer; phase edits of one
// harmonic and restarts between fragments.
TEST(Phases, EveryMixerPlaysTheFormulaWithOffsets) {
  on_every_path([] {
    std::mt19937 random(39);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const unsigned rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
    const int counts[] = {1, 2, 13, 40};
    for (unsigned rate : rates) {
      for (int harmonics : counts) {
        for (int bits : {16, 8}) {
          for (bool fraction : {false, true}) {
            std::vector<int16_t> wide(rate);
            std::vector<uint8_t> narrow(rate);
            for (auto& s : wide) s = static_cast<int16_t>(random());
            for (auto& s : narrow) s = static_cast<uint8_t>(random());
            std::vector<int> levels(static_cast<size_t>(harmonics)), phases(levels.size());
            for (int& a : levels) a = pick(0, 3) ? pick(1, 99999) : 0;
            // Phase sets: spread at random, all 180, one harmonic alone.
            const int kind = pick(0, 2);
            for (size_t j = 0; j < phases.size(); ++j)
              phases[j] = kind == 0 ? pick(0, 359) : kind == 1 ? 180 : j == phases.size() / 2 ? 90 : 0;
            MixInput in{};
            in.table = bits == 16 ? static_cast<const void*>(wide.data()) : narrow.data();
            in.levels = levels.data();
            in.harmonics = harmonics;
            in.freq = pick(1, 2000);
            in.pitch = fraction ? 100 * in.freq + pick(1, 99) : 0;
            in.rate = rate;
            in.format = bits;
            in.fragment_frames = 64 << pick(0, 4);
            in.fragment_bytes = in.fragment_frames * bits / 8;
            in.fragments = 2;
            in.phases = phases.data();
            MixState state;
            uint64_t t = 0;
            for (int call = 0; call < 12; ++call) {
              SCOPED_TRACE(std::to_string(rate) + "/s, " + std::to_string(harmonics) + " harmonics, " +
                           std::to_string(bits) + " bits, pitch " +
                           std::to_string(in.pitch ? in.pitch : 100 * in.freq) + ", call " + std::to_string(call));
              kept.clear();
              ASSERT_EQ(mix_and_play(state, in, kKeep, nullptr), 0);
              std::string expected;
              for (int f = 0; f < in.fragments; ++f, t += static_cast<uint64_t>(in.fragment_frames))
                expected += formula_fragment(in, phases, t);
              ASSERT_EQ(kept, expected);
              switch (pick(0, 3)) {
                case 0:
                  phases[static_cast<size_t>(pick(0, harmonics - 1))] = pick(0, 359);
                  break;
                case 1:
                  restart_phases(state);
                  t = 0;
                  break;
                default:
                  break;
              }
            }
            int sounding = 0;
            for (int j = 1; j <= harmonics; ++j)
              sounding += levels[static_cast<size_t>(j - 1)] > 0 && static_cast<unsigned>(j * in.freq) < rate / 2;
            if (!fraction && sounding >= 2) {
              EXPECT_GT(state.cache.stats().mixed, 0u) << "phases keep the cache";
            }
          }
        }
      }
    }
  });
}

// With phases the samples are still a function of the fundamental's offset:
// a period of 100 samples is mixed once and then looked up.
TEST(Phases, TheCacheServesThemAsItServesPhaseZero) {
  std::vector<int16_t> table(44100);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>(i * 7919 % 65536 - 32768);
  std::vector<int> levels(13, 10000), phases(13);
  for (size_t j = 0; j < phases.size(); ++j) phases[j] = static_cast<int>(j * 47 % 360);
  MixInput in{table.data(), levels.data(), 13, 441, 44100, 16, 0, 2048, 1024, 4, 0, false, 0, phases.data()};
  MixState state;
  kept.clear();
  ASSERT_EQ(mix_and_play(state, in, kKeep, nullptr), 0);
  EXPECT_EQ(kept, formula_fragment(in, phases, 0) + formula_fragment(in, phases, 1024) +
                      formula_fragment(in, phases, 2048) + formula_fragment(in, phases, 3072));
  EXPECT_EQ(state.cache.stats().direct, 0u);
  EXPECT_EQ(state.cache.stats().mixed, 100u);
}

// No phases, a null pointer, and all-zero phases: the same bytes.
TEST(Phases, AllZeroIsTodaysSoundBitForBit) {
  std::mt19937 random(3);
  std::vector<int16_t> table(22050);
  for (auto& s : table) s = static_cast<int16_t>(random());
  std::vector<int> levels = {10000, 5000, 0, 2500, 1234, 99999, 1};
  const std::vector<int> zeros(levels.size(), 0);
  for (int pitch : {0, 46616}) {
    MixInput in{table.data(), levels.data(), 7, 440, 22050, 16, 0, 2048, 1024, 3, 0, false, pitch};
    MixState today, null_phases, zero_phases;
    std::string a, b, c;
    for (int call = 0; call < 4; ++call) {
      kept.clear();
      mix_and_play(today, in, kKeep, nullptr);
      a += kept;
      kept.clear();
      in.phases = nullptr;
      mix_and_play(null_phases, in, kKeep, nullptr);
      b += kept;
      kept.clear();
      in.phases = zeros.data();
      mix_and_play(zero_phases, in, kKeep, nullptr);
      c += kept;
      in.phases = nullptr;
    }
    EXPECT_EQ(b, a) << pitch;
    EXPECT_EQ(c, a) << pitch;
    EXPECT_EQ(a.size(), 4u * 3 * 2048);
  }
}

// A phase edit moves that harmonic alone: the others' samples go on as if
// nothing had changed.
TEST(Phases, AnEditMovesOnlyItsHarmonic) {
  std::vector<int16_t> table(8000);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>(i % 2000 * 16);
  std::vector<int> phases = {0, 0};
  const std::vector<int> only_first = {10000, 0};
  MixInput in{table.data(), only_first.data(), 2, 100, 8000, 16, 0, 200, 100, 1, 0, false, 0, phases.data()};
  MixState state;
  mix_and_play(state, in, kKeep, nullptr);
  phases[1] = 90;  // the silent second harmonic moves; the first goes on
  kept.clear();
  mix_and_play(state, in, kKeep, nullptr);
  EXPECT_EQ(kept, formula_fragment(in, phases, 100));
  EXPECT_EQ(state.off[0], 100u * 200 % 8000);
  EXPECT_EQ(state.off[1], (2u * 100 * 200 + 2000) % 8000);
}

}  // namespace
