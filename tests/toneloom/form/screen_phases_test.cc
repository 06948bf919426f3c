// SPDX-License-Identifier: BSD-2-Clause
// 'A' on the form: the harmonic rows show phases and back, the phase fields
// take 0..359 and refuse more with a message, in both modes and on a
// terminal too small for the form.
#include <gtest/gtest.h>

#include <string>

#include "screen_session.h"

namespace screen {
namespace {

constexpr int kRows = 30;
constexpr int kHelpRow = kRows - 3;
const std::string kHphase = "Phase in degrees 0..359: Digits, DEL or <- delete, UP/DOWN Inc/Dec";

class PhaseRows : public ::testing::Test {
 protected:
  PhaseRows() : s(Options{.rows = kRows}) { EXPECT_TRUE(s.term().settle()); }
  std::string text_at(int row, int col, int width) { return s.term().row_text(row).substr(col, width); }
  std::string screen_without_clock() {
    std::string text = s.term().screen_text();
    text.replace(8 * (s.term().cols() + 1) + 69, 10, 10, ' ');
    return text;
  }
  std::string help() { return s.term().row_text(kHelpRow); }
  Session s;
};

TEST_F(PhaseRows, ASwitchesTheRowsAndBackToTheSameCells) {
  const std::string before = screen_without_clock();
  s.type("A");
  EXPECT_EQ(text_at(9, 0, 48), "Wave   sine            440 Hz      phase       0");
  EXPECT_EQ(text_at(10, 0, 48), "     2nd Harmonic                  phase       0");
  EXPECT_EQ(text_at(21, 0, 48), "    13th Harmonic                  phase       0");
  EXPECT_EQ(s.term().cursor(), (Pos{9, 25})) << "the cursor stays on the frequency";
  // Outside the harmonic rows' label and field cells nothing moved.
  const std::string after = screen_without_clock();
  const int cols = s.term().cols() + 1;
  for (int row = 0; row < kRows; ++row) {
    const std::string was = before.substr(static_cast<size_t>(row * cols), static_cast<size_t>(cols));
    const std::string now = after.substr(static_cast<size_t>(row * cols), static_cast<size_t>(cols));
    if (row >= 9 && row <= 21) {
      EXPECT_EQ(now.substr(0, 14), was.substr(0, 14)) << row;
      EXPECT_EQ(now.substr(48), was.substr(48)) << row;
    } else {
      EXPECT_EQ(now, was) << row;
    }
  }
  s.type("a");
  EXPECT_EQ(screen_without_clock(), before);
}

TEST_F(PhaseRows, PhaseFieldsTakeDegreesAndRefuseMore) {
  s.type("A");
  s.send(Key::Tab);
  EXPECT_EQ(s.term().cursor(), (Pos{9, 47}));
  EXPECT_EQ(help(), info_row(kHphase).text);
  s.type("90");
  EXPECT_EQ(text_at(9, 45, 3), " 90");
  s.type("5");  // 905
  EXPECT_EQ(text_at(9, 45, 3), " 90");
  EXPECT_EQ(help(), info_row("Phase 905 is out of range 0..359 degrees: kept 90").text);
  s.send(Key::Tab);
  s.type("359");
  s.send(Key::Up);
  EXPECT_EQ(text_at(10, 45, 3), "  0") << "up from 359 comes round to 0";
  s.send(Key::Down);
  EXPECT_EQ(text_at(10, 45, 3), "  0") << "never below 0";
  s.send(Key::Tab);
  s.type("270");
  // Back to the amplitudes: the cursor stays on harmonic 3, the amplitudes
  // are as they were; A again shows the phases kept.
  s.type("A");
  EXPECT_EQ(text_at(9, 42, 6), "1.0000");
  EXPECT_EQ(text_at(11, 42, 6), "0.0000");
  EXPECT_EQ(s.term().cursor(), (Pos{11, 47}));
  s.type("A");
  EXPECT_EQ(text_at(9, 45, 3), " 90");
  EXPECT_EQ(text_at(11, 45, 3), "270");
  // Z: phases back to 0 with the amplitudes.
  s.type("Z");
  EXPECT_EQ(text_at(9, 45, 3), "  0");
  EXPECT_EQ(text_at(11, 45, 3), "  0");
}

TEST_F(PhaseRows, AActsInCardModeAndOnATerminalTooSmall) {
  s.type("S");
  s.type("A");
  EXPECT_EQ(text_at(10, 17, 31), "                  phase       0");
  EXPECT_EQ(s.term().cursor(), (Pos{8, 5})) << "the cursor stays on the card field";
  s.type("S");
  s.term().resize(20, 60);
  ASSERT_TRUE(s.term().settle());
  s.type("A");  // back to amplitudes, unseen
  s.term().resize(kRows, 80);
  ASSERT_TRUE(s.term().settle());
  EXPECT_EQ(text_at(10, 17, 31), "              amplitude  0.0000");
}

}  // namespace
}  // namespace screen
