// SPDX-License-Identifier: BSD-2-Clause
#include "settings.h"

#include "device.h"

unsigned int samplerate;
int afmt;
int stereo;
int channels;
int Nfragbufs;
int Bufspersec;
int fragsize;
int fragsamplesize;
int fragtim;
int freq = 440;
char wf[32] = "sine";
char dac[130];
int DAC = -1;
int vikeys;
int dflg;
const char* configfile = ".sonikit.conf";

// Replaces what was asked for with what the device granted, so code reading these globals
// afterwards works with the real rate, format and fragment layout; DAC starts at -1 until a handle
// is stored.
void apply_grant(const Device& granted) {
  samplerate = static_cast<unsigned>(granted.rate);
  afmt = granted.format;
  stereo = granted.stereo;
  fragsize = granted.fragment_bytes;
  fragsamplesize = granted.fragment_frames;
  fragtim = granted.fragment_us;
  Nfragbufs = granted.fragments;
  DAC = granted.handle;
}
