// SPDX-License-Identifier: BSD-2-Clause
#include "tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr int kHighest = 2400000;  // 24000.00 Hz, half of 48000/s

// The expected frequency in hertz, worked out apart from the code under test. The reference a4
// comes in hundredths, and note 69 is A4. Twelve semitones or 1200 cents double the frequency:
// note 57 at 44000 gives 440 x 2^-1 = 220.
double formula(int midi, double cents, int a4) {
  return a4 / 100.0 * std::pow(2.0, (midi - 69) / 12.0) * std::pow(2.0, cents / 1200.0);
}

// The letter may be in either case, so bb2 is B flat 2, its second b being the flat. An accidental
// does not change the octave number as written: Cb0 is one below C0, 11, and B#9 is one above B9,
// 132. Trailing blanks and a carriage return are accepted.
TEST(Tuning, NoteNamesAtThreeReferences) {
  struct Case {
    const char* text;
    int midi;
    double cents;
  };
  const Case cases[] = {
      {"A4", 69, 0},     {"A#4", 70, 0},    {"Bb4", 70, 0},   {"C4", 60, 0},      {"c4", 60, 0},
      {"E2", 40, 0},     {"A0", 21, 0},     {"C0", 12, 0},    {"Cb0", 11, 0},     {"B9", 131, 0},
      {"B#9", 132, 0},   {"C#3", 49, 0},    {"Bb2", 46, 0},   {"bb2", 46, 0},     {"F#5", 78, 0},
      {"Gb1", 30, 0},    {"D7", 98, 0},     {"A4+12c", 69, 12}, {"E2-3.5c", 40, -3.5}, {"G3+100c", 55, 100},
      {"G3-100c", 55, -100}, {"D6+0.25c", 86, 0.25}, {"A1 \t\r", 33, 0}};
  for (int a4 : {44000, 43200, 41500}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " at A4 = " + std::to_string(a4));
      // No valid pitch is negative, so a result left unwritten shows up as a failure.
      int hundredths = -1;
      ASSERT_EQ(parse_pitch(c.text, a4, kHighest, hundredths), "");
      // The result is rounded to the nearest hundredth, so it may be off by half of one, 0.005 Hz.
      // The 1e-9 absorbs floating-point error at the boundary.
      EXPECT_NEAR(hundredths / 100.0, formula(c.midi, c.cents, a4), 0.005 + 1e-9);
    }
  }
  // A few by value, as a tuner shows them.
  int hundredths = 0;
  for (auto [text, expected] : {std::pair{"A#4", 46616}, {"C4", 26163}, {"E2", 8241}, {"A1", 5500}, {"C0", 1635}}) {
    ASSERT_EQ(parse_pitch(text, kA4Default, kHighest, hundredths), "") << text;
    EXPECT_EQ(hundredths, expected) << text;
  }
}

TEST(Tuning, HertzWithUpToTwoDecimals) {
  // One decimal counts as tenths, so 27.5 becomes 2750, not 2705. The cases touch both ends of the
  // range, 1 and kHighest, and leading zeros do no harm.
  for (auto [text, expected] : {std::pair{"440", 44000}, {"466.16", 46616}, {"27.5", 2750}, {"0.01", 1},
                                {"10000.01", 1000001}, {"24000", 2400000}, {"0440.50", 44050}, {"82.41\r", 8241}}) {
    int hundredths = 0;
    ASSERT_EQ(parse_pitch(text, kA4Default, kHighest, hundredths), "") << text;
    EXPECT_EQ(hundredths, expected) << text;
  }
}

// Here whole messages are compared, so a change of wording in the parser has to be made here too.
// The long run of nines is far beyond what an int holds; it must be reported as too high, not wrap
// round, and is shown shortened.
TEST(Tuning, RefusalsSayWhyAndChangeNothing) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"H4", "unknown note name 'H4' (C0 to B9, with # or b)"},
      {"A", "unknown note name 'A' (C0 to B9, with # or b)"},
      {"A10", "unknown note name 'A10' (C0 to B9, with # or b)"},
      {"A#", "unknown note name 'A#' (C0 to B9, with # or b)"},
      {"Ax4", "unknown note name 'Ax4' (C0 to B9, with # or b)"},
      {"A4+101c", "cents offset '+101c' is beyond -100..+100"},
      {"A4-100.01c", "cents offset '-100.01c' is beyond -100..+100"},
      {"A4+12", "cents offset '+12' is not like +12c or -3.5c (a sign, at most two decimals, c)"},
      {"A4+1.234c", "cents offset '+1.234c' is not like +12c or -3.5c (a sign, at most two decimals, c)"},
      {"466.166", "pitch '466.166' has more than two decimals"},
      {"466.", "pitch '466.' is not a decimal number"},
      {"4e2", "pitch '4e2' is not a decimal number"},
      {"0", "pitch '0' is below 0.01 Hz"},
      {"0.00", "pitch '0.00' is below 0.01 Hz"},
      {"24000.01", "pitch '24000.01' is above 24000.00 Hz, half the rate"},
      {"99999999999999999", "pitch '9999999999999999...' is above 24000.00 Hz, half the rate"},
      {"-5", "pitch '-5' is neither hertz (466.16) nor a note name (A#4)"},
      {"", "no pitch given"},
  };
  for (const Case& c : cases) {
    // An arbitrary value that must survive the refusal, since callers may keep their old pitch in
    // the same variable.
    int hundredths = 12345;
    EXPECT_EQ(parse_pitch(c.text, kA4Default, kHighest, hundredths), c.problem) << c.text;
    EXPECT_EQ(hundredths, 12345) << c.text;
  }
  // A note above the highest pitch: B9 at 22050/s.
  int hundredths = 0;
  // B9 at A4 = 440 is about 15804 Hz, a valid name but over the 11025 Hz limit passed here, so
  // note names are held to the limit as well as plain numbers.
  EXPECT_EQ(parse_pitch("B9", kA4Default, 1102500, hundredths), "pitch 'B9' is above 11025.00 Hz, half the rate");
}

TEST(Tuning, ReferenceA4) {
  // Both ends of the range, 380 and 500, are themselves accepted; the refusals below start one
  // hundredth outside them.
  for (auto [text, expected] : {std::pair{"440", 44000}, {"432", 43200}, {"415.3", 41530}, {"380", 38000},
                                {"500.00", 50000}}) {
    int a4 = 0;
    ASSERT_EQ(parse_a4(text, a4), "") << text;
    EXPECT_EQ(a4, expected);
  }
  // A note name is refused here, unlike in parse_pitch, as this value is what names are measured
  // from.
  for (auto [text, problem] : {std::pair{"379.99", "A4 '379.99' is outside 380.00..500.00 Hz"},
                               {"500.01", "A4 '500.01' is outside 380.00..500.00 Hz"},
                               {"440.001", "A4 '440.001' has more than two decimals"},
                               {"A4", "A4 'A4' is not a decimal number"}}) {
    int a4 = 44000;
    EXPECT_EQ(parse_a4(text, a4), problem);
    EXPECT_EQ(a4, 44000);
  }
}

// The display against 1200 x log2(f / fref), fref the named note's frequency.
TEST(Tuning, NearestNoteAndCents) {
  for (int a4 : {44000, 43200, 41500}) {
    for (int hundredths : {1, 99, 1635, 2750, 8200, 8241, 26200, 44000, 46616, 46600, 46700, 1000001, 9600000}) {
      SCOPED_TRACE(std::to_string(hundredths) + " at A4 = " + std::to_string(a4));
      const NearestNote near = nearest_note(hundredths, a4);
      // Cents are measured from the note the function chose, so this checks that the two results
      // agree; the range checks below make sure that the note is the nearest.
      const double exact = 1200 * std::log2(hundredths / 100.0 / formula(near.midi, 0, a4));
      EXPECT_NEAR(near.cents, exact, 1e-6);
      // Half a semitone either way is the furthest a pitch can lie from its nearest note. The
      // lower bound has a little slack for rounding.
      EXPECT_GT(near.cents, -50.0 - 1e-9);
      EXPECT_LE(near.cents, 50.0);
      // The text says the same, to a tenth.
      const std::string text = describe_pitch(hundredths, a4);
      // The text is the note name, a blank, then the signed cents and a c, at which atof stops
      // reading.
      const size_t blank = text.find(' ');
      ASSERT_NE(blank, std::string::npos) << text;
      EXPECT_EQ(text.substr(0, blank), note_name(near.midi));
      EXPECT_EQ(text.back(), 'c');
      // One decimal is shown, so the text may differ from the exact value by half a tenth.
      EXPECT_NEAR(std::atof(text.c_str() + blank + 1), exact, 0.05 + 1e-9) << text;
    }
  }
  EXPECT_EQ(describe_pitch(46616, 44000), "A#4 +0.0c");
  EXPECT_EQ(describe_pitch(8200, 44000), "E2 -8.6c");
  EXPECT_EQ(describe_pitch(26200, 44000), "C4 +2.5c");
  EXPECT_EQ(describe_pitch(44000, 43200), "A4 +31.8c");
  // 0.01 Hz is about 185.1 semitones below A4, which makes it note -116. Octave numbers simply go
  // on below zero.
  EXPECT_EQ(describe_pitch(1, 44000), "E-11 -10.3c");
  EXPECT_EQ(note_name(12), "C0");
  EXPECT_EQ(note_name(0), "C-1");
  // The octave must round down for negative notes: -1 is the B just under C-1, so it belongs to
  // octave -2. Division that truncates towards zero would name it B-1.
  EXPECT_EQ(note_name(-1), "B-2");
  EXPECT_EQ(note_name(132), "C10");
  // Midway between A4 and A#4 (a quarter tone up) counts as A#4.
  EXPECT_EQ(nearest_note(44000, 42731).midi, 70);  // 440 is 50.6 cents above 427.31
}

// Two decimals are always written unless the second argument is true, which drops them for a whole
// number of hertz but keeps those of 0.01.
TEST(Tuning, FormatHertz) {
  EXPECT_EQ(format_hertz(46616), "466.16");
  EXPECT_EQ(format_hertz(2750), "27.50");
  EXPECT_EQ(format_hertz(44000), "440.00");
  EXPECT_EQ(format_hertz(44000, true), "440");
  EXPECT_EQ(format_hertz(1, true), "0.01");
}

TEST(Tuning, SemitoneAndCentSteps) {
  // 44000 x 2^(1/12) is 46616.4, rounded to 46616. The way back gives 43999.6, which rounds to
  // 44000, so this pair of steps returns to its start.
  EXPECT_EQ(shift_pitch(44000, 100, 1, kHighest), 46616);
  EXPECT_EQ(shift_pitch(46616, -100, 1, kHighest), 44000);
  EXPECT_EQ(shift_pitch(44000, 1, 1, kHighest), 44025);
  // Below about 17 Hz a cent is less than 0.01 Hz: the key moves 0.01 Hz.
  EXPECT_EQ(shift_pitch(1000, 1, 1, kHighest), 1001);
  EXPECT_EQ(shift_pitch(1000, -1, 1, kHighest), 999);
  // The lowest pitch is 0.01 Hz, so a step down from it stays there instead of reaching zero; the
  // highest pitch holds in the same way on a step up.
  EXPECT_EQ(shift_pitch(1, -1, 1, kHighest), 1);
  EXPECT_EQ(shift_pitch(kHighest, 100, 1, kHighest), kHighest);
}

}  // namespace
