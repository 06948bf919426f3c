// SPDX-License-Identifier: BSD-2-Clause
// The measurements the layer tests judge the captures by.
#include "capture_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "process.h"

namespace {

// Checks the measurements against synthetic input with known answers: tones of chosen partials,
// silence placed around and inside a tone, and small WAV files built byte by byte. The tones are
// rounded to 16 bits as in a real capture, so levels and frequencies are compared within
// tolerances, while sample positions and decoded samples must match exactly.
constexpr double kRate = 22050;

std::vector<int16_t> tone(std::initializer_list<std::pair<double, double>> partials, size_t n) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (const auto& [hz, amplitude] : partials) v += amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate);
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
  return out;
}

TEST(CaptureAnalysis, FindsTheStrongestPartialBetweenBins) {
  for (const double hz : {440.0, 600.37, 1234.5}) {
    const std::vector<int16_t> t = tone({{hz, 10000}, {2 * hz, 4000}}, 11025);
    EXPECT_NEAR(strongest_partial(t, kRate, 50, kRate / 2), hz, 0.05) << hz;
  }
}

TEST(CaptureAnalysis, MeasuresPartialLevels) {
  const std::vector<int16_t> t = tone({{600, 20000}, {1200, 10000}}, 11025);
  EXPECT_NEAR(partial_level(t, kRate, 600), 20000, 200);
  EXPECT_NEAR(decibels(partial_level(t, kRate, 1200), partial_level(t, kRate, 600)), -6.02, 0.2);
  // Without a second harmonic, only rounding noise and what the window leaks from 600 Hz is left
  // at 1200 Hz.
  const std::vector<int16_t> pure = tone({{600, 20000}}, 11025);
  EXPECT_LT(decibels(partial_level(pure, kRate, 1200), partial_level(pure, kRate, 600)), -60);
}

TEST(CaptureAnalysis, FindsTheSoundAndItsGaps) {
  std::vector<int16_t> t(100, 0);
  const std::vector<int16_t> sound = tone({{440, 10000}}, 2000);
  // The tone's first sample is sin 0 = 0 and would count as silence, so it is left out and 1999
  // samples remain.
  t.insert(t.end(), sound.begin() + 1, sound.end());
  t.insert(t.end(), 50, 0);
  const Span heard = sounding_span(t);
  EXPECT_EQ(heard.begin, 100u);
  EXPECT_EQ(heard.end, 100u + 1999u);
  EXPECT_LT(longest_zero_run(std::span<const int16_t>(t).subspan(heard.begin, heard.size())), 2u);
  std::fill(t.begin() + 500, t.begin() + 530, int16_t{0});
  EXPECT_EQ(longest_zero_run(std::span<const int16_t>(t).subspan(heard.begin, heard.size())), 30u);
  EXPECT_EQ(sounding_span(std::vector<int16_t>(10, 0)).size(), 0u);
}

std::string wav_header(uint16_t tag, uint16_t bits, uint32_t data_size) {
  // The explicit length is needed because the literal holds zero bytes, at which the string would
  // otherwise end.
  std::string h = std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00", 20);
  auto put16 = [&](uint16_t v) { h += static_cast<char>(v & 0xff), h += static_cast<char>(v >> 8); };
  auto put32 = [&](uint32_t v) { put16(static_cast<uint16_t>(v & 0xffff)), put16(static_cast<uint16_t>(v >> 16)); };
  put16(tag), put16(1), put32(22050), put32(44100), put16(2), put16(bits);
  // A chunk the reader doesn't know stands before the data, so the tests also cover skipping it.
  h += "LIST";
  put32(4);
  h += "INFO";
  h += "data";
  put32(data_size);
  return h;
}

TEST(CaptureAnalysis, ReadsWavFilesAlsoFromAKilledRecorder) {
  TempDir tmp;
  // Little-endian pairs: 01 00 is 1, ff ff is -1 and 00 80 is -32768, the lowest sample value.
  const std::string samples("\x01\x00\xff\xff\x00\x80", 6);
  write_file(tmp.file("whole.wav"), wav_header(1, 16, 6) + samples);
  // A data size of 0 stands for a header never completed; all six bytes after it must still be
  // read.
  write_file(tmp.file("killed.wav"), wav_header(1, 16, 0) + samples);
  for (const char* name : {"whole.wav", "killed.wav"}) {
    const std::optional<WavData> wav = read_wav(tmp.file(name));
    ASSERT_TRUE(wav) << name;
    EXPECT_EQ(wav->rate, 22050);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->samples, (std::vector<int16_t>{1, -1, -32768})) << name;
  }
  std::string why;
  write_file(tmp.file("eight.wav"), wav_header(1, 8, 6) + samples);
  EXPECT_FALSE(read_wav(tmp.file("eight.wav"), &why));
  EXPECT_NE(why.find("not 16-bit PCM"), std::string::npos) << why;
  // Five bytes are fewer than the 12 a RIFF header takes.
  write_file(tmp.file("text.wav"), "hello");
  EXPECT_FALSE(read_wav(tmp.file("text.wav"), &why));
  EXPECT_FALSE(read_wav(tmp.file("absent.wav"), &why));
}

}  // namespace
