// SPDX-License-Identifier: BSD-2-Clause
// The synthesiser's full-screen form: its fields, its layout and drawing.
#pragma once

#include <string>

#include "fields.h"
#include "sound.h"

// Main fields: [0] waveform, [1] frequency, [2 .. channels + 1] amplitudes.
extern scfield** CHvals;
extern const char** Hvals;
// Card settings fields: sample rate, sample size, mono/stereo, fragments.
extern scfield* setV[6];
extern const char* const Hset[5];
// The card settings being edited, applied by the second 'S'.
extern int Lsamplerate, Lafmt, Lstereo, LNfb;
extern scfield *Ffrag, *Ffragtim, *Ftime, *Finfo, *Finfo2;

// Builds the base tables, starts the screen and creates every field, the
// frequency and amplitude fields editing `sound` in place (its levels sized
// to channels and set to the start amplitudes, its waveform to wf); 0, or
// the error number after its message (the screen closed by then).
int WinGenInit(Sound& sound);
// Draws the whole form for the present screen size, fields included.
void draw_form();
// Draws the info rows and the version row again, over any field that a short
// screen put on them.
void draw_bottom_rows();
// Draws Ffragtim: the fragment's duration (fragtim) in milliseconds.
void put_fragment_time();
void dohdr(int first, chtype banner_attr, chtype art_attr, chtype text_attr, const char* const* rows,
           const char* const* art, const char* credit, const char* version);

// Shows message on the info row `info`; with seconds, waits that long.
int doinfo(const char* message, int seconds, scfield* info);
// Shows a message on the help info row, until the next field's help.
void say(const std::string& message);

extern const char* const Mmain_text;
extern const char* const Mcard_text;
