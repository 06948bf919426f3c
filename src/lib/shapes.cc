// SPDX-License-Identifier: BSD-2-Clause
// The six periodic shapes. Each computes only the shortest exact period; the
// registry repeats it through the rest of a buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "generators.h"
#include "samplebytes.h"

uint32_t hcf(uint32_t a, uint32_t b) {
  uint32_t dividend = std::max(a, b);
  uint32_t divisor = std::min(a, b);
  if (divisor == 0) return dividend;
  for (uint32_t rest; (rest = dividend % divisor) != 0;) {
    dividend = divisor;
    divisor = rest;
  }
  return divisor;
}

namespace {

// N samples holding exactly C cycles, and no shorter whole number does.
struct Period {
  uint32_t samples;
  uint32_t cycles;
};

// The frame every shape shares: the period reduction and the two trace lines,
// which appear even when the call then fails.
Period reduce_period(unsigned frequency, int scale, unsigned rate) {
  const uint32_t h = hcf(rate, frequency);
  const Period period = h == 0 ? Period{0, 0} : Period{rate / h, frequency / h};
  if (vflg >= 2) {
    std::printf("%dHz at a sampling rate/sec of %d, scaled by %d/100\n", static_cast<int>(frequency),
                static_cast<int>(rate), scale);
    std::printf("%d samples for %d cycle(s).\n", static_cast<int>(period.samples),
                static_cast<int>(period.cycles));
  }
  return period;
}

// A shape writes only a real period (neither frequency nor rate 0) of a known
// sample size into a buffer that can hold it.
bool can_write(const Period& period, unsigned size, int bits) {
  if (bits != 8 && bits != 16) return false;
  if (period.samples == 0 || period.cycles == 0) return false;
  return uint64_t{period.samples} * (bits == 16 ? 2 : 1) <= size;
}

int sine_from(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int64_t degrees,
              int bits) {
  const Period period = reduce_period(frequency, scale, rate);
  if (!can_write(period, size, bits)) return 0;

  // Single-precision phase accumulator: its rounding is part of the table.
  const double pi = 3.141592653589793;
  const float two_pi = 6.2831854820251465f;
  float x = static_cast<float>(static_cast<double>(static_cast<float>(degrees)) * pi / 180.0);
  const float cycles = static_cast<float>(period.cycles);
  const float samples = static_cast<float>(period.samples);
  const float step = static_cast<float>(static_cast<double>(cycles + cycles) * pi / static_cast<double>(samples));
  const double full = bits == 16 ? 32767.0 : 127.0;
  const double amplitude = static_cast<double>(
      static_cast<float>(static_cast<double>(static_cast<float>(static_cast<uint32_t>(scale))) * full / 100.0));

  for (uint32_t i = 0; i < period.samples; ++i) {
    const double y = std::rint(amplitude * std::sin(static_cast<double>(x)));
    if (bits == 16) {
      put_sample16(buffer, i, static_cast<int16_t>(std::clamp(y, -32767.0, 32767.0)));
    } else {
      buffer[i] = static_cast<unsigned char>(std::clamp(y + 128.0, 0.0, 255.0));
    }
    const float wrap = x > two_pi ? two_pi : 0.0f;
    x = static_cast<float>(x + static_cast<float>(step - wrap));
  }
  return static_cast<int>(period.samples);
}

// Full-scale factor of the triangle and sawtooth: the peak-to-peak span times
// the scale, an unsigned 32-bit product.
uint32_t ramp_factor(int scale, int bits) {
  const uint32_t span = bits == 16 ? 65534u : 254u;
  return static_cast<uint32_t>(scale) * span / 100u;
}

// One triangle or sawtooth sample from its distance d to the middle of the
// period. 64-bit arithmetic gives the 32-bit result wherever that does not
// overflow, and clips an over-driven 8-bit ramp instead of wrapping it.
void put_ramp(unsigned char* buffer, uint32_t index, int64_t d, uint32_t factor, uint32_t samples, int bits) {
  const int64_t v = d * int64_t{factor} / int64_t{samples};
  if (bits == 16) {
    put_sample16(buffer, index, static_cast<int16_t>(std::clamp<int64_t>(v, -32767, 32767)));
  } else {
    buffer[index] = v > 127 ? 255 : static_cast<unsigned char>(std::max<int64_t>(v, -128) + 128);
  }
}

}  // namespace

int mksin(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
          int bits) {
  return sine_from(buffer, size, frequency, scale, rate, parameter, bits);
}

int mkcos(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
          int bits) {
  return sine_from(buffer, size, frequency, scale, rate, int64_t{parameter} + 90, bits);
}

// The phases of the triangle and sawtooth are kept reduced to one period, so
// they cannot overflow at high rates and give the samples of an unbounded
// phase.
int mktriangle(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int /*parameter*/,
               int bits) {
  const Period period = reduce_period(frequency, scale, rate);
  if (!can_write(period, size, bits)) return 0;
  const uint64_t n = period.samples;
  const int64_t half = n / 2;
  const uint32_t factor = ramp_factor(scale, bits);
  const uint64_t wrap = 2 * n;
  const uint64_t step = 2 * uint64_t{period.cycles} % wrap;
  uint64_t phase = 0;
  for (uint32_t i = 0; i < period.samples; ++i) {
    const uint64_t t = phase > n ? wrap - phase : phase;
    put_ramp(buffer, i, static_cast<int64_t>(t) - half, factor, period.samples, bits);
    phase += step;
    if (phase >= wrap) phase -= wrap;
  }
  return static_cast<int>(period.samples);
}

int mksawtooth(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int /*parameter*/,
               int bits) {
  const Period period = reduce_period(frequency, scale, rate);
  if (!can_write(period, size, bits)) return 0;
  const uint64_t n = period.samples;
  const int64_t half = n / 2;
  const uint32_t factor = ramp_factor(scale, bits);
  const uint64_t step = period.cycles % n;
  uint64_t phase = 0;
  for (uint32_t i = 0; i < period.samples; ++i) {
    put_ramp(buffer, i, static_cast<int64_t>(phase) - half, factor, period.samples, bits);
    phase += step;
    if (phase >= n) phase -= n;
  }
  return static_cast<int>(period.samples);
}

// The first `parameter` percent of every period is high. A negative mark reads
// as a huge unsigned threshold: all high. The phase is kept reduced like the
// ramps': a wrapping 32-bit phase would break the pattern at high rates.
int mkpulse(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int parameter,
            int bits) {
  const Period period = reduce_period(frequency, scale, rate);
  if (!can_write(period, size, bits)) return 0;
  const uint32_t n = period.samples;
  const uint32_t threshold = static_cast<uint32_t>(parameter) * n;
  const uint32_t scale_u = static_cast<uint32_t>(scale);
  const uint64_t step = period.cycles % n;
  uint64_t phase = 0;  // below n
  if (bits == 16) {
    const int16_t high = static_cast<int16_t>(std::min(scale_u * 32767u / 100u, 32767u));
    const int16_t low = static_cast<int16_t>(-high);
    for (uint32_t i = 0; i < n; ++i) {
      put_sample16(buffer, i, static_cast<uint32_t>(100 * phase) < threshold ? high : low);
      phase += step;
      if (phase >= n) phase -= n;
    }
  } else {
    const auto high = static_cast<unsigned char>(128 + std::min(scale_u * 127u / 100u, 127u));
    const auto low = static_cast<unsigned char>(128 - std::min(scale_u * 128u / 100u, 128u));
    for (uint32_t i = 0; i < n; ++i) {
      buffer[i] = static_cast<uint32_t>(100 * phase) < threshold ? high : low;
      phase += step;
      if (phase >= n) phase -= n;
    }
  }
  return static_cast<int>(n);
}

int mksquare(unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate, int /*parameter*/,
             int bits) {
  return mkpulse(buffer, size, frequency, scale, rate, 50, bits);
}
