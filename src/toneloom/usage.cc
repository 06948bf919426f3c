// SPDX-License-Identifier: BSD-2-Clause
#include "usage.h"

#include <cstdio>

#include "errors.h"
#include "util.h"
#include "wavegen.h"

int help(int status) {
  std::fprintf(stderr, "%s  Ver. %s   Ncurses based Fourier Waveform Synthesiser", sys, version_text);
  std::fputs("\nUsage: \n 1: toneloom [flags] [waveform [freq]]]\n", stderr);
  // The built-in defaults, not the current settings.
  std::fprintf(stderr, "Defaults: SINE wave, %d harmonics, output to %s, %d samples/sec,\n", 13, "/dev/dsp", 22050);
  std::fputs("         16 bit mono samples if possible, else 8 bit.\n", stderr);
  std::fputs("Valid waveforms are:", stderr);
  for (auto name = getWavNames(); *name; ++name) std::fprintf(stderr, " %s", *name);
  std::fputs("\nflags: -s samples    generate with samplerate of samples/sec\n", stderr);
  std::fputs(" -8/-16 or -b 8|16   force 8 bit or 16 bit mode.\n", stderr);
  std::fputs("       -c channels   number of harmonics or channels\n", stderr);
  std::fputs("       -C file       use file as local configuration file\n", stderr);
  std::fputs("      -NB n          Numer of Buffers to create is n, def. is 3\n", stderr);
  std::fputs("     -BPS n          Number of Buffers to play per sec, def. is 15\n", stderr);
  return status;
}

int analyse_usage(int status) {
  std::fputs("Usage: toneloom [-c harmonics] [-s samples] [-C file] --analyse FILE [--name NAME]\n"
             "         [--from SECONDS] [--length SECONDS] [--fundamental HZ]\n",
             stderr);
  return status;
}
