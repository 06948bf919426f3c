// SPDX-License-Identifier: BSD-2-Clause
// The harmonic mixer with a memory of the samples it mixed.
//
// Every harmonic's phase offset moves by j x freq per sample whether the
// harmonic is mixed or skipped. Once the offsets have started together
// (each at its phase's entry s_j), harmonic j therefore always reads at
// j x p + s_j (mod N), p being the fundamental's offset less s_1, and with the amplitudes, the table and the set of
// mixed harmonics fixed each output sample is a function of p alone. The
// cache keeps those samples, N of them with a bitmap of the ones known, and
// mixes only the samples it does not know yet; where the offsets do not
// follow that rule it mixes directly. Either way the results are exactly
// those of mix_fragment.
#pragma once

#include <cstddef>
#include <cstdint>

// How many samples came from the cache and how many were mixed, since the
// cache was made.
struct MixCacheStats {
  uint64_t looked_up = 0;  // samples copied from the cache
  uint64_t mixed = 0;      // samples mixed by the fast mixer and kept
  uint64_t direct = 0;     // samples mixed directly, the cache not used
  uint64_t dropped = 0;    // times the kept samples were thrown away
};

class MixCache {
 public:
  MixCache() = default;
  ~MixCache();
  MixCache(const MixCache&) = delete;
  MixCache& operator=(const MixCache&) = delete;

  // Same arguments, results and offsets as mix_fragment<Sample>. The cache
  // tells tables apart by address, sample type and length: a table rebuilt
  // at the same address needs forget() first. shift[j - 1] (null: all 0)
  // is where harmonic j stands when the fundamental is at 0: the cache
  // serves offsets j x p + shift[j - 1] (mod N).
  template <typename Sample>
  bool mix(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
           int harmonics, uint32_t* off, const uint32_t* shift = nullptr);

  // Throws the kept samples away (the tables were rebuilt).
  void forget();

  // Releases all memory; the next mix starts afresh.
  void release();

  // Bytes the cache holds now: N samples, the bitmap and a few ints per
  // harmonic.
  size_t bytes() const;

  const MixCacheStats& stats() const { return stats_; }

 private:
  bool prepare(const void* table, int sample_bytes, int bias, uint32_t N, int harmonics, const uint32_t* shift);
  bool known(uint32_t p) const { return (bits_[p >> 6] >> (p & 63)) & 1; }
  void keep(const int16_t* frag, int count, uint32_t p, uint32_t step);

  int16_t* samples_ = nullptr;  // the mixed sample for each fundamental offset
  uint64_t* bits_ = nullptr;    // which of them are known
  uint32_t size_ = 0;           // N the two were allocated for
  bool empty_ = true;           // no bit set

  // What the kept samples were mixed from.
  const void* table_ = nullptr;
  int sample_bytes_ = 0;
  int bias_ = 0;
  int* weights_ = nullptr;      // amplitude of each harmonic, 0 where skipped
  int* wanted_ = nullptr;       // the same for the fragment being mixed
  uint32_t* start_ = nullptr;   // offsets for mixing from one fundamental offset
  uint32_t* shifts_ = nullptr;  // the phases' entries the kept samples were mixed with
  int harmonics_ = 0;           // harmonics in weights_
  int capacity_ = 0;            // harmonics weights_ and start_ have room for

  MixCacheStats stats_;
};
