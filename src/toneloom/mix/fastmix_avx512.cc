// SPDX-License-Identifier: BSD-2-Clause
// The fast mixer's 512-bit path, for x86-64 builds: its functions carry the
// instructions they need as a target of their own, and run only when the
// processor has them (cpu_has_avx512).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "fastmix_parts.h"

// GCC 12's vector intrinsics start some results from a self-initialised
// "undefined" register, which its own warning then flags.
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning, and would warn of the name
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define FASTMIX_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512ifma")))

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512ifma");
}

FASTMIX_TARGET int mix_by_eight(int16_t* frag, int n, const int16_t* table, uint64_t N, uint64_t e, uint64_t& p,
                                int64_t a, int shift, int64_t W, uint64_t divisor) {
  const int total = n / 8 * 8;
  const uint64_t reciprocal = divisor == 0 ? 0 : ((uint64_t{1} << 52) - 1) / divisor + 1;
  const __m512i amplitude = _mm512_set1_epi64(a), weight = _mm512_set1_epi64(W);
  const __m512i multiplier = _mm512_set1_epi64(static_cast<int64_t>(reciprocal));
  const __m512i round_up = _mm512_set1_epi64((int64_t{1} << shift) - 1);
  const __m128i shift_count = _mm_cvtsi32_si128(shift);
  const __m512i zero = _mm512_setzero_si512();
  alignas(64) int32_t samples[kChunk];
  for (int start = 0; start < total; start += kChunk) {
    const int count = std::min(kChunk, total - start);
    fetch_samples(table, 0, count, N, e, p, samples);
    int16_t* chunk = frag + start;
    if (divisor == 0) {
      for (int l = 0; l < count; l += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + l),
                         _mm256_cvtepi32_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(samples + l))));
      continue;
    }
    for (int l = 0; l < count; l += 8) {
      const __m512i sample = _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(samples + l)));
      const __m512i product = _mm512_mul_epi32(sample, amplitude);
      const __m512i toward_zero = _mm512_and_si512(_mm512_srai_epi64(product, 63), round_up);
      const __m512i scaled = _mm512_sra_epi64(_mm512_add_epi64(product, toward_zero), shift_count);
      const __m512i held = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + l)));
      const __m512i numerator = _mm512_add_epi64(_mm512_mul_epi32(held, weight), scaled);
      const __mmask8 negative = _mm512_movepi64_mask(numerator);
      const __m512i quotient = _mm512_madd52hi_epu64(zero, _mm512_abs_epi64(numerator), multiplier);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + l),
                       _mm512_cvtsepi64_epi16(_mm512_mask_sub_epi64(quotient, negative, zero, quotient)));
    }
  }
  return total;
}

FASTMIX_TARGET int blend_by_eight(int16_t* chunk, int count, const int32_t* samples, int64_t a, int shift, int64_t W,
                                  uint64_t divisor) {
  const int total = count / 8 * 8;
  if (divisor == 0) {
    for (int l = 0; l < total; l += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + l),
                       _mm256_cvtsepi32_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + l))));
    return total;
  }
  const uint64_t reciprocal = ((uint64_t{1} << 52) - 1) / divisor + 1;
  const __m512i amplitude = _mm512_set1_epi64(a), weight = _mm512_set1_epi64(W);
  const __m512i multiplier = _mm512_set1_epi64(static_cast<int64_t>(reciprocal));
  const __m512i round_up = _mm512_set1_epi64((int64_t{1} << shift) - 1);
  const __m128i shift_count = _mm_cvtsi32_si128(shift);
  const __m512i zero = _mm512_setzero_si512();
  for (int l = 0; l < total; l += 8) {
    const __m512i sample = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + l)));
    const __m512i product = _mm512_mul_epi32(sample, amplitude);
    const __m512i toward_zero = _mm512_and_si512(_mm512_srai_epi64(product, 63), round_up);
    const __m512i scaled = _mm512_sra_epi64(_mm512_add_epi64(product, toward_zero), shift_count);
    const __m512i held = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + l)));
    const __m512i numerator = _mm512_add_epi64(_mm512_mul_epi32(held, weight), scaled);
    const __mmask8 negative = _mm512_movepi64_mask(numerator);
    const __m512i quotient = _mm512_madd52hi_epu64(zero, _mm512_abs_epi64(numerator), multiplier);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + l),
                     _mm512_cvtsepi64_epi16(_mm512_mask_sub_epi64(quotient, negative, zero, quotient)));
  }
  return total;
}

bool fits_by_eight(uint64_t numerator_max, uint64_t divisor) {
  if (divisor == 0) return true;
  const unsigned __int128 two52 = static_cast<unsigned __int128>(1) << 52;
  const uint64_t reciprocal = ((uint64_t{1} << 52) - 1) / divisor + 1;
  const auto excess = static_cast<uint64_t>(static_cast<unsigned __int128>(reciprocal) * divisor - two52);
  return numerator_max < (uint64_t{1} << 52) && static_cast<unsigned __int128>(numerator_max) * excess < two52;
}
#pragma GCC diagnostic pop
