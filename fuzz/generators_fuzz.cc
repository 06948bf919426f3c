// SPDX-License-Identifier: BSD-2-Clause
// The waveform generators, the registry, the sweep and the sample-format
// operations on any arguments, with buffers of the sizes their callers
// guarantee (exactly that size, so a write past it is caught).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "generators.h"
#include "sampleops.h"
#include "samplebytes.h"
#include "wavegen.h"

namespace {

// Each input picks one of five tests and supplies all its arguments. The generator tests fill a
// buffer of the exact size with a marker byte, then use the returned sample count to see that
// nothing behind the samples changed. The sweep and the sample-format tests size their buffers
// from the count, and the latter compare results with each other instead of with fixed values.
// Throughout, 16 bits means two bytes a sample and any other width means one. The trace flag is
// set before the test runs and cleared after it.
constexpr unsigned char kUntouched = 0xa5;
constexpr unsigned kMaxBytes = 1 << 16;
constexpr unsigned kMaxRate = 1 << 15;  // whole-second tables
constexpr int kMaxCount = 4096;

using Buffer = std::unique_ptr<unsigned char[]>;

Buffer buffer_of(size_t bytes, unsigned char fill = kUntouched) {
  Buffer buffer(new unsigned char[bytes]);
  std::memset(buffer.get(), fill, bytes);
  return buffer;
}

// ConsumeData copies less when the input runs short; the zero fill makes the remainder the same on
// every run.
Buffer bytes_of(FuzzedDataProvider& in, size_t bytes) {
  Buffer buffer = buffer_of(bytes, 0);
  in.ConsumeData(buffer.get(), bytes);
  return buffer;
}

// Half the draws give a plain 8 or 16, the other half any int, so that odd widths are tried too.
int bits_of(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return 8;
    case 1: return 16;
    default: return in.ConsumeIntegral<int>();
  }
}

size_t sample_bytes(int bits) { return bits == 16 ? 2 : 1; }

// Samples written must fit the buffer; nothing behind them is touched.
void check_written(const unsigned char* buffer, unsigned size, int samples, int bits) {
  // Tested before the cast, which would turn a negative count into a huge one.
  FUZZ_CHECK(samples >= 0);
  const uint64_t used = uint64_t{static_cast<unsigned>(samples)} * sample_bytes(bits);
  FUZZ_CHECK(used <= size);
  // A sample that happens to equal the marker does no harm, since only bytes behind the reported
  // samples are compared.
  for (uint64_t i = used; i < size; ++i) FUZZ_CHECK(buffer[i] == kUntouched);
}

// The six shapes: the shortest exact period or nothing, within +-32767.
void check_shape(const unsigned char* buffer, unsigned size, unsigned frequency, unsigned rate, int samples,
                 int bits) {
  check_written(buffer, size, samples, bits);
  // Nothing was generated, so rate and frequency may be anything, zero included, and there is no
  // period to check.
  if (samples == 0) return;
  const uint32_t h = hcf(rate, frequency);
  // The shortest whole number of cycles that fills whole samples: rate 22050 and frequency 440
  // have the common factor 10, so 2205 samples hold exactly 44 cycles.
  FUZZ_CHECK(h != 0 && static_cast<unsigned>(samples) == rate / h);
  if (bits == 16)
    for (int i = 0; i < samples; ++i) FUZZ_CHECK(get_sample16(buffer, i) != -32768);
}

// The arguments every generator takes, any values.
struct Arguments {
  // Members are initialised in this order, which fixes the input bytes each one takes; moving one
  // changes what saved inputs mean.
  unsigned size, frequency, rate;
  int scale, parameter, bits;

  explicit Arguments(FuzzedDataProvider& in)
      : size(in.ConsumeIntegralInRange(0u, kMaxBytes)),
        frequency(in.ConsumeIntegral<unsigned>()),
        rate(in.ConsumeIntegral<unsigned>()),
        scale(in.ConsumeIntegral<int>()),
        parameter(in.ConsumeIntegral<int>()),
        bits(bits_of(in)) {}
};

void one_generator(FuzzedDataProvider& in) {
  const unsigned which = in.ConsumeIntegralInRange(0u, 7u);
  const Arguments a(in);
  Buffer buffer = buffer_of(a.size);
  const int samples = WavFuncs[which](buffer.get(), a.size, a.frequency, a.scale, a.rate, a.parameter, a.bits);
  // Entries 0 to 5 must give an exact period; the last two are held only to their buffer.
  if (which < 6)
    check_shape(buffer.get(), a.size, a.frequency, a.rate, samples, a.bits);
  else
    check_written(buffer.get(), a.size, samples, a.bits);
}

void registry(FuzzedDataProvider& in) {
  // Most random names match no generator, and the count returned must still be one that fits the
  // buffer.
  const std::string name = in.ConsumeRandomLengthString(12);
  const Arguments a(in);
  Buffer buffer = buffer_of(a.size);
  const int samples = generate(name.c_str(), buffer.get(), a.size, a.frequency, a.scale, a.rate, a.parameter, a.bits);
  check_written(buffer.get(), a.size, samples, a.bits);
}

void tables(FuzzedDataProvider& in) {
  const unsigned frequency = in.ConsumeIntegral<unsigned>();
  // Kept small because a table holds a whole second of samples, so memory grows with the rate.
  const unsigned rate = in.ConsumeIntegralInRange(0u, kMaxRate);
  const int bits = bits_of(in);
  if (in.ConsumeBool()) {
    const std::string name = in.ConsumeRandomLengthString(12);
    // The result may be null, which free accepts. Its size is not reported, so there is nothing
    // more to check here.
    std::free(maketone(name.c_str(), frequency, rate, in.ConsumeIntegral<int>(), bits));
    return;
  }
  const char** names = nullptr;
  unsigned char** built = nullptr;
  const int result = genAllWaveforms(&names, &built, frequency, rate, bits);
  // 22 is EINVAL. Even then the list must exist and end in a null pointer, because the loop below
  // walks and frees it.
  FUZZ_CHECK(result == 0 || result == 22);
  // names must be the shared WavNAMES table, so it is not freed with the tables.
  FUZZ_CHECK(names == WavNAMES && built != nullptr);
  for (int i = 0; built[i]; ++i) std::free(built[i]);
  std::free(built);
}

void sweep(FuzzedDataProvider& in) {
  const int start = in.ConsumeIntegral<int>(), end = in.ConsumeIntegral<int>();
  const int bits = bits_of(in);
  const unsigned count = in.ConsumeIntegralInRange(0, kMaxCount);
  const size_t bytes = count * sample_bytes(bits);
  Buffer modulation = bytes_of(in, 2 * size_t{count});
  Buffer source = bytes_of(in, bytes);
  std::vector<int16_t> mod(count);
  // An empty vector may have a null data pointer, which memcpy must not be given even for no
  // bytes.
  if (count) std::memcpy(mod.data(), modulation.get(), 2 * size_t{count});
  Buffer output = buffer_of(bytes);
  const int written = mksweep(output.get(), 0, mod.data(), source.get(), start, end, count, bits);
  // All or nothing: the sweep reports either no samples or the full count, never a part.
  FUZZ_CHECK(written == 0 || written == static_cast<int>(count));
}

// Sample i is read before output sample i is written: working in place gives
// what a separate output gets.
void sample_formats(FuzzedDataProvider& in) {
  const unsigned op = in.ConsumeIntegralInRange(0, 3);
  // Counts of -2 and -1 are passed on as they are, while n becomes 0, so the buffers have no room
  // for even one byte.
  const int count = in.ConsumeIntegralInRange(-2, kMaxCount);
  const int bits = bits_of(in);
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const size_t width = sample_bytes(bits);
  Buffer first = bytes_of(in, n * width), second = bytes_of(in, n * width);

  if (op == 0) {  // mk8bit
    std::vector<int16_t> input(n);
    // At one byte a sample, first holds only n bytes: they fill the front half of input and the
    // rest stays zero. The smaller size keeps the copy inside both buffers.
    if (n) std::memcpy(input.data(), first.get(), std::min(n * width, 2 * n));
    Buffer output = buffer_of(n);
    FUZZ_CHECK(mk8bit(output.get(), input.data(), count) == 0);
    std::vector<int16_t> same = input;
    // Output byte i lands at offset i while sample i + 1 starts at 2i + 2, so working forwards
    // never overwrites a sample still to be read.
    mk8bit(reinterpret_cast<unsigned char*>(same.data()), same.data(), count);
    FUZZ_CHECK(n == 0 || std::memcmp(same.data(), output.get(), n) == 0);
  } else if (op == 1) {  // mixplaybuf: the two channels come back out of the frames
    Buffer output = buffer_of(2 * n * width);
    const unsigned char* past = mixplaybuf(output.get(), first.get(), second.get(), count, bits);
    // The returned pointer is just behind the last frame: 3 samples a channel at 16 bits make 2 *
    // 3 * 2 = 12 bytes.
    FUZZ_CHECK(past == output.get() + 2 * n * width);
    for (size_t i = 0; i < n; ++i) {
      FUZZ_CHECK(std::memcmp(output.get() + 2 * i * width, first.get() + i * width, width) == 0);
      FUZZ_CHECK(std::memcmp(output.get() + (2 * i + 1) * width, second.get() + i * width, width) == 0);
    }
  } else if (op == 2) {  // chanmix: symmetric in its inputs; in place is the same
    const int weight1 = in.ConsumeIntegral<int>(), weight2 = in.ConsumeIntegral<int>();
    Buffer output = buffer_of(n * width), swapped = buffer_of(n * width);
    chanmix(output.get(), first.get(), weight1, second.get(), weight2, count, bits);
    chanmix(swapped.get(), second.get(), weight2, first.get(), weight1, count, bits);
    // Has to come last, since it overwrites first, which both calls above read.
    chanmix(first.get(), first.get(), weight1, second.get(), weight2, count, bits);
    FUZZ_CHECK(n == 0 || std::memcmp(output.get(), swapped.get(), n * width) == 0);
    FUZZ_CHECK(n == 0 || std::memcmp(output.get(), first.get(), n * width) == 0);
  } else {  // do_antiphase: twice gives the input back
    Buffer output = buffer_of(n * width);
    do_antiphase(output.get(), first.get(), count, bits);
    // The second pass reads and writes the same buffer, so this covers working in place as well as
    // undoing the first pass.
    do_antiphase(output.get(), output.get(), count, bits);
    FUZZ_CHECK(n == 0 || std::memcmp(output.get(), first.get(), n * width) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  vflg = in.ConsumeBool() ? 2 : 0;  // the traces format every argument too
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: one_generator(in); break;
    case 1: registry(in); break;
    case 2: tables(in); break;
    case 3: sweep(in); break;
    default: sample_formats(in); break;
  }
  // Cleared so that no tracing carries over to code that runs between inputs.
  vflg = 0;
  return 0;
}
