// SPDX-License-Identifier: BSD-2-Clause
// What toneloom is playing. The loop owns the one Sound; the form's fields
// edit it in place, and the mixer, the panel and the presets are handed it.
#pragma once

#include <vector>

struct Sound {
  int wave = 0;              // base waveform: index in the generators' name list
  int freq = 440;            // fundamental in Hz
  std::vector<int> levels;   // amplitude of harmonic j in levels[j - 1], four decimals (10000 = 1.0000)
  int output_level = 0;      // tenths of a dB, -960..0 (the "level" key, the level keys)
  bool muted = false;        // silence at the same pace (the mute key)
  int harmonics() const { return static_cast<int>(levels.size()); }
};
