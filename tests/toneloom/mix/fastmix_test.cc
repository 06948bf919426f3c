// SPDX-License-Identifier: BSD-2-Clause
#include "fastmix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "mixer.h"
#include "mixer_paths.h"

namespace {

// Checks the fast mixer against the plain one, sample for sample, starting with the exact division
// it relies on. Random settings are drawn from a seeded generator and copied, then mix_fragment
// works on one copy and fast_mix_fragment on the other. Offsets and samples carry over from one
// fragment to the next, so a slip in either shows up later too. Mixer comparisons run under
// on_every_path, which switches the global fastmix_vector, while the last test pins one small mix
// to figures worked out by hand.
TEST(ExactDivider, MatchesTruncatingDivisionUpToItsLimit) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> divisors = {2, 3, 7, 10, 16000, 16001, 32000, 32001, 65535, 65536, 131999, 1u << 30};
  for (int i = 0; i < 200; ++i) divisors.push_back(2 + random() % 200000);
  for (uint64_t d : divisors) {
    const ExactDivider divider(d);
    // The mixer's numerators reach about 2^33; its divisors stay below 2^18.
    ASSERT_GE(divider.limit(), uint64_t{1} << 40) << d;
    // Capped at INT64_MAX so that the cast fits and -top below cannot overflow.
    const int64_t top = static_cast<int64_t>(std::min<uint64_t>(divider.limit(), INT64_MAX));
    std::vector<int64_t> numerators = {0, 1, -1, top, -top, top - 1, -(top - 1)};
    // The quotient steps at multiples of d, so each is tried with its neighbours. The last k gives
    // the highest multiple whose upper neighbour is still within top, since k * d is at most top -
    // 1.
    for (int64_t k : {int64_t{1}, int64_t{2}, int64_t{12345}, (top - 1) / static_cast<int64_t>(d)}) {
      const int64_t multiple = k * static_cast<int64_t>(d);
      for (int64_t x : {multiple - 1, multiple, multiple + 1}) {
        numerators.push_back(x);
        numerators.push_back(-x);
      }
    }
    for (int i = 0; i < 100; ++i) {
      const auto x = static_cast<int64_t>(random() % static_cast<uint64_t>(top));
      numerators.push_back(x);
      numerators.push_back(-x);
    }
    // The built-in division truncates toward zero, so -7 / 2 must give -3, where an arithmetic
    // shift alone would give -4.
    for (int64_t x : numerators) ASSERT_EQ(divider.divide(x), x / static_cast<int64_t>(d)) << x << " / " << d;
  }
  // A power of two divides exactly whatever the numerator.
  const ExactDivider eight(8);
  EXPECT_EQ(eight.divide(INT64_MIN), INT64_MIN / 8);
  EXPECT_EQ(eight.divide(INT64_MAX), INT64_MAX / 8);
}

// Random settings of the kind the screen allows, mixed fragment after
// fragment by both mixers from the same state.
template <typename Sample>
class Settings {
 public:
  // The order matters: freq, the table and the offsets need N, and the levels need harmonics.
  // Offsets start below N because they index the table.
  explicit Settings(std::mt19937& random) : random_(random) {
    static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000};
    // One time in four the rate is an arbitrary one, down to a table of a single entry.
    N = pick(0, 3) == 0 ? static_cast<uint32_t>(pick(1, 3000)) : rates[pick(0, 6)];
    n = pick(0, 4) == 0 ? pick(1, 8) : pick(1, 600);
    freq = pick(0, 3) == 0 ? pick(0, static_cast<int>(N)) : pick(1, 2000);
    harmonics = pick(1, 200);
    fill_levels();
    fill_table();
    for (int j = 0; j < harmonics; ++j) off.push_back(static_cast<uint32_t>(pick(0, static_cast<int>(N) - 1)));
    for (int l = 0; l < n; ++l) frag.push_back(static_cast<int16_t>(pick(-32768, 32767)));
  }

  uint32_t N;
  int n, freq, harmonics;
  // Unsigned 8-bit samples are centred on 128, 16-bit ones on zero.
  int bias = std::is_same_v<Sample, uint8_t> ? 128 : 0;
  std::vector<int> levels;
  std::vector<Sample> table;
  std::vector<uint32_t> off;
  std::vector<int16_t> frag;

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Mostly full scale or tiny or zero, so the weight is halved often and
  // amplitudes below D and skipped harmonics come up.
  void fill_levels() {
    // Style 0 makes every level 99999, overriding even kind 0. Style 1 silences about half,
    // including kind 2, because its line comes last. Styles 2 and 3 leave the mixture as drawn.
    const int style = pick(0, 3);
    for (int j = 0; j < harmonics; ++j) {
      const int kind = pick(0, 9);
      int a = pick(0, 99999);
      if (kind == 0) a = 0;
      if (kind == 1) a = pick(1, 20);
      if (kind == 2 || style == 0) a = 99999;
      if (style == 1 && kind < 5) a = 0;
      levels.push_back(a);
    }
  }

  // Random samples, or the extremes only, which saturate the mix.
  void fill_table() {
    const int lowest = std::numeric_limits<Sample>::min(), highest = std::numeric_limits<Sample>::max();
    const bool extremes = pick(0, 2) == 0;
    for (uint32_t i = 0; i < N; ++i) {
      const int value = extremes ? (pick(0, 1) ? highest : lowest) : pick(lowest, highest);
      table.push_back(static_cast<Sample>(value));
    }
  }

  std::mt19937& random_;
};

template <typename Sample>
void compare_on_random_settings(unsigned seed, int settings_count) {
  // The generator is seeded inside the lambda, so each path meets the same settings. A failed
  // ASSERT leaves just the lambda, and the other path still runs.
  on_every_path([&] {
    std::mt19937 random(seed);
    for (int s = 0; s < settings_count; ++s) {
      Settings<Sample> expected(random);
      // The copy has its own vectors but shares the generator by reference; copying draws nothing,
      // so both start equal.
      Settings<Sample> actual = expected;
      for (int fragment = 0; fragment < 6; ++fragment) {
        const bool expected_mixed =
            mix_fragment(expected.frag.data(), expected.n, expected.table.data(), expected.bias, expected.N,
                         expected.freq, expected.levels.data(), expected.harmonics, expected.off.data());
        const bool actual_mixed =
            fast_mix_fragment(actual.frag.data(), actual.n, actual.table.data(), actual.bias, actual.N, actual.freq,
                              actual.levels.data(), actual.harmonics, actual.off.data());
        ASSERT_EQ(actual_mixed, expected_mixed) << "settings " << s << " fragment " << fragment;
        ASSERT_EQ(actual.frag, expected.frag) << "settings " << s << " fragment " << fragment;
        ASSERT_EQ(actual.off, expected.off) << "settings " << s << " fragment " << fragment;
        // The next fragment plays another frequency, as when the user edits.
        if (random() % 3 == 0) actual.freq = expected.freq = static_cast<int>(random() % 3000);
      }
    }
  });
}

TEST(FastMixer, SameSamplesAndOffsetsAsTheFormulaFrom16BitTables) { compare_on_random_settings<int16_t>(11, 120); }

TEST(FastMixer, SameSamplesAndOffsetsAsTheFormulaFrom8BitTables) { compare_on_random_settings<uint8_t>(12, 60); }

TEST(FastMixer, AmplitudesBeyondTheScreenStillMatch) {
  // Far past 9.9999 the numerator outgrows the divider's exact range and the
  // mixer divides the slow way.
  std::vector<int16_t> table(1000);
  for (int i = 0; i < 1000; ++i) table[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
  // The largest level times a full-scale sample is about 7.0e13, well over 2^40, which is about
  // 1.1e12.
  const int levels[] = {7, std::numeric_limits<int>::max(), 123456789, 3, std::numeric_limits<int>::max()};
  on_every_path([&] {
    std::vector<int16_t> expected(50, 1000), actual = expected;
    uint32_t expected_off[5] = {1, 2, 3, 4, 5}, actual_off[5] = {1, 2, 3, 4, 5};
    mix_fragment(expected.data(), 50, table.data(), 0, 1000, 37, levels, 5, expected_off);
    fast_mix_fragment(actual.data(), 50, table.data(), 0, 1000, 37, levels, 5, actual_off);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(std::vector<uint32_t>(actual_off, actual_off + 5), std::vector<uint32_t>(expected_off, expected_off + 5));
  });
}

TEST(FastMixer, WorkedExample) {
  std::vector<int16_t> table(8000, 0);
  table[1000] = 23170;
  table[2000] = 32767;
  table[3000] = 23170;
  table[6000] = -32767;
  const int levels[] = {10000, 6000, 0};
  uint32_t off[3] = {0, 0, 0};
  int16_t frag[4] = {111, 222, 333, 444};
  EXPECT_TRUE(fast_mix_fragment(frag, 4, table.data(), 0, 8000, 1000, levels, 3, off));
  // Second sample: (10000 * 23170 + 6000 * 32767) / 16000 = 26768.875, truncated to 26768.
  EXPECT_EQ(std::vector<int16_t>(frag, frag + 4), (std::vector<int16_t>{0, 26768, 20479, 2193}));
  // Harmonic j moves 4 * j * 1000 entries modulo 8000, giving 4000, 0 and 4000; the third moves
  // although its level is zero.
  EXPECT_EQ(std::vector<uint32_t>(off, off + 3), (std::vector<uint32_t>{4000, 0, 4000}));
}

}  // namespace
