// SPDX-License-Identifier: BSD-2-Clause
// Sweeps and stepped sequences of the fundamental, as the user writes them:
// a list of legs, each moving from one pitch to another (or holding one)
// over its own time, played once (the last pitch then held) or over and
// over. The mixer plays them; this reads them.
//
//   --sweep FROM,TO,SECONDS[,lin|log][,once|repeat|updown]
//       one leg FROM -> TO; updown adds the leg back and repeats both.
//   --steps FILE
//       one step a line: PITCH SECONDS; '#' starts a comment; a line
//       "repeat" plays the list over and over.
// Pitches are written as parse_pitch reads them (hertz or a note name).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct SweepLeg {
  int from = 0;        // hundredths of a hertz
  int to = 0;          // the same as from for a step
  double seconds = 0;  // above 0
  bool log = false;    // equal time per octave; else equal time per hertz
};

struct Sweep {
  std::vector<SweepLeg> legs;  // none: no sweep
  bool repeat = false;         // after the last leg the first again; else its end is held
  bool steps = false;          // a stepped sequence (what the form calls it)
  bool empty() const { return legs.empty(); }
  // The highest pitch any leg reaches, in hundredths.
  int highest() const;
  // The lowest, or 0 with no legs.
  int lowest() const;
};

// The longest leg or step: a day.
constexpr double kSweepSecondsMax = 86400;

// Reads --sweep's value (also the `sweep` key's). Pitches above `highest`
// hundredths are refused. Returns an empty text, or why not (sweep is then
// left alone).
std::string parse_sweep(std::string_view text, int a4, int highest, Sweep& sweep);

// The largest steps file read: 1 MiB.
constexpr size_t kStepsFileLimit = 1 << 20;

// Reads a steps file; the reason it was refused names the file and, for
// what it holds, the line.
std::string read_steps(const std::string& path, int a4, int highest, Sweep& sweep);

// What 'G' plays with no sweep or steps configured: two octaves up from
// `pitch`, logarithmic, over 10 s, once; the end kept to `highest`.
Sweep default_sweep(int pitch, int highest);
