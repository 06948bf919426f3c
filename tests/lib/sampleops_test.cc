// SPDX-License-Identifier: BSD-2-Clause
#include "sampleops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "sample_helpers.h"

namespace {

// Source table whose sample k is k, so the output shows the read positions.
std::vector<unsigned char> positions_table(unsigned count, int bits) {
  std::vector<int> values(count);
  // An 8-bit sample holds only 0 to 255, so position 300 is stored as 44. The expected positions
  // are reduced the same way before they are compared.
  for (unsigned k = 0; k < count; ++k) values[k] = static_cast<int>(bits == 16 ? k : k % 256);
  return bits == 16 ? encode16(values) : encode8(values);
}

// The trace is compared whole, whereas positions covers only the start of the output and is
// written before any reduction to 8 bits.
struct SweepCase {
  const char* label;
  int start, end;
  unsigned count;
  std::vector<int16_t> modulation;  // repeated through the count
  std::string trace;
  std::vector<int> positions;  // first read positions
};

// The first sample is read at position 0, and each modulation value sets the step to the next one:
// the centre plus the deflection times the scaling, modulo the count. From 1 to 3 Hz the steps are
// 3, 1 and 2, so a table of 8 is read at 0, 3, 4, 6, then 9 % 8 = 1. With a centre of -99 and a
// count of 7, 0 - 99 wraps to 4294967197, which leaves 3; the next step starts from that 3.
TEST(Mksweep, StepsFollowTheModulation) {
  const std::vector<SweepCase> cases = {
      {"100 to 1000, centre", 100, 1000, 2000, {0},
       "Generating sweep waveform from 100 Hz to 1000 Hz\nCentre Freq. 550 Hz, sweep scaling 450/32767\n",
       {0, 550, 1100, 1650, 200, 750}},
      // Halved once: the full deflection steps 50000 + 49998.
      {"0 to 100000, top", 0, 100000, 30000, {32767},
       "Generating sweep waveform from 0 Hz to 100000 Hz\nCentre Freq. 50000 Hz, sweep scaling 25000/16384\n",
       {0, 99998 % 30000, 2 * 99998 % 30000, 3 * 99998 % 30000}},
      {"1 to 3", 1, 3, 8, {32767, -32767, 0},
       "Generating sweep waveform from 1 Hz to 3 Hz\nCentre Freq. 2 Hz, sweep scaling 1/32767\n",
       {0, 3, 4, 6, 1, 2, 4, 7}},
      // Steps 0, 200000, 49999 and 100000: the product of a wide downward span
      // is exact.
      {"200000 down to 0", 200000, 0, 997, {32767, -32767, 16384, 0},
       "Generating sweep waveform from 200000 Hz to 0 Hz\nCentre Freq. 100000 Hz, sweep scaling -100000/32767\n",
       {0, 0, 200000 % 997, (200000 + 49999) % 997, (200000 + 49999 + 100000) % 997}},
      // The sum wraps as an unsigned 32-bit number before the remainder.
      {"negative centre", -100, -100, 7, {0},
       "Generating sweep waveform from -100 Hz to -100 Hz\nCentre Freq. -99 Hz, sweep scaling -1/32767\n",
       {0, 3, 6, 2, 5, 1, 4}},
  };
  for (const auto& c : cases) {
    for (int bits : {16, 8}) {
      std::vector<int16_t> modulation(c.count);
      for (size_t i = 0; i < c.count; ++i) modulation[i] = c.modulation[i % c.modulation.size()];
      const std::vector<unsigned char> source = positions_table(c.count, bits);
      // Two bytes beyond the table stay marked, so a write past the last sample shows up in the
      // check at the end of the loop.
      std::vector<unsigned char> output(source.size() + 2, kUntouched);
      Verbosity verbose(2);
      int result = -1;
      const std::string trace = capture_stdout([&] {
        result = mksweep(output.data(), 12345, modulation.data(), source.data(), c.start, c.end, c.count, bits);
      });
      EXPECT_EQ(trace, c.trace) << c.label;
      // The result is the number of samples, not bytes, so it is the same for both sample sizes.
      ASSERT_EQ(result, static_cast<int>(c.count)) << c.label;
      const std::vector<int> read = decode(output.data(), c.positions.size(), bits);
      for (size_t i = 0; i < c.positions.size(); ++i) {
        EXPECT_EQ(read[i], bits == 16 ? c.positions[i] : c.positions[i] % 256) << c.label << ", sample " << i;
      }
      EXPECT_TRUE(all_untouched(output, source.size())) << c.label;
    }
  }
}

// The sample size of 12 is refused only after the trace has been printed, so the text is expected
// although nothing is generated.
TEST(Mksweep, NothingForCountZeroOrAnUnknownSampleSize) {
  const std::vector<int16_t> modulation(8, 0);
  const std::vector<unsigned char> source = positions_table(8, 16);
  std::vector<unsigned char> output(16, kUntouched);
  Verbosity verbose(2);
  int result = -1;
  const std::string trace =
      capture_stdout([&] { result = mksweep(output.data(), 0, modulation.data(), source.data(), 1, 3, 8, 12); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(trace, "Generating sweep waveform from 1 Hz to 3 Hz\nCentre Freq. 2 Hz, sweep scaling 1/32767\n");
  // Captured just to keep the trace out of the test's own output; only the result counts here.
  capture_stdout([&] { result = mksweep(output.data(), 0, modulation.data(), source.data(), 1, 3, 0, 16); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(all_untouched(output));
}

// Output sample i takes byte i while its input takes bytes 2i and 2i + 1, so a conversion from
// front to back never overwrites input it has yet to read. The high byte moves up by 128: 255 has
// high byte 0 and gives 128, 256 gives 129, and -1 gives 127. The return value is 0, not the
// count.
TEST(Mk8bit, HighByteInTheUnsignedEncodingInPlace) {
  int16_t samples[] = {-32768, -1, 0, 255, 256, 32767};
  auto* bytes = reinterpret_cast<unsigned char*>(samples);
  EXPECT_EQ(mk8bit(bytes, samples, 6), 0);
  EXPECT_EQ(decode(bytes, 6, 8), (std::vector<int>{0, 127, 128, 128, 129, 255}));
}

// The count is per channel, and the result points just past the last byte written, so a caller can
// append there: 2 samples in 2 channels take 4 bytes at 8 bits and 8 bytes at 16.
TEST(Mixplaybuf, InterleavesFirstAsLeft) {
  std::vector<unsigned char> bytes(6, kUntouched);
  const std::vector<unsigned char> first8 = encode8({1, 2}), second8 = encode8({9, 8});
  EXPECT_EQ(mixplaybuf(bytes.data(), first8.data(), second8.data(), 2, 8), bytes.data() + 4);
  EXPECT_EQ(decode(bytes.data(), 4, 8), (std::vector<int>{1, 9, 2, 8}));
  EXPECT_TRUE(all_untouched(bytes, 4));

  std::vector<unsigned char> words(10, kUntouched);
  const std::vector<unsigned char> first16 = encode16({1000, -2}), second16 = encode16({-3, 4});
  EXPECT_EQ(mixplaybuf(words.data(), first16.data(), second16.data(), 2, 16), words.data() + 8);
  EXPECT_EQ(decode(words.data(), 4, 16), (std::vector<int>{1000, -3, -2, 4}));
  EXPECT_TRUE(all_untouched(words, 8));
}

struct MixCase {
  int bits;
  int weight1, weight2;
  std::vector<int> first, second, expected;
};

// The expected values fit (first + second) * 100 / (weight1 + weight2), so the weights count
// through their sum. Weights of 100 and 100 give the mean, 1003 / 2 rounded to 502; 50 and 50 give
// the plain sum, where 60000 wraps to -5536 in 16 bits. 8-bit samples are taken relative to 128:
// 200 and 100 are 72 and -28, their sum 44 is stored as 172. A weight sum of 0 would divide by
// zero, so it yields silence, which is 0 in 16 bits and 128 in 8.
TEST(Chanmix, RoundedQuotientOfTheSumKeptToTheSampleSize) {
  const std::vector<MixCase> cases = {
      {16, 100, 100, {1000, -1000, 0, 7}, {3, -3, 0, -8}, {502, -502, 0, -1}},  // the mean, halves away from 0
      {16, 50, 50, {30000, -30000, 100}, {30000, -1, 100}, {-5536, -30001, 200}},  // the sum, wrapped
      {16, 150, 50, {1000}, {999}, {1000}},
      {8, 50, 50, {200, 128, 0}, {100, 128, 0}, {172, 128, 128}},  // -128 + -128 kept to 8 bits
      {8, 100, 100, {200, 255}, {100, 255}, {150, 255}},
      // Weights that cancel out: silence.
      {16, 100, -100, {1000, -5}, {3, 7}, {0, 0}},
      {8, 0, 0, {200, 1}, {100, 2}, {128, 128}},
  };
  for (const auto& c : cases) {
    const auto encode = c.bits == 16 ? encode16 : encode8;
    // Not const, unlike the second input, because the mix is written back over it.
    std::vector<unsigned char> first = encode(c.first);
    const std::vector<unsigned char> second = encode(c.second);
    chanmix(first.data(), first.data(), c.weight1, second.data(), c.weight2, static_cast<int>(c.first.size()),
            c.bits);  // in place
    EXPECT_EQ(decode(first.data(), c.first.size(), c.bits), c.expected)
        << c.bits << " bits, weights " << c.weight1 << " " << c.weight2;
  }
}

// The lowest value has no positive counterpart in its size, so 8-bit 0 and 16-bit -32768 come back
// unchanged. In 8 bits the mirror is 256 minus the value: 129 becomes 127, and the silent 128
// stays.
TEST(DoAntiphase, MirrorsAboutZeroInPlace) {
  std::vector<unsigned char> bytes = encode8({129, 255, 128, 0, 1});
  do_antiphase(bytes.data(), bytes.data(), 5, 8);
  EXPECT_EQ(decode(bytes.data(), 5, 8), (std::vector<int>{127, 1, 128, 0, 255}));

  std::vector<unsigned char> words = encode16({1, -1, 32767, -32768, 0});
  do_antiphase(words.data(), words.data(), 5, 16);
  EXPECT_EQ(decode(words.data(), 5, 16), (std::vector<int>{-1, 1, -32767, -32768, 0}));
}

// A count of -1 would turn into a huge number if it were converted to unsigned, so it is tested
// next to 0. For both, mixplaybuf returns the output pointer it was given, as nothing was
// appended.
TEST(SampleOperations, WriteNothingForACountOfZeroOrLess) {
  const int16_t samples[] = {100, 200};
  const std::vector<unsigned char> input = encode16({100, 200});
  for (int count : {0, -1}) {
    for (int bits : {8, 16}) {
      std::vector<unsigned char> output(8, kUntouched);
      EXPECT_EQ(mk8bit(output.data(), samples, count), 0);
      EXPECT_EQ(mixplaybuf(output.data(), input.data(), input.data(), count, bits), output.data());
      chanmix(output.data(), input.data(), 1, input.data(), 1, count, bits);
      do_antiphase(output.data(), input.data(), count, bits);
      EXPECT_TRUE(all_untouched(output)) << count << " " << bits;
    }
  }
}

}  // namespace
