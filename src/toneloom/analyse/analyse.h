// SPDX-License-Identifier: BSD-2-Clause
// A recorded tone heard as harmonics: the file read, the steadiest stretch
// found, its fundamental, and the amplitudes of its harmonics as the weights
// of a preset (four decimals, the largest 1.0000).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sound_file.h"

constexpr double kStretchMin = 0.25;  // seconds: the shortest stretch analysed
constexpr double kStretchMax = 2.0;   // seconds fitted at most, unless --length asks for more
constexpr int kHarmonicsMax = 1000;   // the fit's work grows as the cube of the count

struct AnalyseAsk {
  double from = 0;         // seconds into the file
  double length = 0;       // seconds; 0: the steadiest stretch is looked for
  double fundamental = 0;  // Hz; 0: found
  int harmonics = 13;
  unsigned play_rate = 22050;  // harmonics at or above half of it are not played
  int a4 = 44000;              // the reference the nearest note is named against
  size_t max_frames = size_t{1} << 23;
};

struct HarmonicRow {
  int number = 0;
  double amplitude = -1;    // relative to the strongest; -1: not measured
  int level = 0;            // four decimals
  bool not_played = false;  // at or above half the playing rate
  int phase = 0;            // degrees 0..359, from where the fundamental rises through 0
};

struct Analysis {
  int rate = 0;      // the file's
  double start = 0;  // seconds: the stretch analysed
  double length = 0;
  double hz = 0;  // the fundamental as measured
  int freq = 0;   // in whole Hz
  int fraction = 0;  // and hundredths above it: the preset's frequency
  int a4 = 44000;    // the reference its nearest note is named against
  std::vector<int> levels;
  std::vector<int> phases;  // as the preset keeps them: empty when all are 0
  std::vector<HarmonicRow> rows;
};

// Why this many harmonics are not measured, or empty when they are; cheap,
// so checked before anything is made for each harmonic.
std::string harmonics_problem(int harmonics);

// Why a given fundamental cannot be measured over so many seconds: one
// that rounds to 0 Hz, or whose period the stretch does not hold once (the
// fit then cannot tell its harmonics from each other and from the constant);
// empty when it can.
std::string fundamental_too_low(double hz, double seconds, const std::string& name);

// The tone in samples already read.
bool analyse_sound(const Recording& sound, const std::string& name, const AnalyseAsk& ask, Analysis& out, Refusal& why);
// The tone in the file at path.
bool analyse_file(const std::string& path, const AnalyseAsk& ask, Analysis& out, Refusal& why);

// The short table printed with the preset: harmonic, frequency, amplitude,
// dB against the strongest.
std::string analysis_table(const Analysis& analysis, const std::string& name);

// A preset name from a file's name: its last part without the extension,
// blanks and other odd bytes as '_', at most max_bytes.
std::string name_from_file(const std::string& path, size_t max_bytes);

// Why this toneloom cannot analyse (it was built without the libraries);
// err 0 when it can.
Refusal analysis_missing();
