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
  // Adding and taking away 1.5 x 2^52 leaves the nearest integer, ties to
  // even (the default rounding), without a library call per sample: below
  // 2^51 a double has no bits left for a fraction there. The gain is below
  // 1, so the result fits the 16 bits it came from.
  constexpr double kRound = 0x1.8p52;
  if (tenths % 200 == 0) {
    // Whole decades (-20, -40, -60, -80 dB): the gain is 1 / 10^k, which
    // has no double, but 10^k has. Dividing by it keeps a product that is
    // exactly half-way between two integers exactly half-way, so that it
    // goes to the even one.
    const double decade = std::pow(10.0, -tenths / 200);
    for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(samples[i] / decade + kRound - kRound);
    return;
  }
  // Elsewhere the gain is irrational: no product is half-way, and none
  // comes near enough to a half for the double's error to round it apart
  // from the exact one.
  const double gain = level_gain(tenths);
  for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(samples[i] * gain + kRound - kRound);
}

namespace {

constexpr int64_t kUnityGain = 65536;

int64_t fixed_gain(int tenths, bool muted) {
  if (muted) return 0;
  if (tenths == kLevelFull) return kUnityGain;
  return std::llround(level_gain(tenths) * kUnityGain);
}

// The gain after `done` samples of the glide.
int64_t glide_gain(const LevelRamp& ramp, int done) {
  return ramp.from + (ramp.to - ramp.from) * done / ramp.length;
}

}  // namespace

void apply_level_gliding(int16_t* samples, int n, int tenths, bool muted, unsigned rate, LevelRamp& ramp) {
  if (!ramp.known) {
    ramp = LevelRamp{.known = true, .tenths = tenths, .muted = muted};
  } else if (tenths != ramp.tenths || muted != ramp.muted) {
    const int64_t reached = ramp.done < ramp.length ? glide_gain(ramp, ramp.done) : fixed_gain(ramp.tenths, ramp.muted);
    const int length = std::max(1, static_cast<int>(static_cast<int64_t>(rate) * kLevelRampMs / 1000));
    ramp = LevelRamp{.known = true, .tenths = tenths, .muted = muted, .from = reached,
                     .to = fixed_gain(tenths, muted), .length = length};
  }
  int i = 0;
  for (; i < n && ramp.done < ramp.length; ++i) {
    ++ramp.done;
    // Nearest integer, ties up; the gain is at most 1, so it fits.
    samples[i] = static_cast<int16_t>((samples[i] * glide_gain(ramp, ramp.done) + kUnityGain / 2) >> 16);
  }
  apply_level(samples + i, n - i, tenths, muted);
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
