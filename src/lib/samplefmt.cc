// SPDX-License-Identifier: BSD-2-Clause
// Conversions between sample formats, stereo interleaving, mixing and phase
// inversion.
#include <cstring>

#include "sampleops.h"
#include "samplebytes.h"

int mk8bit(unsigned char* output, const int16_t* input, int count) {
  for (int i = 0; i < count; ++i) {
    // The high byte with its sign bit flipped: (sample >> 8) + 128 modulo 256.
    output[i] = static_cast<unsigned char>((static_cast<uint16_t>(input[i]) >> 8) ^ 0x80);
  }
  return 0;
}

unsigned char* mixplaybuf(unsigned char* output, const unsigned char* first, const unsigned char* second, int count,
                          int bits) {
  const size_t width = bits == 16 ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    std::memcpy(output, first + i * width, width);
    std::memcpy(output + width, second + i * width, width);
    output += 2 * width;
  }
  return output;
}

void chanmix(unsigned char* output, const unsigned char* first, int weight1, const unsigned char* second,
             int weight2, int count, int bits) {
  // 64-bit throughout: the same results as 32 bits wherever those do not
  // overflow, and no overflow for any weights.
  const int64_t total = int64_t{weight1} + weight2;
  const int64_t half = total >> 1;
  for (int i = 0; i < count; ++i) {
    const int64_t sum = bits == 16 ? (int64_t{get_sample16(first, i)} + get_sample16(second, i)) * 100
                                   : (int64_t{first[i]} + second[i]) * 100 - 25600;
    // Weights that cancel out have no quotient: the mix is silent.
    const int64_t mixed = total == 0 ? 0 : (sum >= 0 ? sum + half : sum - half) / total;
    if (bits == 16) {
      put_sample16(output, i, static_cast<int16_t>(mixed));
    } else {
      output[i] = static_cast<unsigned char>(mixed + 128);
    }
  }
}

void do_antiphase(unsigned char* output, const unsigned char* input, int count, int bits) {
  for (int i = 0; i < count; ++i) {
    if (bits == 16) {
      put_sample16(output, i, static_cast<int16_t>(-int32_t{get_sample16(input, i)}));
    } else {
      output[i] = static_cast<unsigned char>(256 - input[i]);
    }
  }
}
