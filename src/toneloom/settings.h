// SPDX-License-Identifier: BSD-2-Clause
// Run-time settings of toneloom, shared by start-up, screen and mixer. For
// the numeric ones 0 means "not set yet" until start-up has filled them.
#pragma once

extern unsigned int samplerate;  // samples per second
extern int afmt;                 // sample size in bits (8 or 16), also the OSS format code; 0 = device decides
extern int stereo;               // 0 mono, 1 stereo
extern int channels;             // number of harmonics
extern int Nfragbufs;            // fragments in the device's buffer: asked for, then as granted
extern int Bufspersec;           // fragments per second wanted
extern int fragsize;             // bytes per fragment as granted
extern int fragsamplesize;       // samples per fragment
extern int fragtim;              // one fragment in microseconds
extern int freq;                 // fundamental in Hz at start; the loop's Sound holds the one played
extern char wf[32];              // waveform name
extern char dac[130];            // DSP device path (the OSS output's device)
extern int DAC;                  // open DSP descriptor
extern int vikeys;               // vi-style cursor keys when non-zero
extern int dflg;                 // debug flag: set by -d, read by nothing
extern const char* configfile;   // local configuration file name

struct Device;
// What the device granted, into samplerate, afmt, stereo, fragsize,
// fragsamplesize, fragtim, Nfragbufs and DAC: at start-up and after card
// settings.
void apply_grant(const Device& granted);
