// SPDX-License-Identifier: BSD-2-Clause
#include "util.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct ParseCase {
  const char* line;
  int sep;
  std::vector<std::string> words;  // expected words; an empty line gives one empty word
};

TEST(Parse, SplitsOnBlanksTabsAndTheSeparatorWithQuotes) {
  const ParseCase cases[] = {
      {"a 'b c'd,e", ',', {"a", "b cd", "e"}},
      {"  one\ttwo   three  \n", ',', {"one", "two", "three"}},
      {"x,,y", ',', {"x", "y"}},
      {"x,y", 0x12c, {"x", "y"}},  // only the low 8 bits of sep count
      {"x,y", 0, {"x,y"}},         // a 0 separator never runs past the end
      {"say \"hello world", ' ', {"say", "hello world"}},  // unclosed quote ends with the line
      {"'x\"y z", ' ', {"xy", "z"}},                       // either quote closes
      {"'ab\ncd", ' ', {"ab"}},                           // a line feed ends the quoted stretch and the line
      {"'' x", ' ', {"", "x"}},
      {"a\nb", ' ', {"a"}},
      {"", ' ', {""}},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    char* words[PARSE_MAX_WORDS] = {};
    const int count = parse(line.data(), words, c.sep);
    ASSERT_EQ(count, static_cast<int>(c.words.size())) << c.line;
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::string(words[i]), c.words[i]) << c.line << " word " << i;
  }
}

TEST(Parse, LineWithoutWordsGivesOneEntryAtItsEnd) {
  char line[] = "  \t \nrest";
  char* words[PARSE_MAX_WORDS] = {};
  EXPECT_EQ(parse(line, words, ','), 1);
  EXPECT_EQ(words[0], line + 4);
  EXPECT_EQ(*words[0], '\n');
}

TEST(Parse, StopsSplittingAfterFortyNineWords) {
  std::string line;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) at -O3 on
  // "w" + a temporary string.
  for (int i = 0; i < 60; ++i) {
    line += 'w';
    line += std::to_string(i);
    line += ' ';
  }
  char* words[PARSE_MAX_WORDS] = {};
  EXPECT_EQ(parse(line.data(), words, ','), 49);
  EXPECT_STREQ(words[48], "w48");
  EXPECT_EQ(std::string(words[49]).substr(0, 8), "w49 w50 ");  // stored, not split

  std::string exact;
  for (int i = 0; i < 49; ++i) exact += "w ";
  EXPECT_EQ(parse(exact.data(), words, ','), 49);
}

struct MsCase {
  int ms, rate, samples;
};

TEST(Mstosamples, RoundsToTheNearestSampleWithinThirtyTwoBits) {
  const MsCase cases[] = {
      {1000, 44100, 44100},
      {20000, 44100, 882000},      // taken as 2000 tenths of a second
      {12173, 44100, 536829},      // at the limit
      {12174, 44100, 536697},      // just past it: (1217 * 44100 + 50) / 100
      {5000000, 44100, 220500000}, // whole seconds
      {INT_MAX, 44100, 0},         // no precision left
      {1, 22050, 22},
      {1, 500, 1},
      {1, 499, 0},
      {0, 44100, 0},
      {-1, 44100, -43},
      {INT_MIN, 44100, INT_MIN},   // clamped, not wrapped
      {1000, 0, 0},                // no rate, no samples
      {1000, -44100, 0},
      {1000, 0x40000000, 0},       // fourfold rate leaves 32 bits
      {1000, INT_MAX, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mstosamples(c.ms, c.rate), c.samples) << c.ms << " ms at " << c.rate;
}

}  // namespace
