#include "fastmix.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FASTMIX_AVX512 1
#endif

ExactDivider::ExactDivider(uint64_t divisor) : multiplier_(std::numeric_limits<uint64_t>::max() / divisor + 1) {
  // multiplier x divisor overshoots 2^64 by excess; the quotient stays exact
  // while numerator x excess < 2^64.
  const uint64_t excess = multiplier_ * divisor;
  limit_ = excess == 0 ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint64_t>::max() / excess;
}

namespace {

int16_t saturate(int64_t value) { return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767)); }

// The phase after one more step; p < N and e < N / 2, so one subtraction is
// the whole modulo.
uint64_t step(uint64_t p, uint64_t e, uint64_t N) {
  p += e;
  return p >= N ? p - N : p;
}

// Samples are fetched a chunk ahead of the arithmetic: the phase chain and
// the loads then overlap, and vector loads do not wait on just-stored samples.
constexpr int kChunk = 1024;

// Copies count table samples less the bias from phase p on, moving p
// along: four phases one step apart, each moving four steps at a time, so
// that no phase waits for the one before it.
template <typename Sample>
void fetch_samples(const Sample* table, int64_t bias, int count, uint64_t N, uint64_t e, uint64_t& p, int32_t* out) {
  int i = 0;
  if (count >= 4) {
    const uint64_t e4 = 4 * e % N;
    uint64_t p0 = p, p1 = step(p0, e, N), p2 = step(p1, e, N), p3 = step(p2, e, N);
    for (; i + 4 <= count; i += 4) {
      out[i] = static_cast<int32_t>(table[p0] - bias);
      out[i + 1] = static_cast<int32_t>(table[p1] - bias);
      out[i + 2] = static_cast<int32_t>(table[p2] - bias);
      out[i + 3] = static_cast<int32_t>(table[p3] - bias);
      p0 = step(p0, e4, N);
      p1 = step(p1, e4, N);
      p2 = step(p2, e4, N);
      p3 = step(p3, e4, N);
    }
    p = p0;
  }
  for (; i < count; ++i) {
    out[i] = static_cast<int32_t>(table[p] - bias);
    p = step(p, e, N);
  }
}

#ifdef FASTMIX_AVX512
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

// Eight samples at a time of replace() or blend(); returns how many samples
// were done and leaves p at the next phase. divisor 0 means replace.
// The division multiplies by a 52-bit reciprocal, exact while every
// numerator stays below 2^52 and numerator x excess below 2^52 (the caller
// checks with fits_by_eight).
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

// Whether mix_by_eight is exact for this harmonic.
bool fits_by_eight(uint64_t numerator_max, uint64_t divisor) {
  if (divisor == 0) return true;
  const unsigned __int128 two52 = static_cast<unsigned __int128>(1) << 52;
  const uint64_t reciprocal = ((uint64_t{1} << 52) - 1) / divisor + 1;
  const auto excess = static_cast<uint64_t>(static_cast<unsigned __int128>(reciprocal) * divisor - two52);
  return numerator_max < (uint64_t{1} << 52) && static_cast<unsigned __int128>(numerator_max) * excess < two52;
}
#pragma GCC diagnostic pop
#else
bool cpu_has_avx512() { return false; }
#endif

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
#ifdef FASTMIX_AVX512
  if constexpr (std::is_same_v<Sample, int16_t>) {
    if (fastmix_vector && bias == 0 && fits_by_eight(numerator_max, divisor))
      return mix_by_eight(frag, n, table, N, e, p, a, shift, W, divisor);
  }
#endif
  return 0;
}

}  // namespace

bool fastmix_vector = cpu_has_avx512();

template <typename Sample>
bool fast_mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                       int channels, uint32_t* off) {
  if (N == 0) return false;
  // Largest magnitude of a table sample once the bias is taken off, and of a
  // sample already in the fragment.
  const int64_t sample_max = std::max<int64_t>(std::numeric_limits<Sample>::max() - int64_t{bias},
                                               int64_t{bias} - std::numeric_limits<Sample>::min());
  const int64_t frag_max = 32768;
  int64_t W = 0;
  int shift = 0;  // D = 2^shift
  for (int j = 1; j <= channels; ++j) {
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
