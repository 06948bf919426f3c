// SPDX-License-Identifier: BSD-2-Clause
#include "pitchmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "cachemix.h"
#include "mixer.h"
#include "mixer_paths.h"
#include "output.h"

namespace {

// Checks a mixer that steps through a one-second table in hundredths of a hertz. Its samples and
// phases are compared exactly with a formula version, with the whole-hertz mixer, with a cached
// route and with the player that wraps it, and its sines are measured by a fit. Phase lives with
// the caller, as whole entries in off and hundredths of an entry in frac. A mix call advances
// both, so fragments must run in order on the same arrays. Comparisons therefore give each mixer
// its own copies, and compare those as well as the sound.
std::vector<int16_t> sine_table(uint32_t rate) {
  std::vector<int16_t> table(rate);
  // The table holds one cycle over rate entries, so a step of f entries a sample plays f Hz. At
  // rate 8000, entry 2000 is the peak, 32767, which still fits an int16_t.
  for (uint32_t i = 0; i < rate; ++i) table[i] = static_cast<int16_t>(std::lrint(32767 * std::sin(2 * M_PI * i / rate)));
  return table;
}

// Random settings with a pitch in hundredths, phases anywhere between entries.
template <typename Sample>
struct Settings {
  // All values come from the one generator in a fixed order, so adding or moving a draw changes
  // every setting that a seed gives after it.
  explicit Settings(std::mt19937& random) {
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000};
    // About one table in four has an arbitrary length, down to a single entry, where every phase
    // wraps to entry 0. The others use a listed rate.
    N = pick(0, 3) == 0 ? static_cast<uint32_t>(pick(1, 3000)) : rates[pick(0, 6)];
    n = pick(0, 4) == 0 ? pick(1, 9) : pick(1, 3000);
    // Mostly below half the rate, sometimes whole hertz, sometimes past it.
    pitch = pick(0, 4) == 0 ? pick(0, 100 * static_cast<int>(N)) : pick(1, 200000);
    // Drops the hundredths to get a whole pitch, 46616 becoming 46600. The starting frac below is
    // still random, so a whole step can begin between entries.
    if (pick(0, 5) == 0) pitch -= pitch % 100;
    harmonics = pick(1, 100);
    const int style = pick(0, 3);
    for (int j = 0; j < harmonics; ++j) {
      const int kind = pick(0, 9);
      int a = pick(0, 99999);
      if (kind == 0) a = 0;
      if (kind == 1) a = pick(1, 20);
      // The last override wins: with style 0 every harmonic ends at 99999, even one that kind 0
      // had just set to 0.
      if (kind == 2 || style == 0) a = 99999;
      levels.push_back(a);
      // A starting phase is off + frac / 100 entries, with off below N and frac below 100. N is at
      // least 1, so the range is never empty.
      off.push_back(static_cast<uint32_t>(pick(0, static_cast<int>(N) - 1)));
      frac.push_back(static_cast<uint8_t>(pick(0, 99)));
    }
    const int lowest = std::numeric_limits<Sample>::min(), highest = std::numeric_limits<Sample>::max();
    // A third of the tables hold nothing but the sample type's two limits, which drives the sums
    // and the differences between neighbouring entries to their largest.
    const bool extremes = pick(0, 2) == 0;
    for (uint32_t i = 0; i < N; ++i)
      table.push_back(static_cast<Sample>(extremes ? (pick(0, 1) ? highest : lowest) : pick(lowest, highest)));
    // The output starts as noise, the same for both mixers, so a sample that only one of them
    // writes shows up as a difference.
    for (int l = 0; l < n; ++l) frag.push_back(static_cast<int16_t>(pick(-32768, 32767)));
  }

  uint32_t N;
  int n, pitch, harmonics;
  // Unsigned 8-bit samples have their silence at 128, signed 16-bit ones at 0.
  int bias = std::is_same_v<Sample, uint8_t> ? 128 : 0;
  std::vector<int> levels;
  std::vector<Sample> table;
  std::vector<uint32_t> off;
  std::vector<uint8_t> frac;
  std::vector<int16_t> frag;
};

template <typename Sample>
void compare_on_random_settings(unsigned seed, int settings_count) {
  on_every_path([&] {
    // Seeded inside the lambda, so each run of it meets the same settings.
    std::mt19937 random(seed);
    for (int s = 0; s < settings_count; ++s) {
      Settings<Sample> expected(random);
      // A deep copy, so each mixer writes its own fragment and phases. These carry over the four
      // fragments, and a wrong phase at the end of one also spoils the next.
      Settings<Sample> actual = expected;
      for (int fragment = 0; fragment < 4; ++fragment) {
        const bool expected_mixed = mix_fraction_formula(
            expected.frag.data(), expected.n, expected.table.data(), expected.bias, expected.N, expected.pitch,
            expected.levels.data(), expected.harmonics, expected.off.data(), expected.frac.data());
        const bool actual_mixed =
            fast_mix_fraction(actual.frag.data(), actual.n, actual.table.data(), actual.bias, actual.N, actual.pitch,
                              actual.levels.data(), actual.harmonics, actual.off.data(), actual.frac.data());
        ASSERT_EQ(actual_mixed, expected_mixed) << "settings " << s << " fragment " << fragment;
        ASSERT_EQ(actual.frag, expected.frag) << "settings " << s << " fragment " << fragment;
        ASSERT_EQ(actual.off, expected.off) << "settings " << s << " fragment " << fragment;
        ASSERT_EQ(actual.frac, expected.frac) << "settings " << s << " fragment " << fragment;
        // Now and then the pitch changes while the phases stay, as when a playing tone is retuned.
        // Both sides must get the same new value.
        if (random() % 3 == 0) actual.pitch = expected.pitch = static_cast<int>(random() % 300000);
      }
    }
  });
}

TEST(PitchMixer, FastPathMatchesTheFormulaFrom16BitTables) { compare_on_random_settings<int16_t>(21, 150); }

TEST(PitchMixer, FastPathMatchesTheFormulaFrom8BitTables) { compare_on_random_settings<uint8_t>(22, 60); }

// A fraction of 0 reads the entries themselves: both fractional paths play a
// whole pitch exactly as mix_fragment does, and mix_pitch sends it through
// the cache.
TEST(PitchMixer, WholeHertzIsTodaysMixBitForBit) {
  on_every_path([] {
    std::mt19937 random(5);
    for (uint32_t N : {8000u, 22050u, 48000u, 11025u}) {
      std::vector<int16_t> table(N);
      for (auto& sample : table) sample = static_cast<int16_t>(random());
      // 5512 is just below half of 11025, and 7999 is one entry short of a full turn of the
      // 8000-entry table.
      for (int freq : {1, 440, 1000, 5512, 7999}) {
        std::vector<int> levels(13);
        for (int& a : levels) a = static_cast<int>(random() % 100000) * (random() % 4 != 0);
        std::vector<uint32_t> off_today(13, 0), off_cache(13, 0), off_formula(13, 0), off_fast(13, 0);
        std::vector<uint8_t> frac_cache(13, 0), frac_formula(13, 0), frac_fast(13, 0);
        std::vector<int16_t> today(1024), cached(1024), formula(1024), fast(1024);
        // A new cache for each freq, kept over its five fragments, so that later fragments can
        // meet what earlier ones left in it.
        MixCache cache;
        for (int fragment = 0; fragment < 5; ++fragment) {
          SCOPED_TRACE("N " + std::to_string(N) + " freq " + std::to_string(freq));
          // Only this mixer takes hertz; the other three take hundredths, hence 100 * freq.
          mix_fragment(today.data(), 1024, table.data(), 0, N, freq, levels.data(), 13, off_today.data());
          mix_pitch(cache, cached.data(), 1024, table.data(), 0, N, 100 * freq, levels.data(), 13, off_cache.data(),
                    frac_cache.data());
          mix_fraction_formula(formula.data(), 1024, table.data(), 0, N, 100 * freq, levels.data(), 13,
                               off_formula.data(), frac_formula.data());
          fast_mix_fraction(fast.data(), 1024, table.data(), 0, N, 100 * freq, levels.data(), 13, off_fast.data(),
                            frac_fast.data());
          ASSERT_EQ(cached, today);
          ASSERT_EQ(formula, today);
          ASSERT_EQ(fast, today);
          ASSERT_EQ(off_cache, off_today);
          ASSERT_EQ(off_formula, off_today);
          ASSERT_EQ(off_fast, off_today);
          ASSERT_EQ(frac_fast, std::vector<uint8_t>(13, 0));
        }
      }
    }
  });
}

// Back to whole hertz after a fraction: the phases settle on whole entries,
// harmonic j at j times the fundamental's, and the cache serves them again.
TEST(PitchMixer, BackToWholeHertzTheCacheServesAgain) {
  const uint32_t N = 48000;
  const auto table = sine_table(N);
  const std::vector<int> levels = {10000, 5000, 2500};
  std::vector<uint32_t> off(3, 0);
  std::vector<uint8_t> frac(3, 0);
  std::vector<int16_t> frag(4096);
  MixCache cache;
  for (int fragment = 0; fragment < 3; ++fragment)
    mix_pitch(cache, frag.data(), 4096, table.data(), 0, N, 46616, levels.data(), 3, off.data(), frac.data());
  // 3 x 4096 samples of 466.16 Hz: the fundamental at 12288 x 466.16 = 5728174.08 entries, 16174.08 modulo N.
  EXPECT_EQ(off[0], 16174u);
  EXPECT_EQ(frac[0], 8);
  // The fractions are dropped, not rounded into the harmonics: 16174, 32348, and 48522 - 48000 =
  // 522.
  std::vector<uint32_t> settled = {16174, 2 * 16174 % N, 3 * 16174 % N};
  std::vector<int16_t> expected(4096);
  mix_fragment(expected.data(), 4096, table.data(), 0, N, 466, levels.data(), 3, settled.data());
  // Copied before the call, so that the comparisons below count this one fragment only.
  const MixCacheStats before = cache.stats();
  mix_pitch(cache, frag.data(), 4096, table.data(), 0, N, 46600, levels.data(), 3, off.data(), frac.data());
  EXPECT_EQ(frag, expected);
  // mix_fragment has advanced settled by the same 4096 samples, so this compares the phases at the
  // end of the fragment.
  EXPECT_EQ(off, settled);
  EXPECT_EQ(frac, std::vector<uint8_t>(3, 0));
  EXPECT_EQ(cache.stats().direct, before.direct);
  EXPECT_GT(cache.stats().mixed, before.mixed);
}

// An hour of samples, fragment by fragment: every phase is the exact product.
TEST(PitchMixer, NoDriftAfterAnHour) {
  const uint32_t N = 8000;
  const auto table = sine_table(N);
  const int pitch = 46616;
  const std::vector<int> levels = {10000, 7000, 1, 0, 3000};  // the fourth skipped, the fifth past half the rate
  std::vector<uint32_t> off(5, 0);
  std::vector<uint8_t> frac(5, 0);
  // 533 samples, which does not divide the hour: 54033 fragments fit, and the loop stops 411
  // samples short.
  const int n = 8000 / 15;
  std::vector<int16_t> frag(n);
  uint64_t samples = 0;
  for (; samples + n <= uint64_t{3600} * N; samples += n)
    fast_mix_fraction(frag.data(), n, table.data(), 0, N, pitch, levels.data(), 5, off.data(), frac.data());
  for (uint64_t j = 1; j <= 5; ++j) {
    // Phase in hundredths of an entry, where a full turn is 100 * N = 800000. After one fragment
    // the fundamental is at 533 * 46616 = 24846328, or 46328 modulo a turn: off 463, frac 28. The
    // hour's products pass 32 bits, hence uint64_t.
    const uint64_t exact = samples * j * pitch % (uint64_t{100} * N);
    EXPECT_EQ(uint64_t{off[j - 1]} * 100 + frac[j - 1], exact) << "harmonic " << j;
  }
}

// A least-squares fit of A cos(w t) + B sin(w t) + C at a free w.
struct SineFit {
  double hz = 0;
  double residual_db = 0;  // residual power against the fitted tone's
};

SineFit fit_sine(const std::vector<int16_t>& y, double rate, double guess_hz) {
  const size_t L = y.size();
  // Time is counted from the middle of the recording, which keeps the frequency column nearly
  // independent of the phase and the elimination well conditioned.
  const double middle = (static_cast<double>(L) - 1) / 2;
  // The steps for w are linearised around the current value, so guess_hz must already be close to
  // the tone.
  double w = 2 * M_PI * guess_hz / rate, A = 0, B = 0, C = 0;
  for (int round = 0; round < 8; ++round) {
    // Gauss-Newton on (A, B, C, dw); in the first round dw is left out.
    const int k = round == 0 ? 3 : 4;
    // Normal equations, rebuilt from zero each round: columns 0 to 3 for the unknowns, column 4
    // for the right-hand side.
    long double M[4][5] = {};
    for (size_t i = 0; i < L; ++i) {
      const double t = static_cast<double>(i) - middle, c = std::cos(w * t), s = std::sin(w * t);
      const double r = y[i] - (A * c + B * s + C);
      // The last entry is the derivative of the fitted tone by w.
      const double g[4] = {c, s, 1, t * (-A * s + B * c)};
      const double target = round == 0 ? y[i] : r;
      for (int a = 0; a < k; ++a) {
        for (int b = 0; b < k; ++b) M[a][b] += static_cast<long double>(g[a]) * g[b];
        M[a][4] += static_cast<long double>(g[a]) * target;
      }
    }
    // With three unknowns the right-hand side moves next to them, into column 3, which is where
    // rhs reads it.
    for (int a = 0; a < k; ++a)
      if (k == 3) M[a][3] = M[a][4];
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < k; ++col) {
      int best = col;
      for (int row = col + 1; row < k; ++row)
        if (std::fabs(static_cast<double>(M[row][col])) > std::fabs(static_cast<double>(M[best][col]))) best = row;
      for (int c2 = 0; c2 <= 4; ++c2) std::swap(M[col][c2], M[best][c2]);
      // Clears the column above the pivot as well as below, so each unknown is then one division
      // by its diagonal.
      for (int row = 0; row < k; ++row) {
        if (row == col) continue;
        const long double f = M[row][col] / M[col][col];
        for (int c2 = col; c2 <= 4; ++c2) M[row][c2] -= f * M[col][c2];
      }
    }
    const int rhs = k == 3 ? 3 : 4;
    const double d[4] = {static_cast<double>(M[0][rhs] / M[0][0]), static_cast<double>(M[1][rhs] / M[1][1]),
                         static_cast<double>(M[2][rhs] / M[2][2]), k == 4 ? static_cast<double>(M[3][4] / M[3][3]) : 0};
    if (round == 0) {
      A = d[0], B = d[1], C = d[2];
    } else {
      A += d[0], B += d[1], C += d[2], w += d[3];
    }
  }
  long double residual = 0, tone = 0;
  for (size_t i = 0; i < L; ++i) {
    const double t = static_cast<double>(i) - middle;
    const double fitted = A * std::cos(w * t) + B * std::sin(w * t);
    residual += (y[i] - fitted - C) * (y[i] - fitted - C);
    tone += fitted * fitted;
  }
  // A ratio of powers, hence 10 and not 20: -90 dB is a billionth of the tone's power.
  return {w * rate / (2 * M_PI), 10 * std::log10(static_cast<double>(residual / tone))};
}

// Ten seconds of one fractional harmonic, as fragments of 4096 samples.
std::vector<int16_t> ten_seconds(uint32_t rate, int pitch) {
  const auto table = sine_table(rate);
  const int levels[] = {10000};
  // Declared outside the loop so the phase runs on across fragments. A restart at each would break
  // the sine and raise the residual.
  uint32_t off = 0;
  uint8_t frac = 0;
  std::vector<int16_t> sound(size_t{10} * rate);
  for (size_t at = 0; at < sound.size(); at += 4096) {
    // The last fragment is shorter: 768 samples at 48000, 3412 at 22050.
    const int n = static_cast<int>(std::min<size_t>(4096, sound.size() - at));
    fast_mix_fraction(sound.data() + at, n, table.data(), 0, rate, pitch, levels, 1, &off, &frac);
  }
  return sound;
}

TEST(PitchMixer, FractionalSinesAreExactAndPure) {
  for (uint32_t rate : {48000u, 22050u}) {
    for (int pitch : {46616, 8241, 2750, 1000001}) {
      // Half the rate in hundredths of a hertz is 50 * rate. At 22050 that is 1102500, so 1000001
      // is still measured.
      if (pitch >= 50 * static_cast<int>(rate)) continue;
      const SineFit fit = fit_sine(ten_seconds(rate, pitch), rate, pitch / 100.0);
      std::printf("%u/s %.2f Hz: fitted %.6f Hz (off by %.1e), residual %.1f dB\n", rate, pitch / 100.0, fit.hz,
                  fit.hz - pitch / 100.0, fit.residual_db);
      // A twentieth of the smallest pitch step, so a lost hundredth would fail.
      EXPECT_NEAR(fit.hz, pitch / 100.0, 0.0005) << rate << "/s " << pitch;
      EXPECT_LE(fit.residual_db, -90) << rate << "/s " << pitch;
    }
  }
}

}  // namespace

namespace {

// Claims every byte as written, so the player has no partial write to finish.
long take_all(void*, const void*, size_t bytes) { return static_cast<long>(bytes); }
int always_room(void*, bool, OutputState* now) {
  *now = OutputState{};
  now->free_fragments = 1;
  return 0;
}

// mix_and_play with a pitch in hundredths: the fragments of fast_mix_fraction
// one after the other, whole hertz those of a freq, and a restart back to
// phase 0, hundredths too.
TEST(PitchMixer, MixAndPlayTakesAPitchInHundredths) {
  const uint32_t N = 8000;
  const auto table = sine_table(N);
  const int levels[] = {10000, 3000, 2000};
  const OutputOps out{.name = "all", .state = always_room, .write = take_all};
  // 99 samples a fragment, so that a fragment ends between entries.
  MixInput in{table.data(), levels, 3, 0, N, 16, 0, 2 * 99, 99, 1};
  in.pitch = 46616;
  MixState state;
  std::vector<uint32_t> off(3, 0);
  std::vector<uint8_t> frac(3, 0);
  std::vector<int16_t> expected(99);
  for (int fragment = 0; fragment < 3; ++fragment) {
    ASSERT_EQ(mix_and_play(state, in, out, nullptr), 0);
    fast_mix_fraction(expected.data(), 99, table.data(), 0, N, 46616, levels, 3, off.data(), frac.data());
    ASSERT_EQ(std::vector<int16_t>(reinterpret_cast<int16_t*>(state.frag), reinterpret_cast<int16_t*>(state.frag) + 99),
              expected);
  }
  // After 297 samples the fundamental has moved 138449.52 entries, so its frac is 52 and the
  // restart has something to clear.
  EXPECT_NE(std::vector<uint8_t>(state.frac, state.frac + 3), std::vector<uint8_t>(3, 0));
  restart_phases(state);
  EXPECT_EQ(std::vector<uint8_t>(state.frac, state.frac + 3), std::vector<uint8_t>(3, 0));

  // 440.00 as a pitch and 440 as a freq play the same bytes.
  in.pitch = 44000;
  // Starts at phase 0, as state does after its restart, which lets the two be compared byte for
  // byte.
  MixState whole;
  MixInput by_freq = in;
  by_freq.pitch = 0;
  by_freq.freq = 440;
  for (int fragment = 0; fragment < 3; ++fragment) {
    ASSERT_EQ(mix_and_play(state, in, out, nullptr), 0);
    ASSERT_EQ(mix_and_play(whole, by_freq, out, nullptr), 0);
    // 99 samples of two bytes. The explicit length keeps zero bytes from ending the string.
    ASSERT_EQ(std::string(reinterpret_cast<char*>(state.frag), 198),
              std::string(reinterpret_cast<char*>(whole.frag), 198));
  }
}

}  // namespace
