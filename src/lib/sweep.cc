// SPDX-License-Identifier: BSD-2-Clause
// Frequency sweep: reads a one-cycle table with a step that follows a
// modulation table.
#include <cstdio>

#include "generators.h"
#include "sampleops.h"
#include "samplebytes.h"

int mksweep(unsigned char* output, int /*unused*/, const int16_t* modulation, const unsigned char* source, int start,
            int end, unsigned count, int bits) {
  const int64_t centre = (int64_t{start} + end + 1) / 2;
  int64_t span = end - centre;
  int64_t divisor = 32767;
  // Halve a wide upward span so that its product with the modulation stays in
  // 32 bits while the ratio span / divisor stays about the same.
  while (span > 32767) {
    span = (span + 1) / 2;
    divisor = (divisor + 1) / 2;
  }
  if (vflg >= 2) {
    std::printf("Generating sweep waveform from %d Hz to %d Hz\n", start, end);
    std::printf("Centre Freq. %d Hz, sweep scaling %d/%d\n", static_cast<int>(centre), static_cast<int>(span),
                static_cast<int>(divisor));
  }
  if ((bits != 8 && bits != 16) || count == 0) return 0;

  uint32_t position = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (bits == 16) {
      put_sample16(output, i, get_sample16(source, position));
    } else {
      output[i] = source[position];
    }
    // A downward span is never halved: its product is formed in 64 bits,
    // exact for every span. The sum wraps as an unsigned 32-bit value.
    const int64_t deflection = span * modulation[i] / divisor;
    position = (count + static_cast<uint32_t>(centre) + position + static_cast<uint32_t>(deflection)) % count;
  }
  return static_cast<int>(count);
}
