// SPDX-License-Identifier: BSD-2-Clause
// The mixer for a sweep: the phase is the exact integral of the formula, a
// steady leg mixes what the steady mixer does, harmonics crossing half the
// rate glide out and back in, and a sweep played once hands its end over to
// the steady mixer without a step.
#include "sweepmix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cachemix.h"
#include "pitchmix.h"

namespace {

std::vector<int16_t> sine_table(uint32_t rate) {
  std::vector<int16_t> table(rate);
  for (uint32_t i = 0; i < rate; ++i) table[i] = static_cast<int16_t>(std::lrint(32767 * std::sin(2 * M_PI * i / rate)));
  return table;
}

Sweep one_leg(int from, int to, double seconds, bool log) {
  Sweep sweep;
  sweep.legs.push_back({from, to, seconds, log});
  return sweep;
}

// The sweep mixed fragment by fragment from phase 0.
std::vector<int16_t> mix_all(const Sweep& sweep, const std::vector<int16_t>& table, const std::vector<int>& levels,
                             int samples, int fragment, SweepState& state) {
  const auto N = static_cast<uint32_t>(table.size());
  start_sweep(state, sweep, N, nullptr, nullptr);
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int at = 0; at < samples; at += fragment) {
    const int n = std::min(fragment, samples - at);
    mix_sweep(out.data() + at, n, table.data(), 0, N, levels.data(), static_cast<int>(levels.size()), sweep, state);
  }
  return out;
}

int largest_step(const std::vector<int16_t>& x, size_t from, size_t to) {
  int most = 0;
  for (size_t i = from + 1; i < to; ++i) most = std::max(most, std::abs(x[i] - x[i - 1]));
  return most;
}

// The phase after a whole sweep is its formula's integral, to a millionth of
// a cycle: nothing drifts over ten seconds of steps that change every sample.
TEST(SweepMix, ThePhaseIsTheIntegralOfTheFrequency) {
  constexpr uint32_t kRate = 48000;
  const auto table = sine_table(kRate);
  const std::vector<int> levels = {10000};
  const struct {
    Sweep sweep;
    double cycles;  // the integral over the leg
  } cases[] = {
      {one_leg(2000, 2000000, 10, true), 20.0 * 10 * 999 / std::log(1000.0)},
      {one_leg(10000, 100000, 5, false), (100 + 1000) / 2.0 * 5},
      {one_leg(100000, 10000, 5, true), 1000.0 * 5 * (0.1 - 1) / std::log(0.1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles);
    SweepState state;
    const int samples = static_cast<int>(c.sweep.legs[0].seconds * kRate);
    mix_all(c.sweep, table, levels, samples, 3200, state);
    const double phase = std::ldexp(static_cast<double>(state.phase), -64);
    const double expected = c.cycles - std::floor(c.cycles);
    EXPECT_NEAR(std::remainder(phase - expected, 1.0), 0, 1e-6);
    EXPECT_TRUE(state.ended);
    EXPECT_EQ(sweep_pitch(state, kRate), c.sweep.legs[0].to);
  }
}

// A leg that holds its pitch mixes the weighted mean the steady mixer does,
// skipping the same harmonics, to within the steady mixer's truncations (at
// most one step for each harmonic blended in).
TEST(SweepMix, AHeldPitchMixesWhatTheSteadyMixerDoes) {
  constexpr uint32_t kRate = 22050;
  const auto table = sine_table(kRate);
  const std::vector<int> levels = {10000, 5000, 0, 2500, 10000, 7000, 3000, 9999, 1, 20000, 500, 6000, 4000};
  for (int pitch : {44000, 46616, 150000, 500000}) {
    SCOPED_TRACE(pitch);
    SweepState state;
    const auto swept = mix_all(one_leg(pitch, pitch, 1, false), table, levels, kRate / 2, 1470, state);
    std::vector<uint32_t> off(levels.size(), 0);
    std::vector<uint8_t> frac(levels.size(), 0);
    std::vector<int16_t> steady(swept.size());
    MixCache cache;
    for (size_t at = 0; at < steady.size(); at += 1470)
      mix_pitch(cache, steady.data() + at, static_cast<int>(std::min<size_t>(1470, steady.size() - at)), table.data(), 0,
                kRate, pitch, levels.data(), static_cast<int>(levels.size()), off.data(), frac.data());
    int most = 0;
    for (size_t i = 0; i < steady.size(); ++i) most = std::max(most, std::abs(swept[i] - steady[i]));
    EXPECT_LE(most, static_cast<int>(levels.size()));
  }
}

// The fundamental's level through a window of about a millisecond, fitted
// at the frequency it has there.
double level_at(const std::vector<int16_t>& x, size_t from, size_t count, double cycles_per_sample) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t i = from; i < from + count; ++i) {
    const double w = 2 * M_PI * cycles_per_sample * static_cast<double>(i);
    const double c = std::cos(w), s = std::sin(w);
    cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  return std::hypot(a, b) / 32767;
}

// Harmonic 16 of a fundamental swept slowly up and down crosses half the
// rate: it has faded out before it gets there and back in only below it,
// and the fundamental's share of the mix moves from a half to all of it
// over a few milliseconds, never in one step.
TEST(SweepMix, HarmonicsCrossingHalfTheRateGlideOutAndIn) {
  constexpr uint32_t kRate = 48000;
  const auto table = sine_table(kRate);
  std::vector<int> levels(16, 0);
  levels[0] = levels[15] = 10000;
  // 1450 Hz (harmonic 16 at 23200) to 1550 Hz (24800) and back, 1 s each.
  Sweep sweep;
  sweep.legs = {{145000, 155000, 1, false}, {155000, 145000, 1, false}};
  SweepState state;
  start_sweep(state, sweep, kRate, nullptr, nullptr);
  std::vector<int16_t> out(2 * kRate);
  for (size_t at = 0; at < out.size(); at += 800) {
    mix_sweep(out.data() + at, 800, table.data(), 0, kRate, levels.data(), 16, sweep, state);
    // At a fragment's end, a harmonic at or past half the rate is silent.
    const double f = state.at.step * kRate;
    if (16 * f >= kRate / 2) {
      EXPECT_EQ(state.gains[15], 0) << at;
    }
  }
  // The fundamental's share, a millisecond at a time at the leg's linear
  // frequency (the phase fit is good enough over 48 samples).
  double before = -1;
  double biggest_move = 0, lowest = 1, highest = 0;
  for (size_t at = 0; at + 48 <= out.size(); at += 48) {
    const double t = static_cast<double>(at + 24) / kRate;
    const double f = t < 1 ? 1450 + 100 * t : 1550 - 100 * (t - 1);
    // A local fit: the phase origin does not matter, only the level.
    std::vector<int16_t> window(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 48);
    const double level = level_at(window, 0, 48, f / kRate);
    if (before >= 0) biggest_move = std::max(biggest_move, std::abs(level - before));
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
    before = level;
  }
  std::printf("fundamental's share %.3f to %.3f, moving at most %.3f a millisecond\n", lowest, highest, biggest_move);
  EXPECT_NEAR(lowest, 0.5, 0.05);   // beside harmonic 16
  EXPECT_NEAR(highest, 1.0, 0.05);  // alone
  // A 5 ms glide moves it by a tenth a millisecond; one step would move it
  // by a half.
  EXPECT_LT(biggest_move, 0.16);
}

// A sweep played once ends on its pitch, and the steady mixer goes on from
// its phase: no step at the hand-over larger than the tone's own.
TEST(SweepMix, TheEndIsHandedOverWithoutAStep) {
  constexpr uint32_t kRate = 48000;
  const auto table = sine_table(kRate);
  const std::vector<int> levels = {10000, 0, 3000};
  const Sweep sweep = one_leg(20000, 100000, 0.5, true);
  SweepState state;
  start_sweep(state, sweep, kRate, nullptr, nullptr);
  std::vector<uint32_t> off(3, 0);
  std::vector<uint8_t> frac(3, 0);
  MixCache cache;
  std::vector<int16_t> out(kRate);
  for (size_t at = 0; at < out.size(); at += 1000) {
    if (!state.ended) {
      mix_sweep(out.data() + at, 1000, table.data(), 0, kRate, levels.data(), 3, sweep, state);
      if (state.ended) hand_over_phase(state, kRate, 3, off.data(), frac.data());
    } else {
      mix_pitch(cache, out.data() + at, 1000, table.data(), 0, kRate, state.end_pitch, levels.data(), 3, off.data(),
                frac.data());
    }
  }
  ASSERT_TRUE(state.ended);
  EXPECT_EQ(state.end_pitch, 100000);
  // The steady tone's own largest step, from its second half.
  const int steady = largest_step(out, kRate / 2 + 2000, out.size());
  EXPECT_LE(largest_step(out, 0, out.size()), steady + 2);
}

}  // namespace
