#include "mixer.h"

#include <algorithm>

void mix_fragment(int16_t* frag, int n, const int16_t* table, uint32_t N, int freq, const int* levels,
                  int channels, uint32_t* off) {
  // W is the weight of what the fragment already holds, D the factor by which
  // later amplitudes are scaled down once W had to be halved to stay small.
  if (N == 0) return;
  int64_t W = 0, D = 1;
  for (int j = 1; j <= channels; ++j) {
    const int64_t a = levels[j - 1];
    const uint64_t e = static_cast<uint64_t>(j) * static_cast<uint32_t>(freq);
    uint32_t& p = off[j - 1];
    if (a <= 0 || e >= N / 2) {
      p = static_cast<uint32_t>((p + (e % N) * static_cast<uint64_t>(n)) % N);
      continue;
    }
    const int64_t F = W + a / D;
    for (int l = 0; l < n; ++l) {
      // Amplitudes scaled down by D lose their remainder in F but not in the
      // numerator, so a full-scale mix can come out one or two steps past
      // the 16-bit range: saturate rather than wrap into a full-scale click.
      frag[l] = static_cast<int16_t>(std::clamp<int64_t>((W * frag[l] + a * table[p] / D) / F, -32768, 32767));
      p = static_cast<uint32_t>((p + e) % N);
    }
    W = F;
    while (W > 32000) {
      W >>= 1;
      D *= 2;
    }
  }
}
