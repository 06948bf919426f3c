// The synthesiser's full-screen form: layout, the interactive loop and the
// card settings mode.
#pragma once

#include "fields.h"

// Main fields: [0] waveform, [1] frequency, [2 .. channels + 1] amplitudes.
extern scfield** CHvals;
extern const char** Hvals;
// Amplitude of harmonic j in levels[j - 1], four decimals (10000 = 1.0000).
extern int* levels;
// Card settings fields: sample rate, sample size, mono/stereo, fragments.
extern scfield* setV[6];
extern const char* const Hset[5];
// The card settings being edited, applied by the second 'S'.
extern int Lsamplerate, Lafmt, Lstereo, LNfb;
extern int fragtim;  // one fragment in microseconds
extern scfield *Ffrag, *Ffragtim, *Ftime, *Finfo, *Finfo2;

int WinGenInit();
// Draws the whole form for the present screen size, fields included.
void draw_form();
// Draws the info rows and the version row again, over any field that a short
// screen put on them.
void draw_bottom_rows();
int WinGen(int fd);

void dohdr(int first, chtype banner_attr, chtype art_attr, chtype text_attr, const char* const* rows,
           const char* const* art, const char* credit, const char* version);
void setwaveform(scfield* field, const char* name, const char* const* list);
void dofields(scfield* const* list);
void dofatt(scfield* const* list, chtype attr);
scfield** mergefields(scfield** list, scfield* const* more);
intptr_t scfeql(scfield* target, const scfield* source);

int doinput(int key, scfield** list, const char* const* helps, scfield* info, int cur);
int next_field(scfield* const* list, int cur);
int prev_field(scfield* const* list, int cur);
void dispfield(scfield** list, const char* const* helps, scfield* info, int i);
int doinfo(const char* message, int seconds, scfield* info);
int dotime(scfield* clock);
int delay(int microseconds);

// Ends curses with the cursor on the bottom row, so the shell's prompt
// comes back below the form.
void close_screen();
// close_screen(), then err_rpt(err, message); returns err_rpt's result.
int close_screen_and_report(int err, const char* message);

// From the start of curses on, Ctrl-C, SIGTERM and SIGHUP end the loop the
// way 'q' does, and a crash signal restores the terminal before the process
// dies of it.
void catch_signals();
// After the device is closed: ends the process by the signal that stopped
// the loop, if one did.
void end_by_pending_signal();

extern const char* const Mmain_text;
extern const char* const Mcard_text;
