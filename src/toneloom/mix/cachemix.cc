// SPDX-License-Identifier: BSD-2-Clause
#include "cachemix.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <cstring>

#include "fastmix.h"

namespace {

// Past a million samples (the rate field's six digits) the cache would cost
// more memory than it is worth: such tables are mixed directly.
constexpr uint32_t kMostSamples = uint32_t{1} << 20;

// A run of unknown samples shorter than this between known ones is not worth
// a call of its own: the rest of the fragment is mixed at once instead.
constexpr int kShortestRun = 256;

size_t bitmap_words(uint32_t N) { return (static_cast<size_t>(N) + 63) / 64; }

// p + step modulo N, for p and step below N, without overflow.
uint32_t advance(uint32_t p, uint32_t step, uint32_t N) { return p >= N - step ? p - (N - step) : p + step; }

// The phase's entry of harmonic j, below N.
uint32_t shift_of(const uint32_t* shift, int j, uint32_t N) { return shift ? shift[j - 1] % N : 0; }

// offsets[j - 1] = j x p + shift[j - 1] modulo N, the offsets of every
// harmonic once the fundamental is at p (less its own phase) and all
// started together, each at its phase.
void offsets_from(uint32_t p, uint32_t N, int harmonics, const uint32_t* shift, uint32_t* offsets) {
  uint32_t at = 0;
  for (int j = 1; j <= harmonics; ++j) {
    at = advance(at, p, N);
    offsets[j - 1] = advance(at, shift_of(shift, j, N), N);
  }
}

}  // namespace

MixCache::~MixCache() { release(); }

void MixCache::release() {
  std::free(samples_);
  std::free(bits_);
  std::free(weights_);
  std::free(wanted_);
  std::free(start_);
  std::free(shifts_);
  samples_ = nullptr;
  bits_ = nullptr;
  weights_ = wanted_ = nullptr;
  start_ = shifts_ = nullptr;
  size_ = 0;
  capacity_ = harmonics_ = 0;
  table_ = nullptr;
  empty_ = true;
}

void MixCache::forget() {
  if (bits_ && !empty_) {
    std::memset(bits_, 0, bitmap_words(size_) * sizeof *bits_);
    ++stats_.dropped;
  }
  empty_ = true;
}

size_t MixCache::bytes() const {
  return static_cast<size_t>(size_) * sizeof *samples_ + (size_ ? bitmap_words(size_) * sizeof *bits_ : 0) +
         static_cast<size_t>(capacity_) * (2 * sizeof *weights_ + 2 * sizeof *start_);
}

// Makes the cache hold samples of this table and these weights: keeps what it
// has when nothing changed, else starts empty. False when there is no memory
// for it.
bool MixCache::prepare(const void* table, int sample_bytes, int bias, uint32_t N, int harmonics,
                       const uint32_t* shift) {
  const int* weights = wanted_;
  bool same = table == table_ && sample_bytes == sample_bytes_ && bias == bias_ && N == size_ &&
              harmonics == harmonics_ && std::memcmp(weights, weights_, static_cast<size_t>(harmonics) * sizeof *weights) == 0;
  for (int j = 1; j <= harmonics && same; ++j) same = shifts_[j - 1] == shift_of(shift, j, N);
  if (same) return true;
  forget();
  if (N != size_) {
    std::free(samples_);
    std::free(bits_);
    samples_ = static_cast<int16_t*>(std::malloc(static_cast<size_t>(N) * sizeof *samples_));
    bits_ = static_cast<uint64_t*>(std::calloc(bitmap_words(N), sizeof *bits_));
    size_ = N;
    if (!samples_ || !bits_) {
      release();
      return false;
    }
  }
  table_ = table;
  sample_bytes_ = sample_bytes;
  bias_ = bias;
  harmonics_ = harmonics;
  std::memcpy(weights_, weights, static_cast<size_t>(harmonics) * sizeof *weights);
  for (int j = 1; j <= harmonics; ++j) shifts_[j - 1] = shift_of(shift, j, N);
  return true;
}

void MixCache::keep(const int16_t* frag, int count, uint32_t p, uint32_t step) {
  const uint32_t N = size_;
  const auto store = [&](int l, uint32_t at) {
    samples_[at] = frag[l];
    bits_[at >> 6] |= uint64_t{1} << (at & 63);
  };
  int l = 0;
  // Four phases a step apart, each moving four steps, so that no phase waits
  // for the one before it.
  if (count >= 4) {
    const uint32_t step4 = static_cast<uint32_t>(uint64_t{4} * step % N);
    uint32_t p0 = p, p1 = advance(p0, step, N), p2 = advance(p1, step, N), p3 = advance(p2, step, N);
    for (; l + 4 <= count; l += 4) {
      store(l, p0);
      store(l + 1, p1);
      store(l + 2, p2);
      store(l + 3, p3);
      p0 = advance(p0, step4, N);
      p1 = advance(p1, step4, N);
      p2 = advance(p2, step4, N);
      p3 = advance(p3, step4, N);
    }
    p = p0;
  }
  for (; l < count; ++l) {
    store(l, p);
    p = advance(p, step, N);
  }
  empty_ = false;
}

template <typename Sample>
bool MixCache::mix(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                   int harmonics, uint32_t* off, const uint32_t* shift) {
  const auto direct = [&] {
    if (n > 0) stats_.direct += static_cast<uint64_t>(n);
    return fast_mix_fragment(frag, n, table, bias, N, freq, levels, harmonics, off);
  };
  // With n negative the formula's skipped harmonics move by a product that
  // wraps; with offsets that did not start together the samples are not a
  // function of the fundamental's offset.
  if (N < 2 || N > kMostSamples || n <= 0 || harmonics <= 0 || off[0] >= N) return direct();
  const uint32_t s1 = shift_of(shift, 1, N);
  const uint32_t p0 = off[0] >= s1 ? off[0] - s1 : off[0] + (N - s1);  // the fundamental, its phase taken off
  uint32_t expected = 0;
  for (int j = 1; j <= harmonics; ++j) {
    expected = advance(expected, p0, N);
    if (off[j - 1] != advance(expected, shift_of(shift, j, N), N)) return direct();
  }

  // The weight of each harmonic as mixed: 0 where the formula skips it.
  if (harmonics > capacity_) {
    const size_t count = static_cast<size_t>(harmonics);
    int* weights = static_cast<int*>(std::malloc(count * sizeof *weights));
    int* wanted = static_cast<int*>(std::malloc(count * sizeof *wanted));
    uint32_t* start = static_cast<uint32_t*>(std::malloc(count * sizeof *start));
    uint32_t* shifts = static_cast<uint32_t*>(std::malloc(count * sizeof *shifts));
    if (!weights || !wanted || !start || !shifts) {
      std::free(weights);
      std::free(wanted);
      std::free(start);
      std::free(shifts);
      return direct();
    }
    forget();
    std::free(weights_);
    std::free(wanted_);
    std::free(start_);
    std::free(shifts_);
    weights_ = weights;
    wanted_ = wanted;
    start_ = start;
    shifts_ = shifts;
    capacity_ = harmonics;
    harmonics_ = 0;  // nothing kept matches any more
  }
  int mixed = 0;
  for (int j = 1; j <= harmonics; ++j) {
    const int64_t a = levels[j - 1];
    const uint64_t e = static_cast<uint64_t>(j) * static_cast<uint32_t>(freq);
    const bool skipped = a <= 0 || e >= N / 2;
    wanted_[j - 1] = skipped ? 0 : static_cast<int>(a);
    mixed += skipped ? 0 : 1;
  }
  // One harmonic is a table look-up already.
  if (mixed < 2) return direct();
  if (!prepare(table, sizeof(Sample), bias, N, harmonics, shift)) return direct();

  const uint32_t step = static_cast<uint32_t>(static_cast<uint32_t>(freq) % N);
  const uint64_t period = N / std::gcd(step, N);  // samples until the fundamental is back where it was
  uint32_t p = p0;
  int l = 0;
  while (l < n) {
    if (!empty_) {
      const int first = l;
      for (; l < n && known(p); ++l) {
        frag[l] = samples_[p];
        p = advance(p, step, N);
      }
      stats_.looked_up += static_cast<uint64_t>(l - first);
      if (l == n) break;
    }
    // Unknown from l on: mix up to the next known sample, or the whole rest
    // when that is near.
    int end = n;
    if (!empty_) {
      uint32_t q = p;
      int k = l;
      for (; k < n && !known(q); ++k) q = advance(q, step, N);
      if (k - l >= kShortestRun) end = k;
    }
    // Past one period of the fundamental the samples repeat.
    const int count = end - l;
    const int once = std::min<uint64_t>(count, period) == period ? static_cast<int>(period) : count;
    offsets_from(p, N, harmonics, shift, start_);
    fast_mix_fragment(frag + l, once, table, bias, N, freq, levels, harmonics, start_);
    keep(frag + l, once, p, step);
    for (int k = l + once; k < end; ++k) frag[k] = frag[k - once];
    stats_.mixed += static_cast<uint64_t>(once);
    stats_.looked_up += static_cast<uint64_t>(count - once);
    p = static_cast<uint32_t>((p + static_cast<uint64_t>(step) * static_cast<uint64_t>(count)) % N);
    l = end;
  }
  offsets_from(p, N, harmonics, shift, off);
  return true;
}

template bool MixCache::mix<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int, uint32_t*,
                                     const uint32_t*);
template bool MixCache::mix<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int, uint32_t*,
                                     const uint32_t*);
