// SPDX-License-Identifier: BSD-2-Clause
// The synthesiser's full-screen form: its fields, its layout and drawing.
#pragma once

#include <string>

#include "device.h"
#include "fields.h"
#include "settings.h"
#include "sound.h"

// Main fields: [0] waveform, [1] frequency, [2 .. harmonics + 1] amplitudes
// (or phases, after 'A').
extern scfield** CHvals;
extern const char** Hvals;
// Card settings fields: sample rate, sample size, mono/stereo, fragments.
extern scfield* setV[6];
extern const char* const Hset[5];
extern scfield *Ffrag, *Ffragtim, *Ftime, *Finfo, *Finfo2;

// The card settings being edited, applied by the second 'S': the loop's own.
struct CardValues {
  int samplerate = 0;
  int afmt = 0;
  int stereo = 0;
  int fragments = 0;
};

// Builds the base tables, starts the screen and creates every field, the
// frequency and amplitude fields editing `sound` in place (its levels sized
// to the settings' harmonics and set to the start amplitudes, its waveform
// to wf), the card fields editing `card` and showing `device`, which must
// stay where they are while the form lives; 0, or the error number after
// its message (the screen closed by then).
int WinGenInit(Sound& sound, const Settings& settings, Device& device, CardValues& card);
// Draws the whole form for the present screen size, fields included, or on
// a terminal too small for it the line that says so.
void draw_form(const Sound& sound, const Device& device);

// A terminal narrower than 80 columns or too short for three harmonic rows
// (fewer when there are fewer harmonics) shows no form: the fields wait,
// unseen and undrawn, until it grows.
bool screen_too_small();

// The rows from row 10 to the row above the help rows show a window onto
// harmonics 2 .. the last. Moves the window as little as needed for the
// main field `keep` (an index into CHvals) to be in it, and gives every
// amplitude field its row: off the screen when outside the window. True
// when the window moved.
bool place_harmonics(int keep);
// place_harmonics(keep), and the harmonic rows drawn again when the window
// moved.
void keep_in_window(int keep);
// Draws the info rows and the version row again, over any field that a short
// screen put on them.
void draw_bottom_rows();
// Draws Ffragtim: the fragment's duration in milliseconds.
void put_fragment_time(const Device& device);
void dohdr(int first, chtype banner_attr, chtype art_attr, chtype text_attr, const char* const* rows,
           const char* const* art, const char* credit, const char* version);

// The output level in the header's free cells right of the program's name
// (row 5, columns 63 to 77): "Level  -18.0 dB", or "MUTE   -18.0 dB".
void draw_level(const Sound& sound);
// The channel mode on row 5, columns 26 to 60, when it is not mono:
// "Channels antiphase", "Channels beat +4.00 Hz", with " (mono only)" when
// the device granted one channel. Back to mono, the header's row again.
void draw_channels(const Sound& sound, const Device& device);

// The pitch on row 9: the frequency's hundredths right of its field (".16",
// only when it has any; the heading's " Hz" otherwise) and the nearest note
// with its offset right of harmonic 1's amplitude ("A#4 +0.0c").
void draw_pitch(const Sound& sound);

// 'A': the harmonic rows show phases in place of amplitudes, or back. The
// fields of CHvals from [2] on are swapped; rows and labels drawn again.
void switch_harmonic_fields(const Sound& sound);
// Whether the harmonic rows show phases.
bool phases_shown();
// Row 9, columns 63 to 79: what a running sweep has got to ("Sweep 4.2 s",
// "Step 3 of 12"), or null for the blanks that are there without one.
void draw_sweep(const char* text);

// Shows message on the info row `info`; with seconds, waits that long.
int doinfo(const char* message, int seconds, scfield* info);
// Shows a message on the help info row, until the next field's help.
void say(const std::string& message);

extern const char* const Mmain_text;
extern const char* const Mcard_text;
