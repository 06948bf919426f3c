// SPDX-License-Identifier: BSD-2-Clause
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Converts between user text, whole hundredths of a hertz and MIDI notes; no state is shared, so
// results depend on the arguments alone. parse_pitch chooses a reader by the first character:
// read_hundredths for decimals, read_note for names, which sends a cents offset through
// read_hundredths too and gets its frequency from note_hertz. A reader answers with an empty
// string on success and a message otherwise, and the parse functions assign their output only
// after the range check. In the other direction, describe_pitch combines nearest_note and
// note_name.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What configuration files may leave after a value.
std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A word as it may appear in a message: short.
std::string quoted(std::string_view word) {
  constexpr size_t shown = 16;
  std::string text = "'";
  text += word.substr(0, shown);
  text += word.size() > shown ? "...'" : "'";
  return text;
}

// Digits, optionally a point and one or two more, in hundredths; values
// past a billion come back as a billion. Empty text when it reads, else why not
// (what names the value).
std::string read_hundredths(std::string_view text, std::string_view what, long long& value) {
  constexpr long long cap = 1000000000;
  const size_t point = text.find('.');
  // With no point, find gives npos and substr takes the whole text.
  const std::string_view whole = text.substr(0, point);
  const std::string_view places = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const bool digits_only = std::all_of(whole.begin(), whole.end(), is_digit) &&
                           std::all_of(places.begin(), places.end(), is_digit);
  // Refuses ".5", "5." and signs; in "1.2.3" the second point falls into places and fails the
  // digit test.
  if (whole.empty() || !digits_only || (point != std::string_view::npos && places.empty()))
    return std::string(what) + " " + quoted(text) + " is not a decimal number";
  if (places.size() > 2) return std::string(what) + " " + quoted(text) + " has more than two decimals";
  long long units = 0;
  // Capping after each digit keeps the sum within long long however many digits are given.
  for (char c : whole) units = std::min(units * 10 + (c - '0'), cap);
  long long fraction = 0;
  // A missing decimal counts as 0: "27.5" gives fraction 50 and value 2750.
  for (size_t i = 0; i < 2; ++i) fraction = fraction * 10 + (i < places.size() ? places[i] - '0' : 0);
  value = std::min(units * 100 + fraction, cap);
  return {};
}

// Semitones above C of a note letter, or -1.
int semitone_of(char letter) {
  switch (letter) {
    case 'C': case 'c': return 0;
    case 'D': case 'd': return 2;
    case 'E': case 'e': return 4;
    case 'F': case 'f': return 5;
    case 'G': case 'g': return 7;
    case 'A': case 'a': return 9;
    case 'B': case 'b': return 11;
    default: return -1;
  }
}

// A note name with its optional cents, as hertz unrounded; empty text when it
// reads, else why not.
std::string read_note(std::string_view text, int a4, double& hertz) {
  const std::string unknown = "unknown note name " + quoted(text) + " (C0 to B9, with # or b)";
  size_t at = 0;
  // Reads the first character unchecked, so text must not be empty; parse_pitch has made sure of
  // that.
  const int semitone = semitone_of(text[at++]);
  if (semitone < 0) return unknown;
  int accidental = 0;
  // Only a lower-case b is a flat here. "Bb2" gives semitone 11, accidental -1 and octave 2, hence
  // MIDI note 46.
  if (at < text.size() && (text[at] == '#' || text[at] == 'b')) accidental = text[at++] == '#' ? 1 : -1;
  if (at >= text.size() || !is_digit(text[at])) return unknown;
  const int octave = text[at++] - '0';
  double cents = 0;
  if (at < text.size()) {
    const std::string_view offset = text.substr(at);
    const std::string malformed =
        "cents offset " + quoted(offset) + " is not like +12c or -3.5c (a sign, at most two decimals, c)";
    // Catches a second octave digit as well: "A10" reads octave 1 and then finds "0" where a sign
    // must stand.
    if (offset[0] != '+' && offset[0] != '-') return unknown;
    if (offset.size() < 3 || offset.back() != 'c') return malformed;
    long long hundredths = 0;
    // The inner message is dropped for malformed, which quotes the whole offset with its sign and
    // c.
    if (!read_hundredths(offset.substr(1, offset.size() - 2), "cents", hundredths).empty()) return malformed;
    // These are hundredths of a cent, so 10000 is exactly 100 cents and still passes.
    if (hundredths > 10000) return "cents offset " + quoted(offset) + " is beyond -100..+100";
    cents = (offset[0] == '-' ? -1.0 : 1.0) * static_cast<double>(hundredths) / 100;
  }
  // The accidental may cross the octave: "Cb4" becomes 60 - 1 = 59, the same note as B3.
  hertz = note_hertz(12 * (octave + 1) + semitone + accidental, cents, a4);
  return {};
}

}  // namespace

double note_hertz(int midi, double cents, int a4) {
  // a4 is in hundredths, hence the division; 12 notes or 1200 cents more double the result.
  return a4 / 100.0 * std::exp2((midi - 69) / 12.0 + cents / 1200.0);
}

std::string parse_pitch(std::string_view text, int a4, int highest, int& hundredths) {
  text = without_trailing_blanks(text);
  if (text.empty()) return "no pitch given";
  long long value = 0;
  if (is_digit(text[0])) {
    if (std::string why = read_hundredths(text, "pitch", value); !why.empty()) return why;
  } else if ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) {
    double hertz = 0;
    if (std::string why = read_note(text, a4, hertz); !why.empty()) return why;
    // With a4 at 44000, "A#4" is about 466.164 Hz and becomes 46616.
    value = std::llround(hertz * 100);
  } else {
    return "pitch " + quoted(text) + " is neither hertz (466.16) nor a note name (A#4)";
  }
  // "0" and "0.00" read as valid decimals and are refused only here.
  if (value < kPitchLowest) return "pitch " + quoted(text) + " is below 0.01 Hz";
  if (value > highest)
    return "pitch " + quoted(text) + " is above " + format_hertz(highest) + " Hz, half the rate";
  hundredths = static_cast<int>(value);
  return {};
}

std::string parse_a4(std::string_view text, int& a4) {
  text = without_trailing_blanks(text);
  long long value = 0;
  // Empty text needs no test of its own, since read_hundredths refuses an empty whole part.
  if (std::string why = read_hundredths(text, "A4", value); !why.empty()) return why;
  if (value < kA4Lowest || value > kA4Highest)
    return "A4 " + quoted(text) + " is outside " + format_hertz(kA4Lowest) + ".." + format_hertz(kA4Highest) + " Hz";
  a4 = static_cast<int>(value);
  return {};
}

std::string format_hertz(int hundredths, bool whole_bare) {
  char text[32];
  if (whole_bare && hundredths % 100 == 0)
    std::snprintf(text, sizeof text, "%d", hundredths / 100);
  else
    std::snprintf(text, sizeof text, "%d.%02d", hundredths / 100, hundredths % 100);
  return text;
}

NearestNote nearest_note(int hundredths, int a4) {
  // Both values are in hundredths, so the unit cancels; hundredths and a4 must be above 0 for the
  // logarithm.
  const double semitones = 12 * std::log2(static_cast<double>(hundredths) / a4);
  // floor(x + 0.5): a pitch midway goes up, whatever its sign.
  const double note = std::floor(semitones + 0.5);
  return {69 + static_cast<int>(note), 100 * (semitones - note)};
}

std::string note_name(int midi) {
  static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // Integer division truncates towards zero, so negative notes need their own rounding down: -1
  // gives octave -2 and index 11, "B-2", while -12 gives "C-2" with index 0.
  const int octave = (midi >= 0 ? midi / 12 : -((11 - midi) / 12)) - 1;
  return names[midi - 12 * (octave + 1)] + std::to_string(octave);
}

std::string describe_pitch(int hundredths, int a4) {
  const NearestNote near = nearest_note(hundredths, a4);
  // Tenths, halves away from zero.
  const long tenths = std::lround(near.cents * 10);
  const long magnitude = tenths < 0 ? -tenths : tenths;
  char text[48];
  std::snprintf(text, sizeof text, "%s %c%ld.%ldc", note_name(near.midi).c_str(), tenths < 0 ? '-' : '+',
                magnitude / 10, magnitude % 10);
  return text;
}

int shift_pitch(int hundredths, int cents, int lowest, int highest) {
  long long moved = std::llround(hundredths * std::exp2(cents / 1200.0));
  // At 500 (5 Hz) one cent up is 500.29, which rounds back to 500; this makes it 501.
  if (cents > 0 && moved <= hundredths) moved = hundredths + 1LL;
  if (cents < 0 && moved >= hundredths) moved = hundredths - 1LL;
  // Clamping comes last so that the forced step cannot leave the range; at highest, a move up
  // changes nothing. lowest must not exceed highest.
  return static_cast<int>(std::clamp<long long>(moved, lowest, highest));
}
