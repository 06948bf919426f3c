// SPDX-License-Identifier: BSD-2-Clause
// Frequency sweep and sample-format operations on 8-bit (unsigned, 128 =
// zero) and 16-bit (native signed words) samples. Where an operation reads
// sample i before it writes output sample i, output may be an input buffer.
#pragma once

#include <cstdint>

// Writes count samples read from `source` (count samples, one cycle) with a
// step that follows `modulation` (count values, +-32767 full deflection)
// between the start and end frequencies. Returns count, or 0 when count is 0
// or bits is neither 8 nor 16. The second argument is not read. A wide upward
// span is halved with its divisor; a downward span is used as it is, its
// product with the modulation formed exactly.
int mksweep(unsigned char* output, int unused, const int16_t* modulation, const unsigned char* source, int start,
            int end, unsigned count, int bits);

// High byte of each signed 16-bit sample, moved to the unsigned 8-bit
// encoding. Always returns 0.
int mk8bit(unsigned char* output, const int16_t* input, int count);

// Interleaves count samples of first (left) and second (right) into frames;
// returns the position just past the last byte written.
unsigned char* mixplaybuf(unsigned char* output, const unsigned char* first, const unsigned char* second, int count,
                          int bits);

// Sum of the two inputs times 100 divided by weight1 + weight2, rounded half
// away from zero, kept to the sample size without clamping (100, 100 gives
// the mean; 50, 50 the sum). Weights summing to 0 give silence.
void chanmix(unsigned char* output, const unsigned char* first, int weight1, const unsigned char* second,
             int weight2, int count, int bits);

// Inverts each sample about zero (128 at 8 bits), modulo the sample size.
void do_antiphase(unsigned char* output, const unsigned char* input, int count, int bits);
