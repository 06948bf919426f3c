// SPDX-License-Identifier: BSD-2-Clause
// The fast harmonic mixer: the plain path, and the choice of the 512-bit
// one (fastmix_avx512.cc) harmonic by harmonic where it is exact.
#include "fastmix.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "fastmix_parts.h"

ExactDivider::ExactDivider(uint64_t divisor) : multiplier_(std::numeric_limits<uint64_t>::max() / divisor + 1) {
  // multiplier x divisor overshoots 2^64 by excess; the quotient stays exact
  // while numerator x excess < 2^64.
  const uint64_t excess = multiplier_ * divisor;
  limit_ = excess == 0 ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint64_t>::max() / excess;
}

namespace {

// One harmonic mixed into an empty fragment: (a x s) / a is s itself.
template <typename Sample>
void replace(int16_t* frag, int n, const Sample* table, int64_t bias, uint64_t N, uint64_t e, uint64_t& p) {
  for (int l = 0; l < n; ++l) {
    frag[l] = saturate(table[p] - bias);
    p = step(p, e, N);
  }
}

// One harmonic blended in: frag = (W x frag + (a x s) / 2^shift) / F.
template <typename Sample>
void blend(int16_t* frag, int n, const Sample* table, int64_t bias, uint64_t N, uint64_t e, uint64_t& p, int64_t a,
           int shift, int64_t W, const ExactDivider& F) {
  const int64_t round_up = (int64_t{1} << shift) - 1;  // makes the shift truncate toward zero
  int32_t samples[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    const int count = std::min(kChunk, n - start);
    fetch_samples(table, bias, count, N, e, p, samples);
    int16_t* chunk = frag + start;
    for (int l = 0; l < count; ++l) {
      const int64_t product = a * samples[l];
      const int64_t scaled = (product + ((product >> 63) & round_up)) >> shift;
      chunk[l] = saturate(F.divide(W * chunk[l] + scaled));
    }
  }
}

// The formula as it stands, for amplitudes far beyond what the screen allows.
template <typename Sample>
void blend_by_division(int16_t* frag, int n, const Sample* table, int64_t bias, uint64_t N, uint64_t e, uint64_t& p,
                       int64_t a, int64_t D, int64_t W, int64_t F) {
  for (int l = 0; l < n; ++l) {
    frag[l] = saturate((W * frag[l] + a * (table[p] - bias) / D) / F);
    p = step(p, e, N);
  }
}

// Mixes what it can eight samples at a time: the number of samples done.
template <typename Sample>
int mix_vectorised([[maybe_unused]] int16_t* frag, [[maybe_unused]] int n, [[maybe_unused]] const Sample* table,
                   [[maybe_unused]] int64_t bias, [[maybe_unused]] uint64_t N, [[maybe_unused]] uint64_t e,
                   [[maybe_unused]] uint64_t& p, [[maybe_unused]] int64_t a, [[maybe_unused]] int shift,
                   [[maybe_unused]] int64_t W, [[maybe_unused]] uint64_t divisor,
                   [[maybe_unused]] uint64_t numerator_max) {
  if constexpr (std::is_same_v<Sample, int16_t>) {
    if (fastmix_vector && bias == 0 && fits_by_eight(numerator_max, divisor))
      return mix_by_eight(frag, n, table, N, e, p, a, shift, W, divisor);
  }
  return 0;
}

}  // namespace

bool fastmix_vector = cpu_has_avx512();

template <typename Sample>
bool fast_mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                       int harmonics, uint32_t* off) {
  if (N == 0) return false;
  // Largest magnitude of a table sample once the bias is taken off, and of a
  // sample already in the fragment.
  const int64_t sample_max = std::max<int64_t>(std::numeric_limits<Sample>::max() - int64_t{bias},
                                               int64_t{bias} - std::numeric_limits<Sample>::min());
  const int64_t frag_max = 32768;
  int64_t W = 0;
  int shift = 0;  // D = 2^shift
  for (int j = 1; j <= harmonics; ++j) {
    const int64_t a = levels[j - 1];
    const uint64_t e = static_cast<uint64_t>(j) * static_cast<uint32_t>(freq);
    if (a <= 0 || e >= N / 2) {
      off[j - 1] = static_cast<uint32_t>((off[j - 1] + (e % N) * static_cast<uint64_t>(n)) % N);
      continue;
    }
    uint64_t p = off[j - 1] % N;
    const int64_t F = W + (a >> shift);
    if (W == 0) {
      const int done = mix_vectorised(frag, n, table, bias, N, e, p, a, shift, W, 0, 0);
      replace(frag + done, n - done, table, bias, N, e, p);
    } else {
      const ExactDivider divider(static_cast<uint64_t>(F));
      const auto numerator_max = static_cast<uint64_t>(W * frag_max + ((a * sample_max) >> shift));
      // Fetched samples are held in 32 bits.
      if (numerator_max <= divider.limit() && sample_max <= std::numeric_limits<int32_t>::max()) {
        const int done =
            mix_vectorised(frag, n, table, bias, N, e, p, a, shift, W, static_cast<uint64_t>(F), numerator_max);
        blend(frag + done, n - done, table, bias, N, e, p, a, shift, W, divider);
      } else {
        blend_by_division(frag, n, table, bias, N, e, p, a, int64_t{1} << shift, W, F);
      }
    }
    off[j - 1] = static_cast<uint32_t>(p);
    W = F;
    while (W > 32000) {
      W >>= 1;
      ++shift;
    }
  }
  return W != 0;
}

template bool fast_mix_fragment<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int, uint32_t*);
template bool fast_mix_fragment<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int, uint32_t*);
