// SPDX-License-Identifier: BSD-2-Clause
// The amplitudes of a tone's harmonics: a least-squares fit of a sine and a
// cosine at each exact multiple of the fundamental, with a constant, so no
// harmonic leaks into its neighbours as it would from an FFT bin.
#pragma once

#include <cstddef>
#include <vector>

// Amplitude (peak, in the samples' scale) of harmonics 1 .. count of hz over
// the samples; -1 for a harmonic that cannot be measured: at or too near half
// the rate for a stretch this long.
// With phases, also each harmonic's phase in radians at the middle of the
// samples: harmonic j there is amplitude x sin(phase), rising through 0 at
// phase 0.
std::vector<double> harmonic_amplitudes(const float* samples, size_t n, int rate, double hz, int count,
                                        std::vector<double>* phases = nullptr);
