// SPDX-License-Identifier: BSD-2-Clause
// What toneloom's start-up reads, as one value: the command line first, then
// the configuration files fill what it left. Start-up hands it to the loop;
// nothing edits it after that (the loop keeps what it changes as its own).
#pragma once

#include <string>

#include "sweep.h"

struct Settings {
  unsigned samplerate = 0;  // samples per second asked for; 0 until read
  int afmt = 0;             // sample size in bits (8 or 16), also the OSS format code; 0 = device decides
  int channels = 0;         // number of harmonics (the `channels` key and -c keep their old name)
  int Nfragbufs = 0;        // fragments in the device's buffer asked for
  int Bufspersec = 0;       // fragments per second wanted
  int freq = 440;           // fundamental in Hz at start
  int fraction = 0;         // and hundredths above it (--pitch, the "pitch" key, a preset), 0..99
  int a4 = 44000;           // reference A4 in hundredths of a hertz (the "a4" key)
  char wf[32] = "sine";     // waveform name at start, cut to its old width
  std::string dac;          // DSP device path (the OSS output's device)
  int vikeys = 0;           // vi-style cursor keys when non-zero
  int level = 0;            // output level in tenths of a dB, -960..0 (the "level" key)
  int channel_mode = 0;     // the "channelmode" key: a ChannelMode, 0 mono
  int beat = 400;           // the "beat" key: the beat mode's offset in hundredths of a hertz
  const char* configfile = ".sonikit.conf";  // local configuration file name
  Sweep sweep;              // --sweep, --steps or their keys: played from the start; empty for none
  const char* sweep_from = "";  // which of them gave it, for messages
};
