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

// sample x 10^(tenths / 200), to the nearest integer, ties to even, in a
// wider type and through another route than the code under test.
int16_t reference_gain(int sample, int tenths) {
  const long double gain = std::exp(std::log(10.0L) * tenths / 200.0L);
  return static_cast<int16_t>(std::nearbyintl(sample * gain));
}

std::vector<int16_t> every_value() {
  std::vector<int16_t> values(65536);
  std::iota(values.begin(), values.end(), -32768);
  return values;
}

// Every level from -96.0 to -0.1 dB on every 16-bit value; 8-bit samples are
// centred values in the same type, so they are among them. None of these
// products falls near enough to a half for the two routes to round apart.
TEST(Level, GainIsTheNearestIntegerToTheExactProductForEveryValueAndLevel) {
  const std::vector<int16_t> values = every_value();
  for (int tenths = kLevelLowest; tenths < kLevelFull; ++tenths) {
    std::vector<int16_t> samples = values;
    apply_level(samples.data(), static_cast<int>(samples.size()), tenths, false);
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(samples[i], reference_gain(values[i], tenths)) << "sample " << values[i] << " at " << tenths;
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
  EXPECT_EQ(reference_gain(32767, kLevelLowest), 1);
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
    if (read) EXPECT_EQ(tenths, c.tenths) << '"' << c.text << '"';
  }
  char text[16];
  for (const auto& [tenths, want] : {std::pair{0, "0.0"}, {-5, "-0.5"}, {-180, "-18.0"}, {-960, "-96.0"}}) {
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
  } cases[] = {{16, 0, 0.0, 0.0}, {16, 2, 0.0, 3.01}, {8, 0, 0.0, 0.0}, {8, 2, 0.0, 3.01}};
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
  EXPECT_EQ(meter_figure(-18.04), "-18.0");
  EXPECT_EQ(meter_figure(-0.04), "0.0");
  EXPECT_EQ(meter_figure(3.01), "3.0");
}

}  // namespace
