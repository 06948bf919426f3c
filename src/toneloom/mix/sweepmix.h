// SPDX-License-Identifier: BSD-2-Clause
// The mixer for a moving fundamental: a sweep or a stepped sequence.
//
// Leg k moves from f1 to f2 hertz over T seconds, L = round(T x rate)
// samples. Its instantaneous frequency at t seconds into the leg is
//   linear       f(t) = f1 + (f2 - f1) t / T
//   logarithmic  f(t) = f1 (f2 / f1)^(t / T)
// and the fundamental's phase, in cycles, is the exact integral of f carried
// on from leg to leg (and from the steady pitch before): sample i of a leg is
// read at phase(i / rate). So each sample steps by phase((i + 1) / rate) -
// phase(i / rate), computed afresh at the start of every fragment and then
// moved on sample by sample (a constant added for a linear leg, a constant
// factor for a logarithmic one). The phase is kept as a 64-bit fraction of a
// cycle; harmonic j reads the table at j times it plus its own phase
// (shift[j - 1] entries), between entries by linear interpolation.
//
// Harmonics that reach half the rate fade out over kSweepFadeMs before they
// reach it, and back in over as long once below it again: harmonic j's gain
// g_j heads for 1 while j f < floor(rate / 2) holds both now and
// kSweepFadeMs ahead, else for 0, by 1 / (kSweepFadeMs of samples) a sample.
// The divisor does not follow the fades: it is fixed for the whole sweep,
//   D = sum of a_j over the harmonics the steady mixer would play at the
//       sweep's lowest pitch (any leg's, steps included), that is a_j > 0
//       and j x lowest < 100 x floor(rate / 2), the pitch in hundredths,
//   out = sum(g_j a_j s_j) / D, rounded to the nearest,
// so each harmonic keeps its level while others fade out or in, and the sum
// never exceeds D. All amplitudes 0: silence.
//
// Level glides, each linear in the divisor over kSweepFadeMs:
// - a sweep started from the steady mixer ('G') begins with the steady
//   divisor at the pitch it took over from (steady_weight) and glides to D;
//   one started with the first sample played uses D at once;
// - a stop, or the end of a sweep played once, hands over to the steady
//   mixer, whose fragments settle_level takes from the sweep's last divisor
//   to the steady divisor at the pitch it plays (its output times
//   steady / divisor), after which the steady mixer's bytes are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sweep.h"

constexpr int kSweepFadeMs = 5;

// Where a leg has got to: the step of the next sample and how it moves.
struct SweepCursor {
  size_t leg = 0;
  int64_t sample = 0;  // samples of the leg played
  bool held = false;   // past the last leg of a sweep played once: its end held
  double step = 0;     // cycles of the fundamental from this sample to the next
  double grow = 1;     // the next step is step x grow + add
  double add = 0;
};

// What the mixer keeps of a sweep from one fragment to the next.
struct SweepState {
  bool running = false;  // the sweep mixes the fragments
  bool ended = false;    // a sweep played once is over: the steady mixer holds end_pitch
  int end_pitch = 0;     // hundredths
  uint64_t phase = 0;    // the fundamental's phase; 2^64 is a cycle
  SweepCursor at;
  int pitch_before = 0;    // the steady pitch the sweep took over from (hundredths); 0: none
  double glide_from = -1;  // the divisor the sweep starts with; below 0: not yet worked out
  int64_t mixed = 0;       // samples the sweep has mixed, counted up to its glide's length
  double divisor = 0;      // the last sample's divisor; 0: none yet, or silence
  int settling = -1;       // samples of the steady mixer's glide done; -1: no glide
  // Each harmonic's gain in steps of the fade, 0 (silent) to its length
  // (full); empty until the first fragment.
  std::vector<int> gains;
  // Room for one fragment, kept so that mixing allocates nothing.
  std::vector<uint64_t> phases;
  std::vector<int> allowed;
  std::vector<double> sums, weights;
};

// Mixes n samples of the sweep into frag (its own formula above) and moves
// the sweep on. Returns false when nothing sounded (frag is then silence).
// shift: each harmonic's own phase in whole entries (null: all 0).
template <typename Sample>
bool mix_sweep(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, const int* levels, int harmonics,
               const Sweep& sweep, SweepState& state, const uint32_t* shift = nullptr);

// The sweep starts at its first sample, from the fundamental's phase now
// (off and frac as the steady mixer keeps them; null: phase 0).
// shift: each harmonic's own phase, which off holds beyond the fundamental's.
// pitch_before: the steady mixer's pitch in hundredths, whose level the
// sweep glides from; 0 (at start-up): the sweep's own level at once.
void start_sweep(SweepState& state, const Sweep& sweep, uint32_t N, const uint32_t* off, const uint8_t* frac,
                 const uint32_t* shift = nullptr, int pitch_before = 0);

// The steady mixer's divisor at `pitch` hundredths: the sum of the
// amplitudes of the harmonics it plays there.
int64_t steady_weight(const int* levels, int harmonics, uint32_t N, int pitch);

// After a stop or an end: n samples the steady mixer just mixed at `pitch`
// (mixed false: silence) brought from the sweep's level to its own.
void settle_level(int16_t* frag, int n, bool mixed, uint32_t N, const int* levels, int harmonics, int pitch,
                  SweepState& state);

// Hands the sweep's phase to the steady mixer: harmonic j at j times the
// fundamental's plus its own phase, to the nearest hundredth of an entry.
void hand_over_phase(const SweepState& state, uint32_t N, int harmonics, uint32_t* off, uint8_t* frac,
                     const uint32_t* shift = nullptr);

// Ends the sweep where it is, the steady mixer going on from its phase and,
// through settle_level, from its level. Returns the fundamental there, to
// the nearest hundredth of a hertz.
int stop_sweep(SweepState& state, uint32_t N, int harmonics, uint32_t* off, uint8_t* frac,
               const uint32_t* shift = nullptr);

// The fundamental now, in hundredths of a hertz (for the form).
int sweep_pitch(const SweepState& state, uint32_t N);

// Samples in a leg of `seconds` at `rate`: at least one.
int64_t leg_samples(double seconds, uint32_t rate);
