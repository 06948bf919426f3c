// SPDX-License-Identifier: BSD-2-Clause
// Presets on the form: the starting preset, 'W' to save the sound under a
// name typed on the info row, 'P' to step through the saved ones, and the
// start values that 'Z' goes back to.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "presets.h"
#include "sound.h"

constexpr const char* PRESETS_DEFAULT = "~/.sonikit.presets";

// At start-up, from the configuration: the presets file and the name of the
// preset to start on (empty for none), for a form of `harmonics` harmonics.
// Returns the starting preset, whose waveform and frequency start-up takes
// (the command line may still change them); its amplitudes are kept for
// start_amplitudes(). An empty file name means the default.
std::optional<Preset> choose_presets(const char* file, const char* name, int harmonics);
// The presets file in use, ~/ expanded.
const std::string& preset_path();

// Amplitudes and phases at start, into the sound's levels and phases (as
// many as it has levels): the starting preset's, else 1.0000 and zeros, and
// phases 0. Also remembers the sound's
// waveform and frequency, for go_to_start().
void start_amplitudes(Sound& sound);
// 'Z': back to the start amplitudes and phases (0 but for a starting
// preset's); with a starting preset, also to the
// start waveform and frequency. The caller redraws.
void go_to_start(Sound& sound);

// A message for the info row left by start-up (a preset not found, lines of
// the file not understood); empty once taken.
std::string take_start_message();

// 'P': the saved preset after the last one recalled (the first at first),
// read afresh from the file, set into the sound. Returns the message for the
// info row.
std::string recall_next_preset(Sound& sound);

// 'W' after a name was typed: saves the sound under it. wait() runs while
// another process holds the file's lock. Returns the message for the info
// row; *saved tells whether the file now holds the preset.
std::string save_sound(const std::string& name, const Sound& sound, const std::function<void()>& wait, bool* saved);

// The name typed into a text field: its text without the blanks around it.
std::string typed_name(const char* text);
