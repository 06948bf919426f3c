// SPDX-License-Identifier: BSD-2-Clause
#include "sweepmix.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kCycle = 18446744073709551616.0;  // 2^64

double hertz(int hundredths) { return hundredths / 100.0; }

// The cursor at its leg's current sample: the step computed from the
// formula, so that nothing drifts from one fragment to the next.
void aim(SweepCursor& at, const Sweep& sweep, uint32_t rate) {
  const SweepLeg& leg = sweep.legs[at.leg];
  const double R = rate;
  if (at.held) {
    at.step = hertz(leg.to) / R;
    at.grow = 1;
    at.add = 0;
    return;
  }
  const double L = static_cast<double>(leg_samples(leg.seconds, rate));
  const double f1 = hertz(leg.from), f2 = hertz(leg.to), i = static_cast<double>(at.sample);
  if (leg.log && leg.from != leg.to) {
    // phase(i) = f1 L / (R c') (e^(c i) - 1), c = ln(f2 / f1) / L.
    const double c = std::log(f2 / f1) / L;
    at.step = f1 / R * std::exp(c * i) * std::expm1(c) / c;
    at.grow = std::exp(c);
    at.add = 0;
  } else {
    // phase(i) = (f1 i + (f2 - f1) i^2 / (2 L)) / R.
    at.step = (f1 + (f2 - f1) * (2 * i + 1) / (2 * L)) / R;
    at.grow = 1;
    at.add = (f2 - f1) / (L * R);
  }
}

// One sample on.
void advance(SweepCursor& at, const Sweep& sweep, uint32_t rate) {
  if (at.held) return;
  if (++at.sample < leg_samples(sweep.legs[at.leg].seconds, rate)) {
    at.step = at.step * at.grow + at.add;
    return;
  }
  at.sample = 0;
  if (at.leg + 1 < sweep.legs.size()) {
    ++at.leg;
  } else if (sweep.repeat) {
    at.leg = 0;
  } else {
    at.held = true;
  }
  aim(at, sweep, rate);
}

// The fundamental's phase (2^64 a cycle) from a steady mixer's phase of
// off entries and frac hundredths.
uint64_t phase_of(uint32_t N, uint32_t off, uint8_t frac) {
  const double cycles = (off * 100.0 + frac) / (100.0 * N);
  const double scaled = std::ldexp(cycles - std::floor(cycles), 64);
  return scaled >= kCycle ? 0 : static_cast<uint64_t>(scaled);
}

// Samples in a glide or a fade.
int fade_samples(uint32_t N) { return std::max(1, static_cast<int>(static_cast<int64_t>(N) * kSweepFadeMs / 1000)); }

}  // namespace

int64_t steady_weight(const int* levels, int harmonics, uint32_t N, int pitch) {
  int64_t sum = 0;
  for (int j = 1; j <= harmonics; ++j)
    if (levels[j - 1] > 0 && static_cast<uint64_t>(j) * static_cast<uint32_t>(std::max(pitch, 0)) <
                                 uint64_t{100} * (N / 2))
      sum += levels[j - 1];
  return sum;
}

void settle_level(int16_t* frag, int n, bool mixed, uint32_t N, const int* levels, int harmonics, int pitch,
                  SweepState& state) {
  if (state.settling < 0) return;
  const int fade = fade_samples(N);
  const double steady = static_cast<double>(steady_weight(levels, harmonics, N, pitch));
  const double from = state.divisor;
  if (mixed && steady > 0 && from > 0) {
    for (int l = 0; l < n && state.settling + l + 1 < fade; ++l) {
      const double divisor = from + (steady - from) * (state.settling + l + 1) / fade;
      frag[l] = static_cast<int16_t>(std::clamp(std::lround(frag[l] * steady / divisor), -32768L, 32767L));
    }
  }
  state.settling += n;
  if (state.settling + 1 >= fade || from <= 0) state.settling = -1;
}

int64_t leg_samples(double seconds, uint32_t rate) {
  return std::max<int64_t>(1, std::llround(seconds * rate));
}

template <typename Sample>
bool mix_sweep(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, const int* levels, int harmonics,
               const Sweep& sweep, SweepState& state, const uint32_t* shift) {
  if (N == 0 || n <= 0 || sweep.legs.empty()) return false;
  SweepCursor& at = state.at;
  aim(at, sweep, N);
  const double nyquist = static_cast<double>(N / 2) / N;  // in cycles a sample
  const auto sounding = [&](double step) {
    // How many harmonics lie below half the rate: j x step < nyquist.
    const double most = std::floor(nyquist / step);
    const double below = most * step >= nyquist ? most - 1 : most;
    return static_cast<int>(std::clamp(below, 0.0, static_cast<double>(harmonics)));
  };
  const int fade = fade_samples(N);
  // The sweep's divisor, and the one it starts from.
  const auto D = static_cast<double>(steady_weight(levels, harmonics, N, sweep.lowest()));
  if (state.glide_from < 0) {
    state.glide_from = D;
    if (state.pitch_before > 0) {
      // From the steady mixer's level, or where its own glide had got to.
      const auto steady = static_cast<double>(steady_weight(levels, harmonics, N, state.pitch_before));
      state.glide_from = state.settling >= 0 && state.divisor > 0
                             ? state.divisor + (steady - state.divisor) * state.settling / fade
                             : steady;
    }
    state.settling = -1;
  }
  if (static_cast<int>(state.gains.size()) != harmonics) {
    state.gains.assign(static_cast<size_t>(harmonics), 0);
    std::fill_n(state.gains.begin(), sounding(at.step), fade);
  }
  SweepCursor ahead = at;
  for (int k = 0; k < fade; ++k) advance(ahead, sweep, N);

  // Per sample: the fundamental's phase and how many harmonics may sound.
  const size_t size = static_cast<size_t>(n);
  std::vector<uint64_t>& phase = state.phases;
  std::vector<int>& allowed = state.allowed;
  std::vector<double>& sum = state.sums;
  std::vector<double>& weight = state.weights;
  if (phase.size() != size) {
    phase.resize(size);
    allowed.resize(size);
    sum.resize(size);
    weight.resize(size);
  }
  for (int l = 0; l < n; ++l) {
    phase[static_cast<size_t>(l)] = state.phase;
    allowed[static_cast<size_t>(l)] = std::min(sounding(at.step), sounding(ahead.step));
    state.phase += static_cast<uint64_t>(std::min(at.step, 0.5) * kCycle);
    advance(at, sweep, N);
    advance(ahead, sweep, N);
  }

  std::fill(sum.begin(), sum.end(), 0.0);
  std::fill(weight.begin(), weight.end(), 0.0);
  const double per_step = 1.0 / fade;
  for (int j = 1; j <= harmonics; ++j) {
    const double a = levels[j - 1];
    if (a <= 0) continue;
    int g = state.gains[static_cast<size_t>(j - 1)];
    // Its own phase as a fraction of a cycle.
    const uint64_t own = shift ? phase_of(N, shift[j - 1] % N, 0) : 0;
    for (int l = 0; l < n; ++l) {
      g = j <= allowed[static_cast<size_t>(l)] ? std::min(fade, g + 1) : std::max(0, g - 1);
      if (g == 0) continue;
      // Harmonic j's phase: j times the fundamental's, a whole number of
      // cycles dropped by the wrap.
      const uint64_t at_j = static_cast<uint64_t>(j) * phase[static_cast<size_t>(l)] + own;
      const uint64_t entries = (at_j >> 32) * N;  // entries x 2^32
      const uint32_t p = static_cast<uint32_t>(entries >> 32);
      const uint32_t next = p + 1 == N ? 0 : p + 1;
      const double between = static_cast<double>(entries & 0xffffffffu) / 4294967296.0;
      const double here = static_cast<double>(table[p]) - bias, there = static_cast<double>(table[next]) - bias;
      const double w = g == fade ? a : g * per_step * a;
      sum[static_cast<size_t>(l)] += w * (here + (there - here) * between);
      weight[static_cast<size_t>(l)] += w;
    }
    state.gains[static_cast<size_t>(j - 1)] = g;
  }
  bool any = false;
  for (int l = 0; l < n; ++l) {
    const int64_t into = state.mixed + l + 1;  // samples into the start's glide
    const double glided =
        into >= fade ? D : state.glide_from + (D - state.glide_from) * static_cast<double>(into) / fade;
    // Never below what sounds: nothing saturates, even gliding from a
    // steady pitch that played fewer harmonics than the sweep starts with.
    const double divisor = std::max(glided, weight[static_cast<size_t>(l)]);
    any = any || weight[static_cast<size_t>(l)] > 0;
    frag[l] = divisor > 0 ? static_cast<int16_t>(std::clamp(std::lround(sum[static_cast<size_t>(l)] / divisor),
                                                            -32768L, 32767L))
                          : int16_t{0};
    state.divisor = divisor;
  }
  state.mixed = std::min<int64_t>(state.mixed + n, fade);
  if (at.held && !state.ended) {
    // The steady mixer holds the end from the next fragment, from this level.
    state.ended = true;
    state.end_pitch = sweep.legs.back().to;
    state.settling = 0;
  }
  return any;
}

void start_sweep(SweepState& state, const Sweep& sweep, uint32_t N, const uint32_t* off, const uint8_t* frac,
                 const uint32_t* shift, int pitch_before) {
  state.running = true;
  state.ended = false;
  state.end_pitch = 0;
  // A steady glide still going on (settling, divisor) is where the level starts.
  state.pitch_before = pitch_before;
  state.glide_from = -1;
  state.mixed = 0;
  const uint32_t own = shift && N > 0 ? shift[0] % N : 0;
  state.phase = off && frac && N > 0 ? phase_of(N, (off[0] % N + N - own) % N, frac[0]) : 0;
  state.at = SweepCursor{};
  state.gains.clear();
  if (!sweep.legs.empty() && N > 0) aim(state.at, sweep, N);
}

int stop_sweep(SweepState& state, uint32_t N, int harmonics, uint32_t* off, uint8_t* frac, const uint32_t* shift) {
  const int pitch = sweep_pitch(state, N);
  // An ended sweep handed its phase over then; the steady mixer has moved it on.
  if (state.running && !state.ended) {
    hand_over_phase(state, N, harmonics, off, frac, shift);
    state.settling = state.divisor > 0 ? 0 : -1;
  }
  state.running = false;
  state.ended = false;
  return pitch;
}

void hand_over_phase(const SweepState& state, uint32_t N, int harmonics, uint32_t* off, uint8_t* frac,
                     const uint32_t* shift) {
  if (off && frac && N > 0) {
    const uint64_t M = uint64_t{100} * N;
    const uint64_t P = static_cast<uint64_t>(std::llround(std::ldexp(static_cast<double>(state.phase), -64) * M)) % M;
    for (int j = 1; j <= harmonics; ++j) {
      const uint64_t Pj = (static_cast<uint64_t>(j) * P + (shift ? uint64_t{100} * (shift[j - 1] % N) : 0)) % M;
      off[j - 1] = static_cast<uint32_t>(Pj / 100);
      frac[j - 1] = static_cast<uint8_t>(Pj % 100);
    }
  }
}

int sweep_pitch(const SweepState& state, uint32_t N) {
  if (state.ended) return state.end_pitch;
  return static_cast<int>(std::clamp<long long>(std::llround(state.at.step * N * 100), 1, INT_MAX));
}

template bool mix_sweep<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, const int*, int, const Sweep&,
                                 SweepState&, const uint32_t*);
template bool mix_sweep<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, const int*, int, const Sweep&,
                                 SweepState&, const uint32_t*);
