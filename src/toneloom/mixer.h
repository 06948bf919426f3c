// The harmonic mixer: turns the amplitudes on the screen into fragments of
// sound, reading the selected one-second base table at j x freq entries per
// sample for harmonic j.
#pragma once

#include <cstdint>

// Mixes one fragment of n 16-bit samples into frag: the amplitude-weighted
// mean of harmonics 1..channels of freq, read from a table of N samples that
// holds one cycle. off[j - 1] is where harmonic j reads next; it moves on
// (modulo N) whether the harmonic is mixed or skipped. Harmonics with a zero
// amplitude or at half the rate and above are skipped and leave frag as it
// was, so a fragment into which nothing is mixed keeps its old content.
void mix_fragment(int16_t* frag, int n, const int16_t* table, uint32_t N, int freq, const int* levels,
                  int channels, uint32_t* off);
