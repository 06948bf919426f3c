// SPDX-License-Identifier: BSD-2-Clause
// What toneloom is playing. The loop owns the one Sound; the form's fields
// edit it in place, and the mixer, the panel and the presets are handed it.
#pragma once

#include <vector>

struct Sound {
  int wave = 0;              // base waveform: index in the generators' name list
  int freq = 440;            // fundamental in whole Hz (the frequency field edits it)
  int fraction = 0;          // and hundredths of a hertz above it, 0..99
  int a4 = 44000;            // the reference notes are named against, in hundredths (the "a4" key)
  std::vector<int> levels;   // amplitude of harmonic j in levels[j - 1], four decimals (10000 = 1.0000)
  std::vector<int> phases;   // phase of harmonic j in phases[j - 1], whole degrees 0..359; as many as levels
  int output_level = 0;      // tenths of a dB, -960..0 (the "level" key, the level keys)
  bool muted = false;        // silence at the same pace (the mute key)
  int channel_mode = 0;      // a ChannelMode (mix/channels.h): the "channelmode" key, the C key, the card field
  int beat = 400;            // the beat mode's offset, hundredths of a hertz (the "beat" key)
  // The fundamental in hundredths of a hertz.
  int pitch() const { return freq * 100 + fraction; }
  // Sets freq and fraction from hundredths.
  void set_pitch(int hundredths) {
    freq = hundredths / 100;
    fraction = hundredths % 100;
  }
  int harmonics() const { return static_cast<int>(levels.size()); }
};
