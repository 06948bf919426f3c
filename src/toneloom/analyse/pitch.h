// SPDX-License-Identifier: BSD-2-Clause
// The fundamental of a tone: YIN's cumulative mean normalised difference,
// frame by frame, then the steadiest stretch and a fine estimate over it.
#pragma once

#include <cstddef>
#include <vector>

constexpr double kPitchMinHz = 40;    // lowest fundamental looked for
constexpr double kPitchMaxHz = 5000;  // highest, or a quarter of the rate below it

struct PitchFrame {
  size_t start = 0;         // first sample
  double hz = 0;            // 0 when the frame has no clear period
  double aperiodicity = 1;  // YIN's dip: 0 for a perfectly periodic frame
  double rms = 0;
};

struct PitchTrack {
  size_t hop = 0;   // samples from one frame to the next
  size_t span = 0;  // samples each frame looks at from its start
  std::vector<PitchFrame> frames;
};

// One frame every 20 ms over the samples, and a last one that ends with
// them.
PitchTrack track_pitch(const float* samples, size_t count, int rate);

// Where a steady tone is: samples [start, start + length) at about hz.
struct Stretch {
  size_t start = 0;
  size_t length = 0;
  double hz = 0;
};

// The steadiest stretch of at least min_length samples, grown while the tone
// stays as it is, up to max_length; hz 0 when there is none.
Stretch steadiest_stretch(const PitchTrack& track, size_t count, size_t min_length, size_t max_length);

// The median frequency of the periodic frames in [start, start + length);
// 0 when fewer than half of them are periodic.
double stretch_pitch(const PitchTrack& track, size_t start, size_t length);

// hz made exact over the stretch from how the phases of its first harmonics
// move; hz itself when they tell nothing.
double refine_pitch(const float* samples, size_t count, int rate, double hz);

// Whether a frame is loud enough to hold a tone at all (about -70 dBFS).
bool audible(double rms);
