// SPDX-License-Identifier: BSD-2-Clause
// The output level: the gain against a reference in long double for every
// 16-bit value at every level, the configuration text it is read from, and
// the meter's figures for the program's own full-scale tables.
#include "level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "panel_draw.h"
#include "panel_model.h"
#include "wavegen.h"

namespace {

// 10^(tenths / 200) in a wider type and through another route than the
// code under test.
long double reference_gain(int tenths) { return std::exp(std::log(10.0L) * tenths / 200.0L); }

// sample x gain to the nearest integer, ties to even. At whole decades the
// gain is 1 / 10^k and the product may be exactly half-way: there the
// rounding is done on integers.
int16_t reference_level(int sample, int tenths) {
  if (tenths % 200 != 0) return static_cast<int16_t>(std::nearbyintl(sample * reference_gain(tenths)));
  int divisor = 1;
  for (int k = 0; k < -tenths / 200; ++k) divisor *= 10;
  int quotient = sample / divisor;
  const int twice_rest = 2 * std::abs(sample % divisor);
  if (twice_rest > divisor || (twice_rest == divisor && quotient % 2 != 0)) quotient += sample < 0 ? -1 : 1;
  return static_cast<int16_t>(quotient);
}

std::vector<int16_t> every_value() {
  std::vector<int16_t> values(65536);
  std::iota(values.begin(), values.end(), -32768);
  return values;
}

// Levels across the range on every 16-bit value; 8-bit samples are centred
// values in the same type, so they are among them. Away from whole decades
// no product falls near enough to a half for the two routes to round apart.
std::vector<int> levels_tried() {
  std::vector<int> tried = {-1, -60, -180, -200, -400, -600, -800, -959, kLevelLowest};
  for (int tenths = -37; tenths > kLevelLowest; tenths -= 37) tried.push_back(tenths);
  return tried;
}

TEST(Level, GainIsTheNearestIntegerToTheExactProductForEveryValue) {
  const std::vector<int16_t> values = every_value();
  for (const int tenths : levels_tried()) {
    std::vector<int16_t> samples = values;
    apply_level(samples.data(), static_cast<int>(samples.size()), tenths, false);
    if (tenths % 200 == 0) {
      // Exactly half-way: 15 x 0.1 is 1.5, which goes to 2; 25 x 0.1 to 2.
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(samples[i], reference_level(values[i], tenths)) << "sample " << values[i] << " at " << tenths;
      continue;
    }
    const long double gain = reference_gain(tenths);
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(samples[i], static_cast<int16_t>(std::nearbyintl(values[i] * gain)))
          << "sample " << values[i] << " at " << tenths;
  }
}

TEST(Level, FullLevelLeavesTheSamplesAndMuteMakesSilence) {
  const std::vector<int16_t> values = every_value();
  std::vector<int16_t> samples = values;
  apply_level(samples.data(), static_cast<int>(samples.size()), kLevelFull, false);
  EXPECT_EQ(samples, values);
  for (int tenths : {kLevelFull, -180, kLevelLowest}) {
    samples = values;
    apply_level(samples.data(), static_cast<int>(samples.size()), tenths, true);
    EXPECT_EQ(samples, std::vector<int16_t>(values.size(), 0)) << tenths;
  }
  // -96.0 dB leaves a full-scale peak one step from zero.
  EXPECT_EQ(reference_level(32767, kLevelLowest), 1);
  // Ties to even at a whole decade, both signs.
  const struct {
    int16_t sample, want;
  } ties[] = {{15, 2}, {25, 2}, {-15, -2}, {-25, -2}, {35, 4}, {14, 1}, {16, 2}};
  for (const auto& t : ties) {
    int16_t sample = t.sample;
    apply_level(&sample, 1, -200, false);
    EXPECT_EQ(sample, t.want) << t.sample << " at -20 dB";
    EXPECT_EQ(reference_level(t.sample, -200), t.want) << t.sample;
  }
  EXPECT_NEAR(level_gain(-60), 0.501187, 1e-6);
}

TEST(Level, ConfigurationTextInTenthsOfADecibel) {
  const struct {
    const char* text;
    int tenths;  // 1: refused
  } cases[] = {
      {"0", 0},        {"0.0", 0},        {"-0.0", 0},       {"+0", 0},         {"-18", -180},
      {"-18.0", -180}, {"-18.5", -185},   {"-18.50", -185},  {"-0.1", -1},      {"-96", -960},
      {"-96.0", -960}, {"-6.0\r", -60},   {"-6 \t", -60},    {"007", 1},        {"3", 1},
      {"0.1", 1},      {"-96.1", 1},      {"-200", 1},       {"abc", 1},        {"", 1},
      {"-", 1},        {"-18.", 1},       {".5", 1},         {"-18.25", 1},     {"-18 dB", 1},
      {"- 18", 1},     {"-1e1", 1},       {" -18", 1},       {"-99999999999999999999", 1},
  };
  for (const auto& c : cases) {
    int tenths = 12345;
    const bool read = parse_level(c.text, &tenths);
    EXPECT_EQ(read, c.tenths != 1) << '"' << c.text << '"';
    if (read) {
      EXPECT_EQ(tenths, c.tenths) << '"' << c.text << '"';
    }
  }
  char text[16];
  const std::pair<int, const char*> formats[] = {{0, "0.0"}, {-5, "-0.5"}, {-180, "-18.0"}, {-960, "-96.0"}};
  for (const auto& [tenths, want] : formats) {
    format_level(text, sizeof text, tenths);
    EXPECT_STREQ(text, want);
  }
}

// The meter on whole seconds of the program's own tables, which hold whole
// periods: a full-scale sine reads 0.0 dBFS peak and RMS, a full-scale
// square +3.0 RMS, the same at 8 bits; silence -inf.
TEST(Meter, FullScaleTablesReadOnTheAes17Scale) {
  struct Case {
    int bits, wave;
    double peak, rms;
  } cases[] = {{16, 0, 0.0, 0.0}, {16, 2, 0.0, 3.01}, {8, 0, 0.0, 0.0}, {8, 2, 0.07, 3.04}};  // the 8-bit square reaches 0, -128
  for (const Case& c : cases) {
    const char** names = nullptr;
    unsigned char** tables = nullptr;
    ASSERT_EQ(genAllWaveforms(&names, &tables, 1, 22050, c.bits), 0);
    const MeterReading m = measure_fragment(tables[c.wave], 22050 * c.bits / 8, c.bits);
    EXPECT_NEAR(m.peak, c.peak, 0.01) << names[c.wave] << " " << c.bits;
    EXPECT_NEAR(m.rms, c.rms, c.bits == 16 ? 0.01 : 0.1) << names[c.wave] << " " << c.bits;
    for (int i = 0; tables[i]; ++i) std::free(tables[i]);
    std::free(tables);
  }
  const std::vector<unsigned char> quiet16(2048, 0), quiet8(1024, 128);
  for (const MeterReading& m : {measure_fragment(quiet16.data(), 2048, 16), measure_fragment(quiet8.data(), 1024, 8)}) {
    EXPECT_EQ(meter_figure(m.peak), "-inf");
    EXPECT_EQ(meter_figure(m.rms), "-inf");
  }
  // Stereo frames: each channel on its own (full scale left, half right).
  const int16_t frames[] = {32767, -16384, -32767, 16384};
  const auto* bytes = reinterpret_cast<const unsigned char*>(frames);
  EXPECT_NEAR(measure_channel(bytes, sizeof frames, 16, 0).peak, 0.0, 0.001);
  EXPECT_NEAR(measure_channel(bytes, sizeof frames, 16, 1).peak, -6.02, 0.01);
  const unsigned char bytes8[] = {255, 128, 1, 128};
  EXPECT_NEAR(measure_channel(bytes8, 4, 8, 0).peak, 0.0, 0.001);
  EXPECT_EQ(meter_figure(measure_channel(bytes8, 4, 8, 1).peak), "-inf");
  EXPECT_EQ(meter_figure(-18.04), "-18.0");
  EXPECT_EQ(meter_figure(-0.04), "0.0");
  EXPECT_EQ(meter_figure(3.01), "3.0");
}

}  // namespace
