// SPDX-License-Identifier: BSD-2-Clause
#include "pitchmix.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "cachemix.h"
#include "fastmix.h"
#include "fastmix_parts.h"

namespace {

// s100 / 100 to the nearest integer, halves away from zero.
inline int32_t hundredth_rounded(int32_t s100) { return (s100 + (s100 < 0 ? -50 : 50)) / 100; }

// The sample at p + q / 100 entries, less the bias.
template <typename Sample>
inline int32_t between(const Sample* table, int32_t bias, uint32_t N, uint32_t p, uint32_t q) {
  // The last entry is followed by entry 0, because the table holds one closed cycle. p must
  // already be below N.
  const uint32_t next = p + 1 == N ? 0 : p + 1;
  const int32_t here = table[p] - bias, there = table[next] - bias;
  // The weights add up to 100. For example, here = 10, there = 20 and q = 25 give 750 + 500 =
  // 1250, which rounds to 13; the negated entries give -13.
  return hundredth_rounded(here * static_cast<int32_t>(100 - q) + there * static_cast<int32_t>(q));
}

// A phase as entries p and hundredths q, stepped by whole entries e and
// hundredths h (e < N - 1, h < 100).
struct Phase {
  uint32_t p, q;
  void advance(uint32_t e, uint32_t h, uint32_t N) {
    // Both terms are below 100, so the sum is at most 198 and a single carry is enough.
    q += h;
    const uint32_t carry = q >= 100 ? 1 : 0;
    q -= 100 * carry;
    p += e + carry;
    // One subtraction replaces a modulo: p and e are each at most N - 1 and the carry adds at most
    // 1, so the sum stays below 2N.
    if (p >= N) p -= N;
  }
};

// Interpolated samples from phase on, count of them, moving phase along:
// two phases a step apart, each moving two steps, so that neither waits for
// the other.
template <typename Sample>
void fetch_between(const Sample* table, int32_t bias, int count, uint32_t N, uint64_t E, Phase& phase, int32_t* out) {
  const uint32_t e = static_cast<uint32_t>(E / 100), h = static_cast<uint32_t>(E % 100);
  int i = 0;
  if (count >= 2) {
    // The doubled step has to be split afresh, since its hundredths may carry: E = 170 is 1 entry
    // and 70 hundredths, but 2E = 340 is 3 entries and 40.
    const uint64_t E2 = 2 * E % (uint64_t{100} * N);
    const uint32_t e2 = static_cast<uint32_t>(E2 / 100), h2 = static_cast<uint32_t>(E2 % 100);
    Phase a = phase, b = phase;
    // Phase b starts one step ahead, so a serves the even samples and b the odd ones.
    b.advance(e, h, N);
    for (; i + 2 <= count; i += 2) {
      out[i] = between(table, bias, N, a.p, a.q);
      out[i + 1] = between(table, bias, N, b.p, b.q);
      a.advance(e2, h2, N);
      b.advance(e2, h2, N);
    }
    // After i samples a has moved exactly i steps, so it stands at the next unread sample, where
    // an odd last one or the next call goes on.
    phase = a;
  }
  for (; i < count; ++i) {
    out[i] = between(table, bias, N, phase.p, phase.q);
    phase.advance(e, h, N);
  }
}

// Whether harmonic j (step E hundredths of an entry, amplitude a) is mixed.
bool is_mixed(int64_t a, uint64_t E, uint32_t N) { return a > 0 && E < uint64_t{100} * (N / 2); }

}  // namespace

// W is the weight already in frag, in units of D. While W is 0 the old content of frag is
// multiplied away, so the first mixed harmonic overwrites it; if none is mixed, frag stays
// untouched and the result is false.
template <typename Sample>
bool mix_fraction_formula(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int pitch,
                          const int* levels, int harmonics, uint32_t* off, uint8_t* frac) {
  if (N == 0) return false;
  const uint64_t M = uint64_t{100} * N;  // the phase's modulus, in hundredths of an entry
  int64_t W = 0, D = 1;
  for (int j = 1; j <= harmonics; ++j) {
    const int64_t a = levels[j - 1];
    const uint64_t E = static_cast<uint64_t>(j) * static_cast<uint32_t>(pitch);
    uint64_t P = (uint64_t{off[j - 1]} * 100 + frac[j - 1]) % M;
    if (!is_mixed(a, E, N)) {
      // Jumps all n steps at once, so the harmonic is in the right place if a later call mixes it.
      P = (P + (E % M) * static_cast<uint64_t>(n)) % M;
    } else {
      const int64_t F = W + a / D;
      for (int l = 0; l < n; ++l) {
        const int64_t here = static_cast<int64_t>(table[P / 100]) - bias;
        const int64_t there = static_cast<int64_t>(table[(P / 100 + 1) % N]) - bias;
        const int64_t s100 = here * static_cast<int64_t>(100 - P % 100) + there * static_cast<int64_t>(P % 100);
        const int64_t sample = (s100 + (s100 < 0 ? -50 : 50)) / 100;
        // With W = 100, frag = 50, a = 50, sample = 200 and D = 1 this is (5000 + 10000) / 150 =
        // 100. The division truncates toward zero, which the fast path has to reproduce.
        frag[l] = static_cast<int16_t>(std::clamp<int64_t>((W * frag[l] + a * sample / D) / F, -32768, 32767));
        P = (P + E) % M;
      }
      W = F;
      // Halving W while doubling D keeps the products bounded and the proportions nearly the same:
      // 40000 becomes 20000 with D = 2, and a later amplitude of 1000 then counts as 500. W stays
      // above zero, so it still records that something was mixed.
      while (W > 32000) {
        W >>= 1;
        D *= 2;
      }
    }
    off[j - 1] = static_cast<uint32_t>(P / 100);
    frac[j - 1] = static_cast<uint8_t>(P % 100);
  }
  return W != 0;
}

template <typename Sample>
bool fast_mix_fraction(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int pitch,
                       const int* levels, int harmonics, uint32_t* off, uint8_t* frac) {
  if (N == 0) return false;
  const uint64_t M = uint64_t{100} * N;
  // Interpolated samples lie between two table samples less the bias.
  const int64_t sample_max = std::max<int64_t>(std::numeric_limits<Sample>::max() - int64_t{bias},
                                               int64_t{bias} - std::numeric_limits<Sample>::min());
  // The largest magnitude an int16_t can have, that of -32768.
  const int64_t frag_max = 32768;
  int64_t W = 0;
  int shift = 0;  // D = 2^shift
  alignas(64) int32_t samples[kChunk];
  for (int j = 1; j <= harmonics; ++j) {
    const int64_t a = levels[j - 1];
    const uint64_t E = static_cast<uint64_t>(j) * static_cast<uint32_t>(pitch);
    const uint64_t P = (uint64_t{off[j - 1]} * 100 + frac[j - 1]) % M;
    if (!is_mixed(a, E, N)) {
      const uint64_t moved = (P + (E % M) * static_cast<uint64_t>(n)) % M;
      off[j - 1] = static_cast<uint32_t>(moved / 100);
      frac[j - 1] = static_cast<uint8_t>(moved % 100);
      continue;
    }
    Phase phase{static_cast<uint32_t>(P / 100), static_cast<uint32_t>(P % 100)};
    // a is positive here, so the shift equals the formula's a / D.
    const int64_t F = W + (a >> shift);
    // The first mixed harmonic is stored without dividing by F, so the divider then only needs
    // some valid divisor.
    const ExactDivider divider(W == 0 ? 2 : static_cast<uint64_t>(F));
    // Bounds the magnitude of the blend's numerator over all sample values, so one check per
    // harmonic decides whether the exact division holds for every sample.
    const auto numerator_max = static_cast<uint64_t>(W * frag_max + ((a * sample_max) >> shift));
    const bool exact = W == 0 || numerator_max <= divider.limit();
    const bool by_eight = fastmix_vector && exact && fits_by_eight(numerator_max, W == 0 ? 0 : static_cast<uint64_t>(F));
    // With shift = 2 this is 3: a product of -5 becomes (-5 + 3) >> 2 = -1, as -5 / 4 does, where
    // a bare shift would give -2. It is added to negative products only.
    const int64_t round_up = (int64_t{1} << shift) - 1;  // makes the shift truncate toward zero
    for (int start = 0; start < n; start += kChunk) {
      const int count = std::min(kChunk, n - start);
      int fetched = 0;
      if constexpr (std::is_same_v<Sample, int16_t>)
        if (fastmix_vector && N >= 2) fetched = fetch_between_by_sixteen(table, N, E, count, phase.p, phase.q, samples);
      // Goes on from phase for whatever is left of the chunk, so phase must already stand at
      // sample number fetched.
      fetch_between(table, bias, count - fetched, N, E, phase, samples + fetched);
      int16_t* chunk = frag + start;
      // l counts the samples already blended; the scalar loops below finish the chunk from there.
      int l = by_eight ? blend_by_eight(chunk, count, samples, a, shift, W, W == 0 ? 0 : static_cast<uint64_t>(F)) : 0;
      if (W == 0) {
        // With W = 0 the formula reduces to a * sample / a, the sample itself.
        for (; l < count; ++l) chunk[l] = saturate(samples[l]);
      } else if (exact) {
        for (; l < count; ++l) {
          const int64_t product = a * samples[l];
          const int64_t scaled = (product + ((product >> 63) & round_up)) >> shift;
          chunk[l] = saturate(divider.divide(W * chunk[l] + scaled));
        }
      } else {
        // Amplitudes far beyond what the screen allows.
        for (; l < count; ++l) chunk[l] = saturate((W * chunk[l] + a * samples[l] / (int64_t{1} << shift)) / F);
      }
    }
    // Phase::advance keeps p below N and q below 100, so no modulo is needed here.
    off[j - 1] = phase.p;
    frac[j - 1] = static_cast<uint8_t>(phase.q);
    W = F;
    // Must halve at the same points as mix_fraction_formula, or the weights of later harmonics and
    // so the output would differ.
    while (W > 32000) {
      W >>= 1;
      ++shift;
    }
  }
  return W != 0;
}

void settle_phases(uint32_t N, int harmonics, uint32_t* off, uint8_t* frac, const uint32_t* shift) {
  if (N == 0 || harmonics <= 0) return;
  const uint64_t M = uint64_t{100} * N;
  // Phases in hundredths of an entry, each harmonic's own taken off.
  const auto moved = [&](int j) {
    // own is below M, so adding M before taking it off keeps the unsigned difference from
    // wrapping.
    const uint64_t own = shift ? uint64_t{shift[j - 1] % N} * 100 : 0;
    return (uint64_t{off[j - 1]} * 100 + frac[j - 1] + M - own) % M;
  };
  const uint64_t P1 = moved(1);
  bool together = off[0] < N;
  // The comparison is exact to the hundredth, and one harmonic out of line is enough to settle
  // each on its own.
  for (int j = 1; j <= harmonics && together; ++j) together = moved(j) == static_cast<uint64_t>(j) * P1 % M;
  const uint64_t base = P1 / 100;  // the fundamental's whole entry
  for (int j = 1; j <= harmonics; ++j) {
    const uint64_t own = shift ? shift[j - 1] % N : 0;
    // With P1 = 1234 and no shift, harmonic 3 is at 37.02 entries but goes to 3 x 12 = 36. Merely
    // dropping its hundredths would leave 37, no longer three times the fundamental's entry.
    if (together) off[j - 1] = static_cast<uint32_t>((static_cast<uint64_t>(j) * base + own) % N);
    frac[j - 1] = 0;
  }
}

template <typename Sample>
bool mix_pitch(MixCache& cache, int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int pitch,
               const int* levels, int harmonics, uint32_t* off, uint8_t* frac, const uint32_t* shift) {
  if (pitch % 100 != 0) return fast_mix_fraction(frag, n, table, bias, N, pitch, levels, harmonics, off, frac);
  // Phases already on whole entries are left alone. The cache is not given frac, so any hundredths
  // must be gone before it runs.
  if (std::any_of(frac, frac + std::max(harmonics, 0), [](uint8_t q) { return q != 0; }))
    settle_phases(N, harmonics, off, frac, shift);
  // At whole hertz, pitch / 100 is the fundamental's step in entries per sample.
  return cache.mix(frag, n, table, bias, N, pitch / 100, levels, harmonics, off, shift);
}

// The template bodies are in this source file, so other sources can link only against the sample
// types instantiated here.
template bool mix_fraction_formula<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int,
                                            uint32_t*, uint8_t*);
template bool mix_fraction_formula<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int,
                                            uint32_t*, uint8_t*);
template bool fast_mix_fraction<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int, uint32_t*,
                                         uint8_t*);
template bool fast_mix_fraction<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int, uint32_t*,
                                         uint8_t*);
template bool mix_pitch<int16_t>(MixCache&, int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int,
                                 uint32_t*, uint8_t*, const uint32_t*);
template bool mix_pitch<uint8_t>(MixCache&, int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int,
                                 uint32_t*, uint8_t*, const uint32_t*);
