// SPDX-License-Identifier: BSD-2-Clause
// Pieces of the fast mixer shared by its plain path (fastmix.cc) and the
// 512-bit one (fastmix_avx512.cc, or fastmix_novector.cc where the build has
// no such path).
#pragma once

#include <algorithm>
#include <cstdint>

// Internal to each file that includes it: the 512-bit file compiles some
// functions for other instructions, and no copy may stand in for another.
namespace {

inline int16_t saturate(int64_t value) { return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767)); }

// The phase after one more step; p < N and e < N / 2, so one subtraction is
// the whole modulo.
inline uint64_t step(uint64_t p, uint64_t e, uint64_t N) {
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

}  // namespace

// Whether the processor has the instructions mix_by_eight uses.
bool cpu_has_avx512();

// Eight samples at a time of replace() or blend(); returns how many samples
// were done and leaves p at the next phase. divisor 0 means replace.
// The division multiplies by a 52-bit reciprocal, exact while every
// numerator stays below 2^52 and numerator x excess below 2^52 (the caller
// checks with fits_by_eight).
int mix_by_eight(int16_t* frag, int n, const int16_t* table, uint64_t N, uint64_t e, uint64_t& p, int64_t a,
                 int shift, int64_t W, uint64_t divisor);

// mix_by_eight's arithmetic on samples already fetched (less any bias) into
// chunk[0 .. count): returns how many were done, a multiple of eight.
int blend_by_eight(int16_t* chunk, int count, const int32_t* samples, int64_t a, int shift, int64_t W,
                   uint64_t divisor);

// The fractional mixer's interpolated samples from a 16-bit table of N >= 2
// entries, sixteen at a time: from phase p + q / 100 entries on, each
// step E hundredths of an entry (E < 50 x N). Returns how many were done (a
// multiple of sixteen) and leaves p and q at the next phase.
int fetch_between_by_sixteen(const int16_t* table, uint32_t N, uint64_t E, int count, uint32_t& p, uint32_t& q,
                             int32_t* out);

// Whether mix_by_eight (and blend_by_eight) is exact for this harmonic.
bool fits_by_eight(uint64_t numerator_max, uint64_t divisor);
