// SPDX-License-Identifier: BSD-2-Clause
// toneloom's start-up settings: the command line and the configuration files.
#pragma once

#include "settings.h"

// Sets sys from argv[0] and starts from nothing set: the options of argv,
// into a new Settings; *first_positional is the index of the first
// positional argument.
Settings read_options(int argc, char** argv, int* first_positional);

// What --analyse and its companions asked for; file is null without it.
struct AnalyseRequest {
  const char* file = nullptr;
  const char* name = nullptr;
  double from = 0;         // seconds
  double length = 0;       // seconds; 0 for the steadiest stretch
  double fundamental = 0;  // Hz; 0 to find it
  bool companions = false; // one of --name, --from, --length, --fundamental given
};
const AnalyseRequest& analyse_request();
// --pitch, --sweep or --steps given: they are for playing.
bool play_pitch_given();
// The largest values the long options take: a day of sound, and half the
// highest rate a sound file is read at.
constexpr double kAnalyseSecondsMax = 86400;
constexpr double kAnalyseHzMax = 384000;

// What --render and its companions asked for; path is null without it.
struct RenderRequest {
  const char* path = nullptr;
  double seconds = 0;        // 0 when not given
  bool force = false;
  bool raw = false;
  bool companions = false;   // --seconds, --force or --raw given
};
const RenderRequest& render_request();
// The longest render: a day.
constexpr double kRenderSecondsMax = 86400;

// Fills every numeric setting the command line left at 0 from configuration,
// then the ones always read from it, and checks what the files gave. Also
// chooses the outputs and the presets file; a starting preset gives the
// waveform and frequency.
Settings read_configuration(Settings settings);

// Takes the waveform name and the frequency.
Settings read_positionals(Settings settings, int count, char** args);

// Where every refusal above ends, with the exit status after its message and
// usage text. The program exits; a harness that calls these functions
// defines its own, which must not return either.
[[noreturn]] void end_startup(int status);
