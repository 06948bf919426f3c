// The fast mixer against the plain one on any settings the screen allows:
// rate, fundamental, harmonics and their amplitudes, 16- or 8-bit tables,
// fragment length, carried-over fragment and phase offsets. Both must give
// the same samples, the same result and the same offsets, fragment after
// fragment.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

template <typename Sample>
void compare(FuzzedDataProvider& in, uint32_t N, int freq, int channels, int n) {
  const int bias = sizeof(Sample) == 1 ? 128 : 0;
  std::vector<int> levels(static_cast<size_t>(channels));
  for (int& level : levels) level = in.ConsumeIntegralInRange(0, kMaxAmplitude);
  // Offsets the mixer keeps: below N once a harmonic has moved.
  std::vector<uint32_t> plain_off(static_cast<size_t>(channels));
  for (uint32_t& p : plain_off) p = N ? in.ConsumeIntegral<uint32_t>() % N : 0;
  std::vector<int16_t> plain(static_cast<size_t>(n));
  for (int16_t& s : plain) s = in.ConsumeIntegral<int16_t>();
  const int rounds = in.ConsumeIntegralInRange(1, 3);
  const Sample* const table = table_of<Sample>(in, N);

  std::vector<uint32_t> fast_off = plain_off;
  std::vector<int16_t> fast = plain;
  for (int round = 0; round < rounds; ++round) {
    const bool plain_mixed =
        mix_fragment(plain.data(), n, table, bias, N, freq, levels.data(), channels, plain_off.data());
    const bool fast_mixed =
        fast_mix_fragment(fast.data(), n, table, bias, N, freq, levels.data(), channels, fast_off.data());
    FUZZ_CHECK(plain_mixed == fast_mixed);
    FUZZ_CHECK(plain == fast);
    FUZZ_CHECK(plain_off == fast_off);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const uint32_t common[] = {8000, 11025, 22050, 44100, 48000, 96000};
  const uint32_t N = in.ConsumeBool() ? in.PickValueInArray(common) : in.ConsumeIntegralInRange<uint32_t>(0, kMaxRate);
  const int freq = in.ConsumeIntegralInRange(0, kMaxFrequency);
  const int channels = in.ConsumeIntegralInRange(1, kMaxHarmonics);
  const int n = in.ConsumeIntegralInRange(0, kMaxFragment);
  fastmix_vector = has_vector && in.ConsumeBool();
  if (in.ConsumeBool())
    compare<int16_t>(in, N, freq, channels, n);
  else
    compare<uint8_t>(in, N, freq, channels, n);
  return 0;
}
