// SPDX-License-Identifier: BSD-2-Clause
// A faster harmonic mixer with exactly the results of mix_fragment: the same
// samples, the same saturation and the same phase offsets, without a hardware
// division per sample.
#pragma once

#include <cstdint>

// Signed 64-bit division truncating toward zero by a divisor fixed in
// advance, done with one multiplication. Exact for every numerator whose
// magnitude is at most limit(); the caller checks that bound.
class ExactDivider {
 public:
  explicit ExactDivider(uint64_t divisor);  // divisor >= 2

  // Largest magnitude of a numerator for which divide() is exact.
  uint64_t limit() const { return limit_; }

  int64_t divide(int64_t numerator) const {
    const uint64_t sign = static_cast<uint64_t>(numerator >> 63);  // 0 or all ones
    const uint64_t magnitude = (static_cast<uint64_t>(numerator) ^ sign) - sign;
    const uint64_t quotient = static_cast<uint64_t>((static_cast<unsigned __int128>(magnitude) * multiplier_) >> 64);
    return static_cast<int64_t>((quotient ^ sign) - sign);
  }

 private:
  uint64_t multiplier_;  // ceil(2^64 / divisor)
  uint64_t limit_;
};

// Whether the mixer may use 512-bit vector instructions: set at start-up
// when the processor has them. Tests turn it off to check the plain path.
extern bool fastmix_vector;

// Same arguments, results and offsets as mix_fragment<Sample>. An offset
// not below N on entry is first taken modulo N (mix_fragment would read past
// the table).
template <typename Sample>
bool fast_mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                       int harmonics, uint32_t* off);
