// SPDX-License-Identifier: BSD-2-Clause
// The harmonic mixer for a fundamental in hundredths of a hertz.
//
// The base table holds one 1 Hz cycle in N entries, so harmonic j of a
// fundamental of f hundredths of a hertz moves j x f / 100 entries a sample.
// Its phase is kept exactly, as whole entries (off) plus hundredths of an
// entry (frac): one integer P = 100 x off + frac modulo 100 x N, stepped by
// the integer j x f. After any number of samples P is the exact product, so
// nothing drifts. A sample between two entries is read by linear
// interpolation in integers, rounded to the nearest (halves away from zero);
// at a whole entry it is the entry itself. The interpolated sample then goes
// through mix_fragment's weighted mean, with its truncations and saturation.
#pragma once

#include <cstdint>

class MixCache;

// mix_fragment for a fundamental of `pitch` hundredths of a hertz, the
// formula as it stands (two divisions and two modulos per sample): the
// reference the fast path is held to. A harmonic is skipped where
// j x pitch >= 100 x floor(N / 2), the whole-hertz rule; a skipped harmonic's
// phase moves on as if it had been played.
template <typename Sample>
bool mix_fraction_formula(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int pitch,
                          const int* levels, int harmonics, uint32_t* off, uint8_t* frac);

// The same results and phases as mix_fraction_formula, fast: samples are
// fetched a chunk at a time without divisions and blended with the fast
// mixer's exact division, eight at a time where the processor can. A phase
// not below N (off) or 100 (frac) on entry is first taken modulo 100 x N.
template <typename Sample>
bool fast_mix_fraction(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int pitch,
                       const int* levels, int harmonics, uint32_t* off, uint8_t* frac);

// The entry point: a whole number of hertz (pitch % 100 == 0) goes to the
// cached mixer, bit for bit the sound of a whole-hertz fundamental, and any
// other pitch to fast_mix_fraction. Coming back to whole hertz from a
// fraction, the phases are first settled on whole entries (settle_phases).
// shift: each harmonic's own phase in whole entries (null: all 0), as the
// cache takes it.
template <typename Sample>
bool mix_pitch(MixCache& cache, int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int pitch,
               const int* levels, int harmonics, uint32_t* off, uint8_t* frac, const uint32_t* shift = nullptr);

// Drops the hundredths of every phase. When the harmonics moved together
// (harmonic j at j times the fundamental's phase, plus its own phase
// shift[j - 1], as they do from a restart), harmonic j is put at j times the
// fundamental's whole entry plus its own phase, so that the cache can serve
// them again; the largest move is j entries, a phase step of j / N of a
// cycle. Otherwise each phase keeps its whole entry.
void settle_phases(uint32_t N, int harmonics, uint32_t* off, uint8_t* frac, const uint32_t* shift = nullptr);
