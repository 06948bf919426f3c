// SPDX-License-Identifier: BSD-2-Clause
// The waveform generators: six periodic shapes, noise and silence.
#pragma once

#include <cstdint>

// Verbosity of the whole process; the generators print their traces on
// standard output from level 2 on. Linked under a name of its own: a program
// with a vflg of another type (cardprobe's is 16-bit) must never have the
// generators read that one instead.
extern int vflg asm("sonikit_vflg");

// Common signature of every generator: fills buffer (byte size `size`) with
// whole cycles of its waveform and returns the number of samples written from
// the start of the buffer, or 0 when it wrote nothing.
//   frequency  cycles per second
//   scale      percent of full scale (taken as unsigned; above 100 clips)
//   rate       samples per second
//   parameter  sine/cosine: start phase in degrees; pulse: mark in percent
//   bits       8 (unsigned bytes, 128 = zero) or 16 (native signed words)
using genfunc = int (*)(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate,
                        int parameter, int bits);

// Highest common factor by Euclid's algorithm; hcf(a, 0) = a, hcf(0, 0) = 0.
uint32_t hcf(uint32_t a, uint32_t b);

// Periodic shapes: each writes the shortest exact period, N = rate / hcf(rate,
// frequency) samples holding frequency / hcf(rate, frequency) cycles. They
// return 0 and write nothing for a frequency or rate of 0, a sample size
// other than 8 or 16, or a buffer too small for one period. The integer
// phases of the triangle, sawtooth and pulse are kept within one period, so
// high rates give the samples of an unbounded phase instead of overflowing.
int mksin(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
          int bits);
int mkcos(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
          int bits);
int mksquare(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
             int bits);
int mktriangle(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
               int bits);
int mksawtooth(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
               int bits);
int mkpulse(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
            int bits);

// Noise and silence fill the whole buffer (size / 2 samples at 16 bits, size
// at 8) and ignore frequency, scale and parameter. The noise reseeds the C
// library's generator with the current second at every call.
int mknoise(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
            int bits);
int mknull(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
           int bits);
