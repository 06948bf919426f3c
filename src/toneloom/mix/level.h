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

// A new level or a mute glides from the gain reached to the new one over
// kLevelRampMs, so that no step of the gain clicks. The gains on the way are
// whole multiples of 1/65536, so the glide is the same on every machine.
constexpr int kLevelRampMs = 5;

// What the glide has reached, kept from one fragment to the next.
struct LevelRamp {
  bool known = false;  // false before the first samples: the first level is not glided to
  int tenths = 0;      // the level and mute glided to
  bool muted = false;
  int64_t from = 0;  // gains at the start and end of the glide, in 1/65536
  int64_t to = 0;
  int length = 0;  // samples of the glide, and how many of them are done
  int done = 0;
};

// apply_level, after the rest of a glide: a level or mute that differs from
// the one of the last call starts a glide of kLevelRampMs at `rate` samples
// per second. With no change the samples are exactly those of apply_level.
void apply_level_gliding(int16_t* samples, int n, int tenths, bool muted, unsigned rate, LevelRamp& ramp);

// Reads a level as written in configuration: an optional sign, digits, and
// at most one significant decimal ("-18", "-18.5", "-6.0"); blanks, tabs and
// a carriage return may follow. False for anything else and for levels
// outside -96.0..0.0.
bool parse_level(const char* text, int* tenths);

// "-18.0": the level with its one decimal.
void format_level(char* out, size_t size, int tenths);
