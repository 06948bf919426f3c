// SPDX-License-Identifier: BSD-2-Clause
// Reading sweeps and steps files: what each form gives, and the reasons
// for what is refused (with the steps file's line).
#include "sweep.h"

#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace {

// Pitches here are whole hundredths of a hertz, so comparisons are exact. This is the upper bound
// handed to each call that takes one.
constexpr int kHighest = 2400000;  // 24000.00 Hz, half of 48000/s

// Each case pairs an argument with the legs it must give. Note names resolve against the 44000
// reference, so A2 is 11000 and A6 is 176000. Without option words a leg is linear and the sweep
// plays once; updown adds a mirrored second leg and also sets repeat. Blanks around a field are
// ignored.
TEST(Sweep, TheFormsOfAnArgument) {
  struct Case {
    const char* text;
    std::vector<SweepLeg> legs;
    bool repeat;
  } cases[] = {
      {"100,1000,5", {{10000, 100000, 5, false}}, false},
      {"20,20000,10,log", {{2000, 2000000, 10, true}}, false},
      {"20, 20000 ,10,log,repeat", {{2000, 2000000, 10, true}}, true},
      {"A2,A6,8,log,updown", {{11000, 176000, 8, true}, {176000, 11000, 8, true}}, true},
      {"1000,100,0.5,once,lin", {{100000, 10000, 0.5, false}}, false},
      {"466.16,27.5,1e-3", {{46616, 2750, 0.001, false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sweep sweep;
    ASSERT_EQ(parse_sweep(c.text, 44000, kHighest, sweep), "");
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // expected count.
    ASSERT_EQ(sweep.legs.size(), c.legs.size());
    for (size_t i = 0; i < c.legs.size(); ++i) {
      EXPECT_EQ(sweep.legs[i].from, c.legs[i].from);
      EXPECT_EQ(sweep.legs[i].to, c.legs[i].to);
      EXPECT_DOUBLE_EQ(sweep.legs[i].seconds, c.legs[i].seconds);
      EXPECT_EQ(sweep.legs[i].log, c.legs[i].log);
    }
    EXPECT_EQ(sweep.repeat, c.repeat);
    // The steps flag tells a sweep given as an argument from one read from a steps file, where it
    // is true.
    EXPECT_FALSE(sweep.steps);
  }
}

// Five fields are the most a valid argument has, so a sixth is refused by the general form message
// whatever the word is. A repeated option gets the same message as an unknown one.
TEST(Sweep, RefusedArgumentsSayWhyAndLeaveTheSweepAlone) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"100,1000,0", "duration '0' must be above 0 seconds"},
      {"100,1000,-2", "duration '-2' must be above 0 seconds"},
      {"100,1000,x", "duration 'x' is not a number of seconds"},
      {"100,1000,nan", "duration 'nan' is not a number of seconds"},
      {"100,1000,86401", "duration '86401' must be at most 86400 seconds"},
      {"100,30000,5", "above"},  // beyond the highest allowed
      {"H4,A5,5", "unknown note name 'H4'"},
      {"100,1000", "a sweep is FROM,TO,SECONDS"},
      {"100,1000,5,log,once,x", "a sweep is FROM,TO,SECONDS"},
      {"100,1000,5,cubic", "'cubic' is not lin, log, once, repeat or updown"},
      {"100,1000,5,log,log", "'log' is not lin, log, once, repeat or updown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Sweep sweep;
    // A recognisable leg stands in the sweep beforehand, so that a parser that clears or appends
    // before it has checked everything is caught.
    sweep.legs.push_back({1, 2, 3, false});
    const std::string why = parse_sweep(c.text, 44000, kHighest, sweep);
    // A substring is enough here, which lets the case beyond the highest pitch check just one word
    // of its message.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    ASSERT_EQ(sweep.legs.size(), 1u);
    EXPECT_EQ(sweep.legs[0].to, 2);
  }
}

// Blank lines, comments, leading blanks and a carriage return before the newline must not disturb
// the steps. A step holds one pitch, so from equals to: E5 lies seven semitones over A4, 440 x
// 2^(7/12) = 659.26 Hz, stored as 65926.
TEST(Sweep, AStepsFileWithCommentsAndRepeat) {
  TempDir dir;
  const std::string path = dir.file("steps");
  write_file(path, "# a tuning reference\n\nA4 2\n  E5 1.5   # a fifth up\r\n440.5 0.25\nrepeat\n");
  Sweep sweep;
  ASSERT_EQ(read_steps(path, 44000, kHighest, sweep), "");
  ASSERT_EQ(sweep.legs.size(), 3u);
  EXPECT_TRUE(sweep.steps);
  EXPECT_TRUE(sweep.repeat);
  EXPECT_EQ(sweep.legs[0].from, 44000);
  EXPECT_EQ(sweep.legs[1].from, 65926);
  EXPECT_EQ(sweep.legs[1].to, 65926);
  EXPECT_DOUBLE_EQ(sweep.legs[1].seconds, 1.5);
  EXPECT_EQ(sweep.legs[2].from, 44050);
  EXPECT_EQ(sweep.highest(), 65926);
}

TEST(Sweep, AStepsFileRefusedNamesTheLine) {
  TempDir dir;
  const std::string path = dir.file("steps");
  const struct {
    std::string content;
    std::string why;
  } cases[] = {
      {"A4 1\nH4 1\n", "steps file " + path + " line 2: unknown note name 'H4'"},
      {"A4 1\n\n# x\nA4 0\n", "steps file " + path + " line 4: duration '0' must be above 0 seconds"},
      {"A4\n", "steps file " + path + " line 1: a step is a pitch and a duration in seconds"},
      {"A4 1 2\n", "steps file " + path + " line 1: a step is a pitch and a duration in seconds"},
      {"# nothing\nrepeat\n", "steps file " + path + " has no steps"},
      {std::string(kStepsFileLimit + 1, '\n'), "steps file " + path + " is over 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    write_file(path, c.content);
    Sweep sweep;
    // Just the beginning is compared, as long as the expected text, so a message may go on after
    // it.
    EXPECT_EQ(read_steps(path, 44000, kHighest, sweep).substr(0, c.why.size()), c.why);
    // A valid first step must not remain when a later line is refused.
    EXPECT_TRUE(sweep.empty());
  }
  Sweep sweep;
  EXPECT_EQ(read_steps(dir.file("none"), 44000, kHighest, sweep),
            "cannot read steps file " + dir.file("none") + ": No such file or directory");
}

TEST(Sweep, TheDefaultIsTwoOctavesUpLogarithmicOverTenSeconds) {
  const Sweep sweep = default_sweep(44000, kHighest);
  ASSERT_EQ(sweep.legs.size(), 1u);
  EXPECT_EQ(sweep.legs[0].from, 44000);
  EXPECT_EQ(sweep.legs[0].to, 176000);
  EXPECT_TRUE(sweep.legs[0].log);
  EXPECT_EQ(sweep.legs[0].seconds, 10);
  EXPECT_FALSE(sweep.repeat);
  // Two octaves above 10000 Hz would be 40000 Hz, so the upper end is cut to the limit.
  EXPECT_EQ(default_sweep(1000000, kHighest).legs[0].to, kHighest);  // kept below half the rate
}

}  // namespace
