#include "fastmix.h"

#include <algorithm>
#include <limits>

ExactDivider::ExactDivider(uint64_t divisor)
    : multiplier_(std::numeric_limits<uint64_t>::max() / divisor + 1) {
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
  for (int l = 0; l < n; ++l) {
    const int64_t product = a * (table[p] - bias);
    const int64_t scaled = (product + ((product >> 63) & round_up)) >> shift;
    frag[l] = saturate(F.divide(W * frag[l] + scaled));
    p = step(p, e, N);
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

}  // namespace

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
      replace(frag, n, table, bias, N, e, p);
    } else {
      const ExactDivider divider(static_cast<uint64_t>(F));
      const int64_t numerator_max = W * frag_max + ((a * sample_max) >> shift);
      if (static_cast<uint64_t>(numerator_max) <= divider.limit())
        blend(frag, n, table, bias, N, e, p, a, shift, W, divider);
      else
        blend_by_division(frag, n, table, bias, N, e, p, a, int64_t{1} << shift, W, F);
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

template bool fast_mix_fragment<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int,
                                         uint32_t*);
template bool fast_mix_fragment<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int,
                                         uint32_t*);
