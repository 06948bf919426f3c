// SPDX-License-Identifier: BSD-2-Clause
// Phases in the presets file: written only when there are any, read back
// exactly, refused clearly when wrong, and never misread by an older reader.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "presets.h"

namespace {

const Preset kTriangle{"tri", 0, 220, {10000, 0, 1111, 0, 400, 0, 204}, 0, {0, 0, 180, 0, 0, 0, 180}};
const std::string kTriangleLine = "tri sine 220 1.0000 0.0000 0.1111@180 0.0000 0.0400 0.0000 0.0204@180\n";

TEST(PresetPhases, AreWrittenAfterTheirAmplitudeAndReadBack) {
  EXPECT_EQ(format_preset(kTriangle), kTriangleLine);
  const Preset cases[] = {
      kTriangle,
      {"silent", 0, 440, {0, 0}, 0, {0, 359}},      // a phase on a silent harmonic is kept
      {"frac", 4, 466, {10000, 5000}, 16, {1, 0}},  // with a fractional pitch
      {std::string(32, '~'), 2, 999999, std::vector<int>(700, 99999), 99, std::vector<int>(700, 359)},
  };
  for (const Preset& preset : cases) {
    SCOPED_TRACE(preset.name);
    const std::string line = format_preset(preset);
    const PresetFile file = parse_presets(line);
    ASSERT_EQ(file.presets().size(), 1u) << file.entries[0].problem;
    EXPECT_EQ(*file.presets()[0], preset);
    EXPECT_LT(line.size(), preset_line_max(preset.levels.size()) + 1);
  }
}

TEST(PresetPhases, AllZeroIsWrittenAsBeforeAndOldLinesReadAsZero) {
  const Preset without{"organ", 2, 220, {10000, 0, 3333}};
  Preset zeros = without;
  zeros.phases = kept_phases({0, 0, 0});
  EXPECT_TRUE(zeros.phases.empty());
  EXPECT_EQ(format_preset(zeros), "organ square 220 1.0000 0.0000 0.3333\n");
  const PresetFile old = parse_presets("organ square 220 1.0000 0.0000 0.3333\n");
  ASSERT_EQ(old.presets().size(), 1u);
  EXPECT_TRUE(old.presets()[0]->phases.empty());
  // An explicit @0 reads as no phase at all.
  EXPECT_EQ(*parse_presets("organ square 220 1.0000@0 0.0000 0.3333@0\n").presets()[0], without);
  EXPECT_EQ(kept_phases({0, 5}), (std::vector<int>{0, 5}));
}

// A reader from before phases takes an amplitude only as digits with up to
// four decimals: every phased line has a word it refuses, so it keeps the
// line as one it does not understand.
TEST(PresetPhases, AnOlderReaderRefusesEveryPhasedLine) {
  const std::regex old_amplitude("[0-9]+(\\.[0-9]{1,4})?");
  for (const Preset& preset : {kTriangle, Preset{"one", 0, 100, {10000}, 0, {1}}}) {
    const std::string line = format_preset(preset);
    std::vector<std::string> words;
    for (size_t at = 0, end; at < line.size(); at = end + 1) {
      end = line.find_first_of(" \n", at);
      words.push_back(line.substr(at, end - at));
    }
    bool refused = false;
    for (size_t w = 3; w < words.size(); ++w) refused = refused || !std::regex_match(words[w], old_amplitude);
    EXPECT_TRUE(refused) << line;
  }
}

TEST(PresetPhases, BadPhasesAreRefusedAndTheLineKeptByteForByte) {
  const struct {
    std::string word, problem;
  } cases[] = {
      {"1.0000@360", "phase '360' is out of range 0..359 degrees"},
      {"1.0000@99999999999", "phase '99999999999' is out of range 0..359 degrees"},
      {"1.0000@", "phase '' is not a whole number of degrees"},
      {"1.0000@-5", "phase '-5' is not a whole number of degrees"},
      {"1.0000@1.5", "phase '1.5' is not a whole number of degrees"},
      {"1.0000@90@90", "phase '90@90' is not a whole number of degrees"},
      {"@90", "amplitude '' is not a decimal number"},
      {"x@90", "amplitude 'x' is not a decimal number"},
  };
  for (const auto& c : cases) {
    const std::string text = "bad sine 440 " + c.word + " 0.5000\n";
    const PresetFile file = parse_presets(text);
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].problem, c.problem) << c.word;
    EXPECT_EQ(file.entries[0].text, text);
    EXPECT_TRUE(file.presets().empty());
    // A rewrite keeps it.
    EXPECT_EQ(with_preset(file, kTriangle), text + kTriangleLine);
  }
}

}  // namespace
