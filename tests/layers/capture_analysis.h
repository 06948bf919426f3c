// SPDX-License-Identifier: BSD-2-Clause
// Reading and measuring what a sound layer played: WAV files of 16-bit
// samples, the frequency of the strongest partial, the level of a partial,
// silent gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct WavData {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<int16_t> samples;  // interleaved frames
};

// A PCM WAV file of 16-bit samples. A data chunk whose size was never filled
// in (a recorder that was killed) is taken to run to the end of the file.
std::optional<WavData> read_wav(const std::string& path, std::string* why = nullptr);

// Index of the first and one past the last non-zero sample: the stretch that
// holds what was played in a recording that starts and ends in silence.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
};
Span sounding_span(std::span<const int16_t> samples);

// The longest run of zero samples: an underrun shows as one.
size_t longest_zero_run(std::span<const int16_t> samples);

// Amplitude of the partial at `hz` (Hann window, in units of the samples).
double partial_level(std::span<const int16_t> samples, double rate, double hz);

// Frequency of the strongest partial between lo_hz and hi_hz, to about a
// hundredth of a hertz for a steady tone.
double strongest_partial(std::span<const int16_t> samples, double rate, double lo_hz, double hi_hz);

// 20 log10(a / b).
double decibels(double a, double b);
