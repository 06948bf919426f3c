// SPDX-License-Identifier: BSD-2-Clause
#include "settings.h"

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
char alsadev[130];
int outputsel = OUTPUT_AUTO;
int DAC = -1;
int vikeys;
int dflg;
const char* configfile = ".sonikit.conf";
