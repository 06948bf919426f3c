// SPDX-License-Identifier: BSD-2-Clause
// Pitches as the user writes them and as the mixer plays them: a whole number
// of hundredths of a hertz (46616 = 466.16 Hz), read from decimal hertz or
// from a note name in equal temperament relative to a reference A4.
//
// The syntax read by parse_pitch:
//   HZ         digits, optionally a point and one or two more:
//              "440", "27.5", "466.16"
//   NOTE       a letter A-G (either case), optionally # (sharp) or b (flat),
//              and an octave digit 0-9, C4 being middle C: "A4", "C#3", "Bb2"
//   NOTE+Cc    a note with an offset in cents, a sign, digits, optionally a
//   NOTE-Cc    point and one or two more, and the letter c: "A4+12c",
//              "E2-3.5c"; at most 100 cents either way
// Blanks, tabs and a carriage return may follow, as in configuration files.
// A note is A4 x 2^((n - 69) / 12 + cents / 1200) for MIDI note n
// (C4 = 60, A4 = 69), rounded to the nearest hundredth of a hertz.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr int kPitchLowest = 1;  // 0.01 Hz

// The reference A4, in hundredths of a hertz.
constexpr int kA4Default = 44000;  // 440.00 Hz
constexpr int kA4Lowest = 38000;   // 380.00 Hz
constexpr int kA4Highest = 50000;  // 500.00 Hz

// Reads a pitch (the syntax above) into hundredths, refusing one below
// 0.01 Hz or above highest (in hundredths; half the rate). Returns an empty
// text, or why the text was refused; hundredths is then left alone.
std::string parse_pitch(std::string_view text, int a4, int highest, int& hundredths);

// Reads a reference A4: decimal hertz as above, within kA4Lowest..kA4Highest.
// Returns an empty text or why not; a4 is then left alone.
std::string parse_a4(std::string_view text, int& a4);

// "466.16", "27.50"; a whole number of hertz without decimals ("440"), as
// presets and the analysis write it, when whole_bare is set.
std::string format_hertz(int hundredths, bool whole_bare = false);

// The equal-tempered note nearest a pitch and how far off it is.
struct NearestNote {
  int midi = 0;       // MIDI note number: A4 is 69, C0 is 12; may fall outside 0..127
  double cents = 0;   // 1200 x log2(pitch / the note's frequency), -50 < cents <= +50
};

// A pitch midway between two notes (cents exactly -50 from the upper one)
// counts as the upper one's: the offset is then -50.
NearestNote nearest_note(int hundredths, int a4);

// The note's name with sharps and its octave, C4 middle C: "A#4", "C-1",
// "D10" (octaves outside 0..9 are written as they come).
std::string note_name(int midi);

// "A#4 +0.0c", "E2 -8.6c": the nearest note and the offset in cents rounded to
// a tenth, halves away from zero, always with its sign; -0.0 is written +0.0.
std::string describe_pitch(int hundredths, int a4);

// The frequency of a MIDI note plus cents, in hertz, unrounded.
double note_hertz(int midi, double cents, int a4);

// The pitch moved by cents (a semitone is 100), rounded to the nearest
// hundredth and kept within lowest..highest. Where the move is smaller than
// 0.01 Hz (a cent below about 17 Hz) the pitch still moves by 0.01 Hz in the
// direction asked, so that every key press is heard.
int shift_pitch(int hundredths, int cents, int lowest, int highest);
