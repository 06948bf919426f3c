// SPDX-License-Identifier: BSD-2-Clause
// The output level: one gain on the mixed samples, after the mix, so that
// the mix itself (and the cached mixer's exactness) stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>

// Levels are whole tenths of a dB relative to full scale.
constexpr int kLevelLowest = -960;  // -96.0 dB
constexpr int kLevelFull = 0;       // 0.0 dB: the mix as it is

// The gain of a level: 10^(tenths / 200).
double level_gain(int tenths);

// Scales n centred samples (16-bit values, or 8-bit ones less 128) by the
// gain of `tenths`: each becomes the nearest integer to sample x gain, ties
// to even. At full level the samples are not touched; muted, all become 0.
void apply_level(int16_t* samples, int n, int tenths, bool muted);

// Reads a level as written in configuration: an optional sign, digits, and
// at most one significant decimal ("-18", "-18.5", "-6.0"); blanks, tabs and
// a carriage return may follow. False for anything else and for levels
// outside -96.0..0.0.
bool parse_level(const char* text, int* tenths);

// "-18.0": the level with its one decimal.
void format_level(char* out, size_t size, int tenths);
