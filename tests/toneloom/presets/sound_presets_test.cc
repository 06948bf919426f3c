// SPDX-License-Identifier: BSD-2-Clause
// Presets behind the keys: the starting preset, 'P' stepping through the
// file, 'Z' going back to the start, 'W' saving, and what the info row says.
#include "sound_presets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "fields.h"
#include "wavegen.h"

namespace {

// Runs the preset keys against a real file in a temporary home folder. start() goes through the
// calls in start-up order: it writes the file, chooses the starting preset, sets up the sound and
// collects the message. Tests then change sound_ as a user would and call recall, save or go back
// on it. The current place in the presets and the start to return to are kept behind those calls,
// not in the fixture.
class SoundPresets : public ::testing::Test {
 protected:
  SoundPresets() {
    const char* home = getenv("HOME");
    old_home_ = home ? home : "";
    // Must be set before choose_presets is called, since the tests give paths that begin with ~.
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~SoundPresets() override { setenv("HOME", old_home_.c_str(), 1); }

  // Start-up with this file and preset name for a form of 4 harmonics, then
  // the screen's set-up, whose waveform field picks the start's waveform.
  std::string start(const std::string& text, const char* name, int count = 4) {
    write_file(dir_.file(".sonikit.presets"), text);
    starting_ = choose_presets("~/.sonikit.presets", name, 4);
    wf_ = starting_ ? getWavNames()[starting_->wave] : "sine";
    freq_ = starting_ ? starting_->freq : 440;
    // -1 is no valid amplitude, so one that start_amplitudes failed to fill would show up in the
    // comparisons.
    sound_.levels.assign(static_cast<size_t>(count), -1);
    sound_.wave = wave_of(wf_.c_str());
    sound_.freq = freq_;
    // Comes after the waveform and frequency are set, because it also takes these as the start
    // that go_to_start returns to.
    start_amplitudes(sound_);
    return take_start_message();
  }
  std::string recall() { return recall_next_preset(sound_); }
  // Lets setwaveform pick the position in a bare option field, as the form does, so shortened
  // names such as "sq" work as well.
  static int wave_of(const char* name) {
    scfield field{};
    field.type = FLD_OPT;
    setwaveform(&field, name, getWavNames());
    return field.pos;
  }

  TempDir dir_;
  std::string old_home_;
  std::optional<Preset> starting_;
  std::string wf_;  // the start's waveform and frequency, as start-up takes them
  int freq_ = 0;
  Sound sound_;
  // Another name for the sound's own amplitudes: assigning to it changes sound_. It has to be
  // declared after sound_, which it refers to.
  std::vector<int>& levels_ = sound_.levels;
};

// Against a form of 4 harmonics, organ has one amplitude too few and bell one too many, which
// covers both filling up with zeros and cutting off.
const std::string kTwo = "organ square 220 1 0 0.3333\n# between\nbell sawtooth 880 0.5 0.25 0.125 0.0625 0.03\n";

TEST_F(SoundPresets, StartingPresetSetsTheSoundAndZGoesBackToIt) {
  EXPECT_EQ(start(kTwo, "organ"), "Started on preset organ");
  // The blank and the carriage return after the name are dropped before the lookup.
  EXPECT_EQ(start(kTwo, "bell \r"), "Started on preset bell: the first 4 of its 5 amplitudes");
  EXPECT_EQ(wf_, "sawtooth");
  EXPECT_EQ(freq_, 880);
  EXPECT_EQ(levels_, (std::vector<int>{5000, 2500, 1250, 625}));
  EXPECT_EQ(preset_path(), dir_.file(".sonikit.presets"));

  // The command line gave another waveform and frequency: they stay the start.
  sound_.wave = wave_of("sq");
  sound_.freq = 300;
  // Called again to take square at 300 Hz as the new start, while the amplitudes still come from
  // bell.
  start_amplitudes(sound_);
  sound_.wave = 0;
  sound_.freq = 1;
  levels_ = {1, 2, 3, 4};
  go_to_start(sound_);
  EXPECT_EQ(sound_.wave, 2);
  EXPECT_EQ(sound_.freq, 300);
  EXPECT_EQ(levels_, (std::vector<int>{5000, 2500, 1250, 625}));

  EXPECT_FALSE(choose_presets("", "", 4));
  EXPECT_EQ(preset_path(), dir_.file(".sonikit.presets")) << "the default";
}

TEST_F(SoundPresets, WithoutAStartingPresetZResetsTheAmplitudesOnly) {
  struct Case {
    const char* name;
    std::string file, message;
  } cases[] = {
      {"", kTwo, ""},
      {"nope", kTwo, "No preset nope in ~/.sonikit.presets"},
      {"organ", "organ sinus 1 1\n", "No preset organ in ~/.sonikit.presets; kept line 1 as it is: unknown waveform 'sinus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(start(c.file, c.name), c.message);
    EXPECT_FALSE(starting_);
    EXPECT_EQ(levels_, (std::vector<int>{10000, 0, 0, 0}));
    // With no starting preset, going back must leave these two alone and reset only the
    // amplitudes, to a full fundamental and silence above it.
    sound_.wave = 3;
    sound_.freq = 5;
    levels_ = {1, 2, 3, 4};
    go_to_start(sound_);
    EXPECT_EQ(sound_.wave, 3);
    EXPECT_EQ(sound_.freq, 5);
    EXPECT_EQ(levels_, (std::vector<int>{10000, 0, 0, 0}));
  }
}

TEST_F(SoundPresets, PStepsThroughTheFileAsItIsNow) {
  start(kTwo, "", 4);
  EXPECT_EQ(recall(), "Preset organ (1 of 2)");
  EXPECT_EQ(sound_.wave, 2);
  EXPECT_EQ(sound_.freq, 220);
  // The file gives organ three amplitudes; the fourth is set to 0 so that nothing of the sound
  // before it remains.
  EXPECT_EQ(levels_, (std::vector<int>{10000, 0, 3333, 0}));
  EXPECT_EQ(recall(), "Preset bell (2 of 2): the first 4 of its 5 amplitudes");
  EXPECT_EQ(levels_, (std::vector<int>{5000, 2500, 1250, 625}));
  EXPECT_EQ(recall(), "Preset organ (1 of 2)");

  // Another program added a preset and a hand edit broke a line: said once.
  write_file(dir_.file(".sonikit.presets"), kTwo + "flute triangle 660 1\r\nreed pulse 110 1\n");
  EXPECT_EQ(recall(), "Preset bell (2 of 3): the first 4 of its 5 amplitudes; kept line 4 as it is: ends in CR LF");
  EXPECT_EQ(recall(), "Preset reed (3 of 3)");
  EXPECT_EQ(recall(), "Preset organ (1 of 3)");

  write_file(dir_.file(".sonikit.presets"), "# none\n");
  EXPECT_EQ(recall(), "No presets in ~/.sonikit.presets yet: 'W' saves one");
  write_file(dir_.file(".sonikit.presets"), std::string(PRESET_FILE_MAX + 1, '#'));
  EXPECT_EQ(recall(), "Cannot read ~/.sonikit.presets: larger than 1048576 bytes");
  // These are organ's amplitudes from the last recall that worked; neither the empty nor the
  // oversized file touched them.
  EXPECT_EQ(levels_, (std::vector<int>{10000, 0, 3333, 0})) << "unchanged";
}

TEST_F(SoundPresets, WSavesTheSoundOnTheForm) {
  start("# mine\nbad\n", "", 3);
  sound_.wave = 5;
  sound_.freq = 123;
  levels_ = {10000, 1, 99999};
  bool saved = false;
  EXPECT_EQ(save_sound("blip", sound_, {}, &saved),
            "Saved blip; kept line 2 as it is: too few words for a preset");
  EXPECT_TRUE(saved);
  EXPECT_EQ(save_sound("blip", sound_, {}, &saved), "Saved blip in ~/.sonikit.presets");
  EXPECT_EQ(read_file(dir_.file(".sonikit.presets")), "# mine\nbad\nblip pulse 123 1.0000 0.0001 9.9999\n");
  EXPECT_EQ(save_sound("a b", sound_, {}, &saved), "Not saved: a name is plain text without blanks");
  EXPECT_FALSE(saved);
  EXPECT_EQ(typed_name("  organ    "), "organ");
  // Only the blanks around a typed name go. The one inside stays, so that the name check can
  // refuse it instead of saving under another name.
  EXPECT_EQ(typed_name("a b "), "a b");
}

// A fundamental with hundredths is recalled, saved and gone back to whole:
// 466.16 plays 466.16, not 466; a whole one leaves no hundredths behind.
TEST_F(SoundPresets, HundredthsOfAHertzAreRecalledSavedAndGoneBackTo) {
  start("sharp sine 466.16 1\nflat sine 220 1\n", "sharp", 2);
  EXPECT_EQ(starting_->freq, 466);
  EXPECT_EQ(starting_->fraction, 16);
  // start() sets whole hertz only, so the hundredths are added here and start_amplitudes is called
  // again to make them part of the start.
  sound_.fraction = starting_->fraction;
  start_amplitudes(sound_);
  EXPECT_EQ(recall(), "Preset flat (2 of 2)");
  // pitch() counts hundredths of a hertz. A fraction left over from sharp would give 22016 here.
  EXPECT_EQ(sound_.pitch(), 22000);
  EXPECT_EQ(recall(), "Preset sharp (1 of 2)");
  EXPECT_EQ(sound_.pitch(), 46616);
  // 2750 is 27.50 Hz and is saved with its hundredths, while 44000 further down is a whole 440 and
  // is saved without a point.
  sound_.set_pitch(2750);
  bool saved = false;
  save_sound("low", sound_, {}, &saved);
  EXPECT_TRUE(saved);
  sound_.set_pitch(44000);
  save_sound("whole", sound_, {}, &saved);
  EXPECT_EQ(read_file(dir_.file(".sonikit.presets")),
            "sharp sine 466.16 1\nflat sine 220 1\nlow sine 27.50 1.0000 0.0000\nwhole sine 440 1.0000 0.0000\n");
  go_to_start(sound_);
  EXPECT_EQ(sound_.pitch(), 46616);
}

}  // namespace
