// SPDX-License-Identifier: BSD-2-Clause
// Noise and silence: no period, they fill the whole buffer.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "generators.h"
#include "samplebytes.h"

namespace {

unsigned sample_count(unsigned size, int bits) { return bits == 16 ? size / 2 : size; }

}  // namespace

int mknull(unsigned char* buffer, unsigned size, unsigned /*frequency*/, int /*scale*/, unsigned rate,
           int /*parameter*/, int bits) {
  const unsigned samples = sample_count(size, bits);
  if (vflg >= 2) std::printf("Quiet, %d samples/sec\n%d samples.\n", static_cast<int>(rate), static_cast<int>(samples));
  if (bits == 8) {
    std::memset(buffer, 128, samples);
  } else if (bits == 16) {
    std::memset(buffer, 0, 2 * static_cast<size_t>(samples));
  } else {
    return 0;
  }
  return static_cast<int>(samples);
}

// Two buffers made within the same second are identical: the generator is
// reseeded with the current second at every call.
int mknoise(unsigned char* buffer, unsigned size, unsigned /*frequency*/, int /*scale*/, unsigned rate,
            int /*parameter*/, int bits) {
  const unsigned samples = sample_count(size, bits);
  if (vflg >= 2) std::printf("Noise, %d samples/sec\n%d samples.\n", static_cast<int>(rate), static_cast<int>(samples));
  srandom(static_cast<unsigned>(std::time(nullptr)));
  if (bits == 16) {
    for (unsigned i = 0; i < samples; ++i) {
      const unsigned low = static_cast<unsigned>(std::rand()) >> 8 & 0xff;
      const unsigned high = static_cast<unsigned>(std::rand()) & 0xff00;
      put_sample16(buffer, i, static_cast<int16_t>(high | low));
    }
  } else if (bits == 8) {
    for (unsigned i = 0; i < samples; ++i) buffer[i] = static_cast<unsigned char>(std::rand() >> 8 & 0xff);
  } else {
    return 0;
  }
  return static_cast<int>(samples);
}
