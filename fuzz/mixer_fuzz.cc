// SPDX-License-Identifier: BSD-2-Clause
// The fast and the cached mixer against the plain one on any settings the
// screen allows: rate, fundamental, harmonics and their amplitudes, 16- or
// 8-bit tables, fragment length, carried-over fragment and phase offsets
// (any, or started together as toneloom keeps them), and edits between
// fragments. All must give the same samples, the same result and the same
// offsets, fragment after fragment.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cachemix.h"
#include "check.h"
#include "fastmix.h"
#include "mixer.h"

namespace {

constexpr uint32_t kMaxRate = 999999;  // six digits in the sample rate field
constexpr int kMaxFrequency = 999999;  // six digits in the frequency field
constexpr int kMaxAmplitude = 99999;   // 9.9999
constexpr int kMaxHarmonics = 64;
constexpr int kMaxFragment = 4096;     // samples; past the fast mixer's chunk of 1024

const bool has_vector = fastmix_vector;

// A table of N samples repeating a short pattern from the input. It ends
// where its allocation ends, so a read past it is caught; the allocation is
// made once, for the largest rate.
template <typename Sample>
const Sample* table_of(FuzzedDataProvider& in, uint32_t N) {
  static Sample* const space = new Sample[kMaxRate];
  Sample* const table = space + (kMaxRate - N);
  const size_t length = std::min<size_t>(N, in.ConsumeIntegralInRange(1, 64));
  for (size_t i = 0; i < length; ++i) table[i] = in.ConsumeIntegral<Sample>();
  for (size_t done = length; done && done < N; done *= 2)
    std::memcpy(table + done, table, std::min<size_t>(done, N - done) * sizeof(Sample));
  return table;
}

// Any frequency the field takes, a low one, or a multiple of 10 Hz, whose
// samples at the common rates repeat within a fragment or a few (440 Hz at
// 48000/s after 1200 samples).
int fundamental(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return in.ConsumeIntegralInRange(0, kMaxFrequency);
    case 1: return in.ConsumeIntegralInRange(0, 2000);
    default: return 10 * in.ConsumeIntegralInRange(1, 200);
  }
}

// What the user changes before a fragment.
struct Edit {
  int kind;  // 0 nothing, 1 an amplitude, 2 the frequency, 3 resynchronisation
  size_t harmonic;
  int value;
};

template <typename Sample>
void compare(FuzzedDataProvider& in, uint32_t N, int freq, int channels, int n) {
  const int bias = sizeof(Sample) == 1 ? 128 : 0;
  std::vector<int> levels(static_cast<size_t>(channels));
  for (int& level : levels) level = in.ConsumeIntegralInRange(0, kMaxAmplitude);
  // Each harmonic's phase as an entry, which the cache is told: all 0 or
  // any.
  std::vector<uint32_t> shift(static_cast<size_t>(channels), 0);
  if (in.ConsumeBool())
    for (uint32_t& s : shift) s = N ? in.ConsumeIntegral<uint32_t>() % N : 0;
  // Offsets the mixer keeps: below N once a harmonic has moved; started
  // together, harmonic j is at j times the fundamental's offset plus its
  // phase.
  std::vector<uint32_t> plain_off(static_cast<size_t>(channels));
  if (in.ConsumeBool()) {
    const uint64_t p = N ? in.ConsumeIntegral<uint32_t>() % N : 0;
    for (int j = 1; j <= channels; ++j) plain_off[j - 1] = N ? static_cast<uint32_t>((j * p + shift[j - 1]) % N) : 0;
  } else {
    for (uint32_t& p : plain_off) p = N ? in.ConsumeIntegral<uint32_t>() % N : 0;
  }
  // The edits come before the long parts of the input, so that they do not
  // run out.
  std::vector<Edit> edits(in.ConsumeIntegralInRange<size_t>(0, 5));
  for (Edit& edit : edits) {
    edit.kind = in.ConsumeIntegralInRange(0, 3);
    edit.harmonic = in.ConsumeIntegralInRange<size_t>(0, levels.size() - 1);
    edit.value = edit.kind == 2 ? fundamental(in) : in.ConsumeIntegralInRange(0, kMaxAmplitude);
  }
  // The fragment left by the last one: a short pattern repeated.
  std::vector<int16_t> plain(static_cast<size_t>(n));
  const size_t pattern = std::min<size_t>(plain.size(), in.ConsumeIntegralInRange(1, 16));
  for (size_t l = 0; l < plain.size(); ++l) plain[l] = l < pattern ? in.ConsumeIntegral<int16_t>() : plain[l % pattern];
  const Sample* const table = table_of<Sample>(in, N);

  // One cache for every input, as the program keeps one: the table is new
  // at the same address, as after a rebuild.
  static MixCache cache;
  cache.forget();
  std::vector<uint32_t> fast_off = plain_off, cached_off = plain_off;
  std::vector<int16_t> fast = plain, cached = plain;
  for (size_t round = 0; round <= edits.size(); ++round) {
    if (round > 0) {
      const Edit& edit = edits[round - 1];
      if (edit.kind == 1) levels[edit.harmonic] = edit.value;
      if (edit.kind == 2) freq = edit.value;
      if (edit.kind == 3) {
        plain_off = shift;
        fast_off = cached_off = plain_off;
      }
    }
    const bool plain_mixed =
        mix_fragment(plain.data(), n, table, bias, N, freq, levels.data(), channels, plain_off.data());
    const bool fast_mixed =
        fast_mix_fragment(fast.data(), n, table, bias, N, freq, levels.data(), channels, fast_off.data());
    const bool cached_mixed =
        cache.mix(cached.data(), n, table, bias, N, freq, levels.data(), channels, cached_off.data(), shift.data());
    FUZZ_CHECK(plain_mixed == fast_mixed);
    FUZZ_CHECK(plain == fast);
    FUZZ_CHECK(plain_off == fast_off);
    FUZZ_CHECK(plain_mixed == cached_mixed);
    FUZZ_CHECK(plain == cached);
    FUZZ_CHECK(plain_off == cached_off);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const uint32_t common[] = {8000, 11025, 22050, 44100, 48000, 96000};
  const uint32_t N = in.ConsumeBool() ? in.PickValueInArray(common) : in.ConsumeIntegralInRange<uint32_t>(0, kMaxRate);
  const int freq = fundamental(in);
  const int channels = in.ConsumeIntegralInRange(1, kMaxHarmonics);
  const int n = in.ConsumeIntegralInRange(0, kMaxFragment);
  fastmix_vector = has_vector && in.ConsumeBool();
  if (in.ConsumeBool())
    compare<int16_t>(in, N, freq, channels, n);
  else
    compare<uint8_t>(in, N, freq, channels, n);
  return 0;
}
