// SPDX-License-Identifier: BSD-2-Clause
// The registry of named waveform generators and the one-second base tables
// built from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "generators.h"

// Parallel tables, one row per waveform, each closed by a null (or 0) row:
// sine, cosine, square, triangle, sawtooth, pulse, noise, off.
extern const char* WavNAMES[];
extern const genfunc WavFuncs[];
extern const int32_t WavDefr[];  // default parameter of each generator

// Base tables: null until the first build, then a null-terminated array with
// one table per name of WavNAMES, each one second (rate samples) of its
// waveform at 1 Hz and full scale.
extern unsigned char** wavbufs;
// Name list of the base tables, null until the first build (then WavNAMES).
extern const char** WAVEFORMS;

// Allocation behind the base tables and maketone; blocks are released with
// free(). Tests swap it to simulate running out of memory.
extern void* (*wavalloc)(size_t bytes);

// The null-terminated list of waveform names.
const char* const* getWavNames();

// Fills buffer with whole periods of the waveform whose name starts with
// `name` (at least two characters, any case). parameter -1 asks for the
// generator's default. Returns the number of samples holding whole periods; 0
// for an unknown name, a frequency above size / 2, or a failing generator.
// Bytes behind the last whole period are left as they were.
int generate(const char* name, unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate,
             int parameter, int bits);
// generate() tracing the generator it found at `verbosity` 2 and above
// (generate() traces at vflg's).
int generate_traced(const char* name, unsigned char* buffer, unsigned size, unsigned frequency, int scale,
                    unsigned rate, int parameter, int bits, int verbosity);

// Builds (or rebuilds, reusing *names and *tables) one table of `rate`
// samples per waveform. *names becomes WavNAMES when null, otherwise the names
// are copied into the array it points at (room for nine). Returns 0 when done,
// 12 (ENOMEM) when an allocation fails: the tables before the failing one are
// rebuilt, the failing entry is null, the later ones are untouched. 22
// (EINVAL) when a generator yields nothing (no real waveform at this rate and
// sample size); the build stops at that table, whose content is then silence.
// The generators are traced at `verbosity` (vflg unless given).
int genAllWaveforms(const char*** names, unsigned char*** tables, unsigned frequency, unsigned rate, int bits,
                    int verbosity = vflg);

// A new buffer of `rate` samples holding the named waveform at the frequency
// (silence when the frequency is 0), or null. The caller releases it with
// free().
unsigned char* maketone(const char* name, unsigned frequency, unsigned rate, int scale, int bits);
