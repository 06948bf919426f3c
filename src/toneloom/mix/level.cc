// SPDX-License-Identifier: BSD-2-Clause
#include "level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double level_gain(int tenths) { return std::pow(10.0, tenths / 200.0); }

void apply_level(int16_t* samples, int n, int tenths, bool muted) {
  if (muted) {
    std::fill(samples, samples + n, int16_t{0});
    return;
  }
  if (tenths == kLevelFull) return;
  // Divided by 1 / gain rather than multiplied by the gain: at whole
  // decades (-20, -40, -60, -80 dB) 1 / gain is 10^k, which a double holds
  // exactly, so a sample x gain that is exactly half-way between two
  // integers comes out exactly half-way and goes to the even one. 0.1 has
  // no double, and multiplying by the nearest would round those halves at
  // random.
  const double attenuation = std::pow(10.0, -tenths / 200.0);
  // Adding and taking away 1.5 x 2^52 leaves the nearest integer, ties to
  // even (the default rounding), without a library call per sample: below
  // 2^51 a double has no bits left for a fraction there. The gain is below
  // 1, so the result fits the 16 bits it came from.
  constexpr double kRound = 0x1.8p52;
  for (int i = 0; i < n; ++i) {
    const double scaled = samples[i] / attenuation + kRound;
    samples[i] = static_cast<int16_t>(scaled - kRound);
  }
}

bool parse_level(const char* text, int* tenths) {
  const char* c = text;
  const bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  long value = 0;
  int digits = 0;
  for (; *c >= '0' && *c <= '9'; ++c, ++digits) value = std::min(value * 10 + (*c - '0'), 100000L);
  if (digits == 0) return false;
  value *= 10;
  if (*c == '.') {
    ++c;
    if (*c < '0' || *c > '9') return false;
    value += *c++ - '0';
    // Finer than a tenth only as zeros: -18.50, not -18.25.
    for (; *c >= '0' && *c <= '9'; ++c)
      if (*c != '0') return false;
  }
  while (*c == ' ' || *c == '\t' || *c == '\r') ++c;
  if (*c != '\0') return false;
  const long level = negative ? -value : value;
  if (level < kLevelLowest || level > kLevelFull) return false;
  *tenths = static_cast<int>(level);
  return true;
}

void format_level(char* out, size_t size, int tenths) {
  const int magnitude = tenths < 0 ? -tenths : tenths;
  std::snprintf(out, size, "%s%d.%d", tenths < 0 ? "-" : "", magnitude / 10, magnitude % 10);
}
