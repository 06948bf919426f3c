// SPDX-License-Identifier: BSD-2-Clause
// The mixer for a sweep: the phase is the exact integral of the formula, a
// steady leg mixes what the steady mixer does, harmonics crossing half the
// rate glide out and back in while the others keep their level, and the
// level glides rather than steps where a sweep starts, ends or stops.
#include "sweepmix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "cachemix.h"
#include "mixer.h"
#include "output.h"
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

// The least-squares amplitudes of x[from, from + count) on the regressors
// basis(i) (each a vector of the same length), by the normal equations.
std::vector<double> fit(const std::vector<int16_t>& x, size_t from, size_t count,
                        const std::function<std::vector<double>(size_t)>& basis) {
  const size_t k = basis(from).size();
  std::vector<std::vector<double>> A(k, std::vector<double>(k + 1, 0.0));
  for (size_t i = from; i < from + count; ++i) {
    const std::vector<double> b = basis(i);
    for (size_t r = 0; r < k; ++r) {
      for (size_t c = 0; c < k; ++c) A[r][c] += b[r] * b[c];
      A[r][k] += b[r] * x[i];
    }
  }
  for (size_t c = 0; c < k; ++c) {  // Gaussian elimination with partial pivoting
    size_t pivot = c;
    for (size_t r = c + 1; r < k; ++r)
      if (std::abs(A[r][c]) > std::abs(A[pivot][c])) pivot = r;
    std::swap(A[c], A[pivot]);
    for (size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double m = A[r][c] / A[c][c];
      for (size_t e = c; e <= k; ++e) A[r][e] -= m * A[c][e];
    }
  }
  std::vector<double> amplitude(k);
  for (size_t r = 0; r < k; ++r) amplitude[r] = A[r][k] / A[r][r];
  return amplitude;
}

struct SweepLevels {
  double low = 1e9, high = -1e9, biggest_move = 0;  // the leaving harmonic's gain, and its largest move a millisecond
  double fundamental_low = 1e9, fundamental_high = -1e9;  // the fundamental's level, full scale 1
};

// Through a sweep of two harmonics {1, h} of `share` of full scale each, at
// the fundamental's exact phase(t): every millisecond, the fundamental's
// level fitted, and harmonic h's gain fitted on what the fundamental at its
// share leaves (windows where h, near half the rate, is too close to the
// sample grid's own pattern to be told, skipped).
SweepLevels sweep_levels(const std::vector<int16_t>& x, uint32_t rate, std::pair<int, int> harmonics,
                         const std::function<double(double)>& phase, double share) {
  SweepLevels result;
  const size_t width = rate / 1000;
  const int h = harmonics.second;
  double before = -1;
  for (size_t at = 0; at + width <= x.size(); at += width) {
    const auto w = [&](size_t i) { return 2 * M_PI * phase(static_cast<double>(at + i) / rate); };
    std::vector<int16_t> window(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + width));
    const auto both = fit(window, 0, width, [&](size_t i) {
      return std::vector<double>{std::sin(w(i)), std::sin(h * w(i))};
    });
    const double fundamental = std::abs(both[0]) / 32767;
    result.fundamental_low = std::min(result.fundamental_low, fundamental);
    result.fundamental_high = std::max(result.fundamental_high, fundamental);
    double energy = 0, along = 0;
    for (size_t i = 0; i < width; ++i) {
      const double s = share * 32767 * std::sin(h * w(i));
      energy += s * s;
      along += (window[i] - share * 32767 * std::sin(w(i))) * s;
    }
    if (energy < 0.2 * width * (share * 32767) * (share * 32767) / 2) {
      before = -1;
      continue;
    }
    const double gain = along / energy;
    if (before >= 0) result.biggest_move = std::max(result.biggest_move, std::abs(gain - before));
    result.low = std::min(result.low, gain);
    result.high = std::max(result.high, gain);
    before = gain;
  }
  return result;
}

// Harmonic 16 of a fundamental swept up and down crosses half the rate ten
// times: it has faded out before it gets there and back in only below it,
// over a few milliseconds, never in one step; the fundamental keeps its
// level (half of the mix) all along.
TEST(SweepMix, HarmonicsCrossingHalfTheRateGlideOutAndIn) {
  constexpr uint32_t kRate = 48000;
  const auto table = sine_table(kRate);
  std::vector<int> levels(16, 0);
  levels[0] = levels[15] = 10000;
  // 1450 Hz (harmonic 16 at 23200) to 1551 Hz (24816) and back, 0.1 s
  // each: fast enough that the fade begins 80 Hz below half the rate, and
  // each crossing at another phase of harmonic 16 (300.1 cycles a trip).
  Sweep sweep;
  sweep.legs = {{145000, 155100, 0.1, false}, {155100, 145000, 0.1, false}};
  sweep.repeat = true;
  SweepState state;
  start_sweep(state, sweep, kRate, nullptr, nullptr);
  std::vector<int16_t> out(kRate);
  for (size_t at = 0; at < out.size(); at += 800) {
    mix_sweep(out.data() + at, 800, table.data(), 0, kRate, levels.data(), 16, sweep, state);
    // At a fragment's end, a harmonic at or past half the rate is silent.
    const double f = state.at.step * kRate;
    if (16 * f >= kRate / 2) {
      EXPECT_EQ(state.gains[15], 0) << at;
    }
  }
  const auto phase = [](double t) {
    const double u = std::fmod(t, 0.2), up = std::min(u, 0.1), down = u - up;
    return 300.1 * std::floor(t / 0.2) + 1450 * up + 505 * up * up + 1551 * down - 505 * down * down;
  };
  const auto& level = sweep_levels(out, kRate, {1, 16}, phase, 0.5);
  std::printf("harmonic 16's gain from %.3f to %.3f, moving at most %.3f a millisecond; fundamental %.4f to %.4f\n",
              level.low, level.high, level.biggest_move, level.fundamental_low, level.fundamental_high);
  EXPECT_LT(level.low, 0.02);  // gone
  EXPECT_GT(level.high, 0.98);
  // A 5 ms glide moves it by a fifth a millisecond; at once it would be all of it.
  EXPECT_LT(level.biggest_move, 0.3);
  // 0.1 dB either way: the fundamental does not take the leaving one's share.
  EXPECT_GT(level.fundamental_low, 0.5 * 0.9886);
  EXPECT_LT(level.fundamental_high, 0.5 * 1.0116);
}

// 13 equal harmonics swept logarithmically over 20 Hz to 20 kHz, up (all
// but the fundamental leave) and down (they come in): the fundamental's
// level, fitted every 10 ms, stays within 0.1 dB of a thirteenth of full
// scale from start to end, and on at the held end. At a fifth of a cycle
// in 10 ms (20 Hz) the harmonics cannot be told apart by a fit, so those
// sounding throughout a window (and 6 ms either side) are taken off at a
// thirteenth each, at their exact phases; the fundamental and any harmonic
// fading there are fitted.
TEST(SweepMix, TheFundamentalKeepsItsLevelWhileHarmonicsLeaveAndEnter) {
  constexpr uint32_t kRate = 48000;
  constexpr double T = 10;
  constexpr double kShare = 32767.0 / 13;
  const auto table = sine_table(kRate);
  const std::vector<int> levels(13, 2000);
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    const double f1 = up ? 20 : 20000, f2 = up ? 20000 : 20;
    const double k = f2 / f1;
    SweepState state;
    const auto out = mix_all(one_leg(static_cast<int>(f1 * 100), static_cast<int>(f2 * 100), T, true), table, levels,
                             static_cast<int>((T + 0.2) * kRate), 1024, state);
    const auto phase = [&](double t) {
      const double s = std::min(t, T);
      return f1 * T / std::log(k) * (std::pow(k, s / T) - 1) + f2 * (t - s);
    };
    const auto hz = [&](double t) { return f1 * std::pow(k, std::clamp(t, 0.0, T) / T); };
    double low = 1e9, high = -1e9, low_at = 0, high_at = 0;
    for (size_t at = 0; at + kRate / 100 <= out.size(); at += kRate / 100) {
      const double t0 = static_cast<double>(at) / kRate, t1 = t0 + 0.01;
      const double least = std::min(hz(t0 - 0.006), hz(t1 + 0.006)), most = std::max(hz(t0 - 0.006), hz(t1 + 0.006));
      std::vector<int> whole, fading = {1};
      for (int j = 2; j <= 13; ++j) {
        if (j * most < kRate / 2.0)
          whole.push_back(j);
        else if (j * least < kRate / 2.0)
          fading.push_back(j);
      }
      std::vector<int16_t> rest(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + kRate / 100));
      for (size_t i = 0; i < rest.size(); ++i) {
        const double w = 2 * M_PI * phase(static_cast<double>(at + i) / kRate);
        double others = 0;
        for (int j : whole) others += kShare * std::sin(j * w);
        rest[i] = static_cast<int16_t>(std::lrint(rest[i] - others));
      }
      const auto a = fit(rest, 0, rest.size(), [&](size_t i) {
        const double w = 2 * M_PI * phase(static_cast<double>(at + i) / kRate);
        std::vector<double> b;
        for (int j : fading) b.push_back(std::sin(j * w));
        return b;
      });
      const double level = 20 * std::log10(a[0] / kShare);
      if (level < low) low = level, low_at = t0;
      if (level > high) high = level, high_at = t0;
    }
    std::printf("%s: the fundamental from %+.4f dB (at %.2f s) to %+.4f dB (at %.2f s)\n", up ? "up" : "down", low,
                low_at, high, high_at);
    EXPECT_GT(low, -0.1);
    EXPECT_LT(high, 0.1);
  }
}

// The steps of a mix through mix_and_play, fragment by fragment.
std::vector<int16_t> played;

int always_room(void*, bool, OutputState* now) {
  *now = OutputState{};
  now->free_fragments = 1;
  return 0;
}

long keep(void*, const void* data, size_t bytes) {
  const auto* samples = static_cast<const int16_t*>(data);
  played.insert(played.end(), samples, samples + bytes / 2);
  return static_cast<long>(bytes);
}

// Where harmonic 13 comes and goes (the fundamental alone at 1900 Hz, beside
// it at 1000), the level glides rather than steps: when a sweep starts from
// the steady tone ('G'), at the end of a sweep played once, and at a stop.
// Each time at a peak of the fundamental, where a level step would be
// largest; around each no sample step exceeds a steady full-scale 1900 Hz
// sine's (and the rounding of an interpolated sample).
TEST(SweepMix, NoStepWhereTheLevelHandsOver) {
  constexpr uint32_t kRate = 48000;
  constexpr int kFragment = 401;
  const auto table = sine_table(kRate);
  std::vector<int> levels(13, 0);
  levels[0] = levels[12] = 10000;
  const OutputOps out{.name = "kept", .state = always_room, .write = keep};
  MixInput in{table.data(), levels.data(), 13, 0, kRate, 16, 0, 2 * kFragment, kFragment, 1};
  const auto mix = [&](MixState& state, int fragments) {
    for (int f = 0; f < fragments; ++f) ASSERT_EQ(mix_and_play(state, in, out, nullptr), 0);
  };
  played.clear();
  {
    MixState steady;
    in.pitch = 190000;
    mix(steady, kRate / kFragment);
  }
  const int steady = largest_step(played, 0, played.size());
  std::printf("steady 1900 Hz: largest step %d\n", steady);
  {
    // 'G' after 95.24 cycles at 1900 Hz: down to 1000 Hz, harmonic 13
    // coming in after 45 ms.
    played.clear();
    MixState state;
    in.pitch = 190000;
    in.sweep = nullptr;
    mix(state, 6);
    const Sweep sweep = one_leg(190000, 100000, 1, true);
    start_sweep(state.sweep, sweep, kRate, state.off, state.frac, state.shift, 190000);
    in.sweep = &sweep;
    mix(state, 5);
    EXPECT_LE(largest_step(played, 0, played.size()), steady + 2) << "start";
  }
  {
    // Up from 1000 Hz, harmonic 13 gone at 1846; the end handed over at
    // 24060, where the fundamental is at a quarter of a cycle.
    played.clear();
    MixState state;
    const Sweep sweep = one_leg(100000, 190000, 24021.0 / kRate, true);
    start_sweep(state.sweep, sweep, kRate, nullptr, nullptr);
    in.sweep = &sweep;
    mix(state, 60);
    ASSERT_TRUE(state.sweep.ended);
    // The form stops an ended sweep, and plays its end.
    in.pitch = stop_sweep(state.sweep, kRate, 13, state.off, state.frac, state.shift);
    in.sweep = nullptr;
    EXPECT_EQ(in.pitch, 190000);
    mix(state, 6);
    EXPECT_LE(largest_step(played, 23500, played.size()), steady + 2) << "end";
  }
  {
    // Stopped at 1883 Hz, harmonic 13 gone, at a third of a cycle.
    played.clear();
    MixState state;
    const Sweep sweep = one_leg(100000, 190000, 1, true);
    start_sweep(state.sweep, sweep, kRate, nullptr, nullptr);
    in.sweep = &sweep;
    mix(state, 118);
    in.pitch = stop_sweep(state.sweep, kRate, 13, state.off, state.frac, state.shift);
    in.sweep = nullptr;
    mix(state, 4);
    EXPECT_LE(largest_step(played, 118 * kFragment - 1000, played.size()), steady + 2) << "stop";
  }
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
