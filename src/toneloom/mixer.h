// The harmonic mixer: turns the amplitudes on the screen into fragments of
// sound, reading the selected one-second base table at j x freq entries per
// sample for harmonic j.
#pragma once

#include <cstdint>

// Mixes one fragment of n samples into frag: the amplitude-weighted mean of
// harmonics 1..channels of freq, read from a table of N samples that holds
// one cycle, minus bias (128 for unsigned 8-bit tables, else 0).
// off[j - 1] is where harmonic j reads next; it moves on (modulo N) whether
// the harmonic is mixed or skipped. Harmonics with a zero amplitude or at
// half the rate and above are skipped. Returns false when nothing was mixed,
// which leaves frag as it was.
template <typename Sample>
bool mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                  int channels, uint32_t* off);

// Writes as many whole fragments as the device takes without blocking, at
// most Nfragbufs: 0 when done or the device is full, -1 (errno set) when a
// query, a write or an allocation failed. playsamples(-1) restarts every
// harmonic at phase 0.
int playsamples(int fd);
