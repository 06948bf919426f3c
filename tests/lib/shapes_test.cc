// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "capture.h"
#include "generators.h"
#include "sample_helpers.h"

namespace {

// Checks six waveform generators that share one signature, so tests can run them through the same
// loops. run_generator calls a generator and returns its count and bytes, which are compared with
// listed samples or with reference_ramp and reference_pulse, two plain recomputations kept in 64
// bits. The period is rate / gcd(rate, frequency) samples, and that count is expected back, or 0
// with the buffer untouched on refusal. Levels are signed around 0 at 16 bits and unsigned around
// 128 at 8 bits.
struct Shape {
  const char* name;
  genfunc fn;
};

const Shape kShapes[] = {{"sine", mksin},         {"cosine", mkcos},         {"square", mksquare},
                         {"triangle", mktriangle}, {"sawtooth", mksawtooth}, {"pulse", mkpulse}};

TEST(Hcf, EuclidOnEitherOrder) {
  struct Case {
    uint32_t a, b, expected;
  };
  // 44100 and 440 reduce through 100, 40 and 20, giving 20 in either order. 4294967295 is 65535 *
  // 65537, so that row also needs the full unsigned range.
  const Case cases[] = {{44100, 440, 20}, {440, 44100, 20}, {8, 1, 1},       {12, 3, 3},
                        {48000, 23999, 1}, {7, 7, 7},       {4294967295u, 65535, 65535},
                        // No common factor is defined with 0: the other number, as for a gcd.
                        {0, 5, 5},         {5, 0, 5},       {0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(hcf(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

// The expected list holds exactly one period, since its length is both the size handed to
// run_generator and the count that must come back.
struct SampleCase {
  const char* label;
  genfunc fn;
  unsigned frequency;
  int scale;
  unsigned rate;
  int parameter;
  int bits;
  std::vector<int> expected;
};

TEST(Shapes, ListedSamples) {
  // A period may span several cycles: frequency 4 at rate 10 has the common factor 2, so five
  // samples cover two cycles and neighbouring samples lie 144 degrees apart. Scales above 100 clip
  // at the limits, while the 8-bit rows at scale 100 bottom out at 1 for sine and ramps but at 0
  // for pulse and square.
  const std::vector<SampleCase> cases = {
      {"sine 16", mksin, 1, 100, 8, 0, 16, {0, 23170, 32767, 23170, 0, -23170, -32767, -23170}},
      {"sine 8", mksin, 1, 100, 8, 0, 8, {128, 218, 255, 218, 128, 38, 1, 38}},
      {"cosine 16", mkcos, 1, 100, 8, 0, 16, {32767, 23170, 0, -23170, -32767, -23170, 0, 23170}},
      {"sine reduced 12/3", mksin, 3, 100, 12, 0, 16, {0, 32767, 0, -32767}},
      {"sine two cycles in five", mksin, 4, 100, 10, 0, 16, {0, 19260, -31163, 31163, -19260}},
      {"sine phase 90", mksin, 1, 100, 8, 90, 16, {32767, 23170, 0, -23170, -32767, -23170, 0, 23170}},
      {"sine phase 180", mksin, 1, 100, 8, 180, 16, {0, -23170, -32767, -23170, 0, 23170, 32767, 23170}},
      {"sine phase -90", mksin, 1, 100, 8, -90, 16, {-32767, -23170, 0, 23170, 32767, 23170, 0, -23170}},
      // Above 2 pi the phase comes back by one 2 pi per sample.
      {"sine phase 400", mksin, 1, 100, 8, 400, 16, {21062, 32642, 25101, 2856, -21062, -32642, -25101, -2856}},
      {"sine scale 50", mksin, 1, 50, 8, 0, 16, {0, 11585, 16383, 11585, 0, -11585, -16383, -11585}},
      {"sine scale 50 8", mksin, 1, 50, 8, 0, 8, {128, 173, 191, 173, 128, 83, 65, 83}},
      {"sine scale 200", mksin, 1, 200, 8, 0, 16, {0, 32767, 32767, 32767, 0, -32767, -32767, -32767}},
      {"sine scale 200 8", mksin, 1, 200, 8, 0, 8, {128, 255, 255, 255, 128, 0, 0, 0}},
      {"triangle 16", mktriangle, 1, 100, 8, 0, 16, {-32767, -16383, 0, 16383, 32767, 16383, 0, -16383}},
      {"triangle 8", mktriangle, 1, 100, 8, 0, 8, {1, 65, 128, 191, 255, 191, 128, 65}},
      {"triangle odd N", mktriangle, 1, 100, 5, 0, 16, {-26213, 0, 26213, 26213, 0}},
      {"triangle scale 200", mktriangle, 1, 200, 8, 0, 16, {-32767, -32767, 0, 32767, 32767, 32767, 0, -32767}},
      {"triangle scale 200 8", mktriangle, 1, 200, 8, 0, 8, {0, 1, 128, 255, 255, 255, 128, 1}},
      {"sawtooth 16", mksawtooth, 1, 100, 8, 0, 16, {-32767, -24575, -16383, -8191, 0, 8191, 16383, 24575}},
      {"sawtooth 8", mksawtooth, 1, 100, 8, 0, 8, {1, 33, 65, 97, 128, 159, 191, 223}},
      {"sawtooth scale 200", mksawtooth, 1, 200, 8, 0, 16,
       {-32767, -32767, -32767, -16383, 0, 16383, 32767, 32767}},
      {"pulse 10%", mkpulse, 1, 100, 10, 10, 16,
       {32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767}},
      {"pulse 10% 8", mkpulse, 1, 100, 10, 10, 8, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"pulse 0%", mkpulse, 1, 100, 4, 0, 8, {0, 0, 0, 0}},
      {"pulse 100%", mkpulse, 1, 100, 4, 100, 8, {255, 255, 255, 255}},
      {"pulse negative mark", mkpulse, 1, 100, 4, -5, 8, {255, 255, 255, 255}},
      {"pulse scale 200", mkpulse, 1, 200, 4, 50, 16, {32767, 32767, -32767, -32767}},
      {"pulse two cycles in five", mkpulse, 2, 100, 5, 50, 8, {255, 255, 0, 255, 0}},
      {"square 8", mksquare, 1, 100, 8, 0, 8, {255, 255, 255, 255, 0, 0, 0, 0}},
      {"square ignores parameter", mksquare, 1, 100, 8, 10, 8, {255, 255, 255, 255, 0, 0, 0, 0}},
      {"square scale 50 8", mksquare, 1, 50, 8, 0, 8, {191, 191, 191, 191, 64, 64, 64, 64}},
      {"square scale 50 16", mksquare, 1, 50, 8, 0, 16, {16383, 16383, 16383, 16383, -16383, -16383, -16383, -16383}},
      {"square scale 200 8", mksquare, 1, 200, 8, 0, 8, {255, 255, 255, 255, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Generated g = run_generator(c.fn, c.frequency, c.scale, c.rate, c.parameter, c.bits, c.expected.size());
    EXPECT_EQ(g.count, static_cast<int>(c.expected.size())) << c.label;
    EXPECT_EQ(g.samples(), c.expected) << c.label;
  }
}

TEST(Shapes, ScaleZeroIsSilence) {
  for (const auto& shape : kShapes) {
    for (int bits : {8, 16}) {
      const Generated g = run_generator(shape.fn, 3, 0, 20, 30, bits, 20);
      // The count has to stop the test here, because an empty sample list would let the loop below
      // pass without checking a value.
      ASSERT_EQ(g.count, 20) << shape.name << " " << bits;
      for (int v : g.samples()) EXPECT_EQ(v, bits == 16 ? 0 : 128) << shape.name << " " << bits;
    }
  }
}

// The single-precision phase accumulator drifts from an exact sine over a long
// table; these values follow from the accumulation (an exact sine gives -4 at
// the last sample of 48000, and 0 at sample 24000).
TEST(Sine, LongTablesFollowTheSinglePrecisionAccumulator) {
  struct Point {
    unsigned frequency, rate;
    int parameter;
    // Must stay below the period, not the rate: 440 Hz at 44100 has 2205 samples, so 2204 is its
    // last index.
    size_t index;
    int expected;
  };
  const Point points[] = {
      {1, 48000, 0, 1, 4},        {1, 48000, 0, 12000, 32767}, {1, 48000, 0, 24000, 6},
      {1, 48000, 0, 36000, -32767}, {1, 48000, 0, 47999, 120}, {1, 22050, 0, 5512, 32767},
      {1, 22050, 0, 11025, 9},    {1, 22050, 0, 22049, 29},    {440, 44100, 0, 1000, -4654},
      {440, 44100, 0, 2204, -2056}, {1, 22050, -45, 0, -23170}, {1, 22050, -45, 22049, -23162},
  };
  for (const auto& p : points) {
    const Generated g = run_generator(mksin, p.frequency, 100, p.rate, p.parameter, 16, p.rate);
    // One period never exceeds `rate` samples, which is why the rate itself is a large enough size
    // in the call above. For 440 Hz at 44100 it is 44100 / 20 = 2205.
    const int expected_count = static_cast<int>(p.rate / std::gcd(p.rate, p.frequency));
    ASSERT_EQ(g.count, expected_count) << p.frequency << " Hz at " << p.rate;
    EXPECT_EQ(g.samples()[p.index], p.expected) << p.frequency << " Hz at " << p.rate << ", sample " << p.index;
  }
}

TEST(Shapes, VerboseLinesComeBeforeTheSampleSizeTest) {
  for (const auto& shape : kShapes) {
    Verbosity verbose(2);
    Generated g;
    // The factor 20 gives both numbers in the second line: 44100 / 20 = 2205 samples and 440 / 20
    // = 22 cycles.
    const std::string text = capture_stdout([&] { g = run_generator(shape.fn, 440, 100, 44100, 0, 16, 2205); });
    EXPECT_EQ(text, "440Hz at a sampling rate/sec of 44100, scaled by 100/100\n2205 samples for 22 cycle(s).\n")
        << shape.name;
    EXPECT_EQ(g.count, 2205) << shape.name;

    // 12 is not a supported sample size, yet both trace lines are still expected. A check of the
    // size moved ahead of the trace would change this output.
    const std::string failed = capture_stdout([&] { g = run_generator(shape.fn, 1, 50, 8, 0, 12, 16); });
    EXPECT_EQ(failed, "1Hz at a sampling rate/sec of 8, scaled by 50/100\n8 samples for 1 cycle(s).\n")
        << shape.name;
    EXPECT_EQ(g.count, 0) << shape.name;
    EXPECT_TRUE(all_untouched(g.bytes)) << shape.name;
  }
  // Level 1 must print nothing, so the trace starts at level 2.
  Verbosity quiet(1);
  EXPECT_EQ(capture_stdout([] { run_generator(mksin, 1, 100, 8, 0, 16, 8); }), "");
}

// Neither a frequency nor a rate of 0 has a period: nothing is written.
TEST(Shapes, NoPeriodWithoutFrequencyOrRate) {
  for (const auto& shape : kShapes) {
    for (int bits : {8, 16}) {
      // The three pairs cover a zero on either side and on both. With both at 0 the common factor
      // is 0 too, so it cannot serve as a divisor.
      for (auto [frequency, rate] : {std::pair{0u, 8u}, std::pair{1u, 0u}, std::pair{0u, 0u}}) {
        const Generated g = run_generator(shape.fn, frequency, 100, rate, 0, bits, 16);
        EXPECT_EQ(g.count, 0) << shape.name << " " << frequency << "/" << rate;
        EXPECT_TRUE(all_untouched(g.bytes)) << shape.name << " " << frequency << "/" << rate;
      }
    }
  }
  Verbosity verbose(2);
  // The trace comes before the refusal here as well. The common factor of 8 and 0 is 8, hence 8 /
  // 8 = 1 sample and 0 / 8 = 0 cycles in the text, although the generator returns 0.
  EXPECT_EQ(capture_stdout([] { run_generator(mksin, 0, 100, 8, 0, 16, 8); }),
            "0Hz at a sampling rate/sec of 8, scaled by 100/100\n1 samples for 0 cycle(s).\n");
}

// A buffer that cannot hold one period is refused whole, never written past.
TEST(Shapes, BufferSmallerThanOnePeriodIsRefused) {
  for (const auto& shape : kShapes) {
    for (int bits : {8, 16}) {
      const size_t width = bits == 16 ? 2 : 1;
      // Eight samples make one period at 1 Hz and rate 8. The four extra bytes show whether a
      // generator writes past the size it was told.
      std::vector<unsigned char> buffer(8 * width + 4, kUntouched);
      // One byte short of a period, 15 or 7 bytes, so a check that rounds down to whole samples
      // and one that counts bytes must both refuse it.
      const unsigned short_size = static_cast<unsigned>(8 * width - 1);
      EXPECT_EQ(shape.fn(buffer.data(), short_size, 1, 100, 8, 0, bits), 0) << shape.name << " " << bits;
      EXPECT_TRUE(all_untouched(buffer)) << shape.name << " " << bits;

      // One more byte makes the exact fit, which must be accepted. The bytes after the period
      // still have to keep their fill value.
      EXPECT_EQ(shape.fn(buffer.data(), short_size + 1, 1, 100, 8, 0, bits), 8) << shape.name << " " << bits;
      EXPECT_TRUE(all_untouched(buffer, 8 * width)) << shape.name << " " << bits;
    }
  }
}

// Straightforward triangle and sawtooth with the phase i * step unreduced (64
// bits, so it never overflows here); `phase_max` reports the largest phase.
std::vector<int> reference_ramp(bool triangle, unsigned frequency, unsigned rate, unsigned scale, int bits,
                                int64_t* phase_max) {
  const int64_t h = std::gcd(rate, frequency);
  const int64_t n = rate / h, c = frequency / h;
  // Integer half, so an odd period is not centred on 0: n = 5 gives 2, and the sawtooth's d runs
  // from -2 to 2.
  const int64_t half = n / 2;
  // The full swing between the limits, twice 32767 or twice 127 at scale 100. The division drops
  // the fraction, so scale 37 at 16 bits gives 24247.
  const uint32_t a = scale * (bits == 16 ? 65534u : 254u) / 100u;
  // The triangle moves twice as fast because it is folded over 2 * n, rising for half a period and
  // falling for the other half.
  const int64_t step = triangle ? 2 * c : c;
  std::vector<int> out;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t phase = i * step;
    *phase_max = phase;
    int64_t d;
    if (triangle) {
      const int64_t p = phase % (2 * n);
      // Phases past n are mirrored. With n = 8 and c = 1, sample 5 has phase 10, which folds to 6
      // and gives d = 2, so at 16 bits the value is 2 * 65534 / 8 = 16383.
      d = (p > n ? 2 * n - p : p) - half;
    } else {
      // d ends at n - 1 - half, so for an even n the ramp stops one step short of the top: n = 8
      // ends at 3 * 65534 / 8 = 24575.
      d = phase % n - half;
    }
    if (bits == 16) {
      // Division truncates toward zero, so -3 * 65534 / 8 becomes -24575. The lower clamp is
      // -32767, not -32768, which keeps the range symmetric when the scale is over 100.
      out.push_back(static_cast<int>(std::clamp<int64_t>(d * a / n, -32767, 32767)));
    } else {
      // The 8-bit form in 32-bit signed arithmetic, as long as that holds.
      EXPECT_LE(std::abs(d * a), INT32_MAX);
      const int32_t v = static_cast<int32_t>(d) * static_cast<int32_t>(a) / static_cast<int32_t>(n);
      // Clipping is uneven around 128: at scale 100 the lowest value is -127, giving 1, and 0 is
      // reached only when overdriven. With scale 200 and n = 8, d = -4 gives -254, is held at -128
      // and becomes 0.
      out.push_back(v > 127 ? 255 : std::max(v, -128) + 128);
    }
  }
  return out;
}

// The reduced phase gives the samples of the 32-bit phase wherever that does
// not overflow, and beyond, those of an unbounded phase.
TEST(Ramps, ReducedPhaseMatchesTheUnboundedOne) {
  struct Case {
    unsigned frequency, rate, scale;
    // For 23999 at 48000 the last triangle phase is 47999 * 47998, about 2.30e9 and over the
    // signed limit, while the sawtooth's is half that and fits.
    bool triangle_overflows, sawtooth_overflows;  // with a signed 32-bit phase
  };
  const Case cases[] = {{1, 8, 100, false, false},         {1, 5, 100, false, false},
                        {440, 44100, 100, false, false},   {1001, 48000, 37, false, false},
                        {7, 96000, 200, false, false},     {11025, 22050, 100, false, false},
                        {3, 192000, 100, false, false},    {23999, 48000, 100, true, false},
                        {95999, 192000, 100, true, true}};
  for (const auto& c : cases) {
    for (bool triangle : {true, false}) {
      for (int bits : {8, 16}) {
        int64_t phase_max = 0;
        const std::vector<int> expected = reference_ramp(triangle, c.frequency, c.rate, c.scale, bits, &phase_max);
        const Generated g = run_generator(triangle ? mktriangle : mksawtooth, c.frequency, static_cast<int>(c.scale),
                                          c.rate, 0, bits, c.rate);
        const std::string label = std::string(triangle ? "triangle " : "sawtooth ") + std::to_string(c.frequency) +
                                  "/" + std::to_string(c.rate) + " bits " + std::to_string(bits);
        // Checks the table's own flags against the measured phase, so a row cannot claim to cover
        // an overflow that it does not reach.
        EXPECT_EQ(phase_max > INT32_MAX, triangle ? c.triangle_overflows : c.sawtooth_overflows) << label;
        EXPECT_EQ(g.count, static_cast<int>(expected.size())) << label;
        EXPECT_EQ(g.samples(), expected) << label;
      }
    }
  }
}

// An over-driven 8-bit triangle clips instead of wrapping its product.
TEST(Ramps, OverdrivenEightBitTriangleClips) {
  // Scale 10000 makes the swing 25400, and 96000 * 25400 = 2438400000 is beyond a signed 32-bit
  // product. reference_ramp rejects such a case, so the shape is checked by its order instead.
  const Generated g = run_generator(mktriangle, 1, 10000, 192000, 0, 8, 192000);
  ASSERT_EQ(g.count, 192000);
  const std::vector<int> s = g.samples();
  EXPECT_EQ(s.front(), 0);
  EXPECT_EQ(s[96000], 255);
  EXPECT_TRUE(std::is_sorted(s.begin(), s.begin() + 96001));
  // Read backwards, the range runs from the last sample down to the peak at 96000, so ascending
  // order there means that the second half falls.
  EXPECT_TRUE(std::is_sorted(s.rbegin(), s.rend() - 96000));
}

// Pulse from its phase i * C reduced exactly, or wrapped at 32 bits first.
std::vector<int> reference_pulse(unsigned frequency, unsigned rate, int mark, bool wrap_32_bits) {
  const uint64_t h = std::gcd(rate, frequency);
  const uint64_t n = rate / h, c = frequency / h;
  // Unsigned on purpose: a negative mark wraps to a huge threshold and the whole period is high.
  // For mark -5 and n = 4 it is 4294967276.
  const uint32_t threshold = static_cast<uint32_t>(mark) * static_cast<uint32_t>(n);
  std::vector<int> out;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t phase = wrap_32_bits ? static_cast<uint32_t>(i * c) : i * c;
    // With frequency 2, rate 5 and mark 50 the threshold is 250 and the scaled phases are 0, 200,
    // 400, 100, 300, giving high, high, low, high, low.
    out.push_back(static_cast<uint32_t>(100 * (phase % n)) < threshold ? 255 : 0);
  }
  return out;
}

// The pulse keeps its phase reduced too: the same samples as the unsigned
// 32-bit phase until that wraps, a steady pattern after.
TEST(Pulse, ReducedPhaseMatchesTheThirtyTwoBitOneUntilItWraps) {
  struct Case {
    unsigned frequency, rate;
    int mark;
  };
  // None of these phases reaches 2^32, so the wrapped reference is still exact. The largest is
  // 47999 * 23999, about 1.15e9.
  for (const Case& c : {Case{1, 10, 10}, Case{440, 44100, 30}, Case{23999, 48000, 50}, Case{3, 192000, 75}}) {
    const Generated g = run_generator(mkpulse, c.frequency, 100, c.rate, c.mark, 8, c.rate);
    EXPECT_EQ(g.samples(), reference_pulse(c.frequency, c.rate, c.mark, true)) << c.frequency << "/" << c.rate;
  }
  const Generated g = run_generator(mkpulse, 95999, 100, 192000, 50, 8, 192000);
  EXPECT_EQ(g.samples(), reference_pulse(95999, 192000, 50, false));
  // Here i * 95999 passes 2^32 at sample 44740. As 2^32 is not a multiple of 192000, the wrapped
  // phase shifts the pattern, and this line proves that the case tells the two apart.
  EXPECT_NE(g.samples(), reference_pulse(95999, 192000, 50, true));
}

}  // namespace
