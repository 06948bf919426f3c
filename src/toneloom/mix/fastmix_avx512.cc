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
// Set on each vector function by itself, so the rest of the file still compiles for the baseline
// processor: cpu_has_avx512 and fits_by_eight do without it and can run anywhere.
#define FASTMIX_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512ifma")))

// The five names must match the list in FASTMIX_TARGET: an instruction set used there but not
// tested here would fault on a processor that lacks it.
bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512ifma");
}

// Each sample becomes (held x W + a x sample / 2^shift) / divisor, both divisions dropping the
// fraction toward zero as C++ integer division does. a and W must fit 32 signed bits, since the
// multiplications read only the low half of each 64-bit lane. The last n % 8 samples are left
// untouched for the caller, who goes on from the returned count and p.
FASTMIX_TARGET int mix_by_eight(int16_t* frag, int n, const int16_t* table, uint64_t N, uint64_t e, uint64_t& p,
                                int64_t a, int shift, int64_t W, uint64_t divisor) {
  const int total = n / 8 * 8;
  // 2^52 / divisor rounded up: divisor 3 gives 1501199875790166, and three times that is 2^52 + 2.
  // Replacing has no division, so 0 is kept away from it.
  const uint64_t reciprocal = divisor == 0 ? 0 : ((uint64_t{1} << 52) - 1) / divisor + 1;
  const __m512i amplitude = _mm512_set1_epi64(a), weight = _mm512_set1_epi64(W);
  const __m512i multiplier = _mm512_set1_epi64(static_cast<int64_t>(reciprocal));
  // Added to negative products only, this turns the shift's rounding down into rounding toward
  // zero: with shift 2, -5 >> 2 is -2, but (-5 + 3) >> 2 is -1, the same as -5 / 4.
  const __m512i round_up = _mm512_set1_epi64((int64_t{1} << shift) - 1);
  const __m128i shift_count = _mm_cvtsi32_si128(shift);
  const __m512i zero = _mm512_setzero_si512();
  alignas(64) int32_t samples[kChunk];
  for (int start = 0; start < total; start += kChunk) {
    // total and kChunk are both multiples of eight, so count is too, and the loops below never run
    // past the fetched samples.
    const int count = std::min(kChunk, total - start);
    fetch_samples(table, 0, count, N, e, p, samples);
    int16_t* chunk = frag + start;
    // Replacing ignores a, shift and W. Plain narrowing loses nothing here, as the samples come
    // from a 16-bit table with no bias.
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
      // The multiply takes unsigned 52-bit operands and keeps the top 52 bits of the 104-bit
      // product, which is the division by 2^52. So the magnitude is divided and the sign put back
      // afterwards: -7 by 3 goes in as 7, comes out as 2 and is stored as -2.
      const __m512i quotient = _mm512_madd52hi_epu64(zero, _mm512_abs_epi64(numerator), multiplier);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + l),
                       _mm512_cvtsepi64_epi16(_mm512_mask_sub_epi64(quotient, negative, zero, quotient)));
    }
  }
  return total;
}

// Unlike mix_by_eight it keeps no phase, and it loads samples unaligned, so the caller may pass
// any position in its buffer.
FASTMIX_TARGET int blend_by_eight(int16_t* chunk, int count, const int32_t* samples, int64_t a, int shift, int64_t W,
                                  uint64_t divisor) {
  const int total = count / 8 * 8;
  if (divisor == 0) {
    // Narrowing saturates here, because a sample less its bias can lie outside 16 bits.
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

// Each output is table[p] + (table[p + 1] - table[p]) x q / 100, rounded to the nearest integer.
// Needs p < N and q < 100 on entry and keeps both so. Positions reach 2N - 1 before they wrap and
// are compared as signed, so 2N must fit a signed 32-bit lane.
FASTMIX_TARGET int fetch_between_by_sixteen(const int16_t* table, uint32_t N, uint64_t E, int count, uint32_t& p,
                                            uint32_t& q, int32_t* out) {
  const int total = count / 16 * 16;
  if (total == 0) return 0;
  const uint64_t M = uint64_t{100} * N;
  // Lane k starts k steps on and moves sixteen steps at a time.
  alignas(64) uint32_t lane_p[16], lane_q[16];
  // The phase as one count of hundredths, modulo M = 100 x N; 64 bits, since p x 100 can outgrow
  // 32.
  uint64_t P = uint64_t{p} * 100 + q;
  for (int k = 0; k < 16; ++k) {
    lane_p[k] = static_cast<uint32_t>(P / 100);
    lane_q[k] = static_cast<uint32_t>(P % 100);
    P = (P + E) % M;
  }
  // With N = 1000 and E = 12345, sixteen steps are 197520 hundredths, 97520 modulo 100000: whole
  // is 975 and part 20.
  const uint64_t E16 = 16 * E % M;
  const __m512i whole = _mm512_set1_epi32(static_cast<int>(E16 / 100));
  const __m512i part = _mm512_set1_epi32(static_cast<int>(E16 % 100));
  const __m512i hundred = _mm512_set1_epi32(100), one = _mm512_set1_epi32(1);
  const __m512i length = _mm512_set1_epi32(static_cast<int>(N)), last = _mm512_set1_epi32(static_cast<int>(N - 1));
  // At the last entry the next one is the first: neither is read as a pair.
  const __m512i last_here = _mm512_set1_epi32(table[N - 1]), last_there = _mm512_set1_epi32(table[0]);
  const __m512 half = _mm512_set1_ps(0.5f), hundredth = _mm512_set1_ps(100.0f);
  const __m512i sign = _mm512_set1_epi32(INT32_MIN);
  __m512i vp = _mm512_load_si512(lane_p), vq = _mm512_load_si512(lane_q);
  for (int i = 0; i < total; i += 16) {
    // A pair loaded at entry N - 1 would reach two bytes past the table, so the gather skips those
    // lanes and they are filled from last_here and last_there.
    const __mmask16 at_last = _mm512_cmpeq_epi32_mask(vp, last);
    // Entries p and p + 1 in one 32-bit load, little-endian.
    const __m512i pair = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(~at_last), vp,
                                                     table, 2);
    // Entry p is the low half of the pair: shifting it up and back down extends its sign. Entry p
    // + 1, the high half, needs only the shift down.
    const __m512i here = _mm512_mask_mov_epi32(_mm512_srai_epi32(_mm512_slli_epi32(pair, 16), 16), at_last, last_here);
    const __m512i there = _mm512_mask_mov_epi32(_mm512_srai_epi32(pair, 16), at_last, last_there);
    const __m512i s100 = _mm512_add_epi32(_mm512_mullo_epi32(here, hundred),
                                          _mm512_mullo_epi32(_mm512_sub_epi32(there, here), vq));
    // s100 and s100 / 100 +- 1/2 are exact enough in single precision to
    // round halves away from zero: |s100| < 2^22, and a quotient off a half
    // is off it by at least 0.01.
    const __m512 quotient = _mm512_div_ps(_mm512_cvtepi32_ps(s100), hundredth);
    // One half with the sign of s100, so that the truncation below rounds away from zero: 550
    // gives 5.5 + 0.5 = 6, and -550 gives -6.
    const __m512 away = _mm512_castsi512_ps(
        _mm512_or_si512(_mm512_castps_si512(half), _mm512_and_si512(s100, sign)));
    _mm512_storeu_si512(out + i, _mm512_cvttps_epi32(_mm512_add_ps(quotient, away)));
    vq = _mm512_add_epi32(vq, part);
    // q is at most 99 + 99 here, so one subtraction is enough, and likewise for p below. With
    // whole 975, part 20 and N = 1000, phase 100.90 goes to q = 110, which leaves 10 and a carry,
    // then p = 1076, which wraps to 76.
    const __mmask16 carry = _mm512_cmpge_epi32_mask(vq, hundred);
    vq = _mm512_mask_sub_epi32(vq, carry, vq, hundred);
    vp = _mm512_mask_add_epi32(_mm512_add_epi32(vp, whole), carry, _mm512_add_epi32(vp, whole), one);
    vp = _mm512_mask_sub_epi32(vp, _mm512_cmpge_epi32_mask(vp, length), vp, length);
  }
  // Lane 0 started at the caller's phase and has moved on by total steps, so it holds the phase of
  // the next sample.
  p = static_cast<uint32_t>(_mm512_cvtsi512_si32(vp));
  q = static_cast<uint32_t>(_mm512_cvtsi512_si32(vq));
  return total;
}

// The rounded-up reciprocal makes a quotient too large by numerator x excess / (divisor x 2^52).
// While numerator x excess is below 2^52 that is less than 1 / divisor, too little to reach the
// next integer. Divisor 3 has excess 2, so numerators must stay below 2^51.
bool fits_by_eight(uint64_t numerator_max, uint64_t divisor) {
  if (divisor == 0) return true;
  // 128 bits, because both products below can outgrow 64 when the divisor is large.
  const unsigned __int128 two52 = static_cast<unsigned __int128>(1) << 52;
  const uint64_t reciprocal = ((uint64_t{1} << 52) - 1) / divisor + 1;
  const auto excess = static_cast<uint64_t>(static_cast<unsigned __int128>(reciprocal) * divisor - two52);
  return numerator_max < (uint64_t{1} << 52) && static_cast<unsigned __int128>(numerator_max) * excess < two52;
}
#pragma GCC diagnostic pop
