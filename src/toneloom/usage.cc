// SPDX-License-Identifier: BSD-2-Clause
#include "usage.h"

#include <cerrno>
#include <cstdio>

#include "errors.h"
#include "util.h"
#include "wavegen.h"

namespace {

// Prints the help, version and analysis usage texts. write_usage takes its stream as an argument,
// so help can send the text to standard error beside a refusal while long_help sends the same text
// to standard output. The functions that print to standard output finish through flushed_stdout,
// which turns a failed write into their return value. Those that print to standard error hand the
// caller's status straight back.
void write_usage(std::FILE* to) {
  std::fprintf(to, "%s  Ver. %s   Ncurses based Fourier Waveform Synthesiser", sys, version_text);
  std::fputs("\nUsage: \n 1: toneloom [flags] [waveform [freq]]]\n", to);
  // The built-in defaults, not the current settings.
  std::fprintf(to, "Defaults: SINE wave, %d harmonics, output to %s, %d samples/sec,\n", 13, "/dev/dsp", 22050);
  std::fputs("         16 bit mono samples if possible, else 8 bit.\n", to);
  std::fputs("Valid waveforms are:", to);
  // The list ends at a null pointer; without one the loop would run past its end.
  for (auto name = getWavNames(); *name; ++name) std::fprintf(to, " %s", *name);
  std::fputs("\nflags: -s samples    generate with samplerate of samples/sec\n", to);
  std::fputs(" -8/-16 or -b 8|16   force 8 bit or 16 bit mode.\n", to);
  std::fputs("       -c channels   number of harmonics or channels\n", to);
  std::fputs("       -C file       use file as local configuration file\n", to);
  std::fputs("      -NB n          Numer of Buffers to create is n, def. is 3\n", to);
  std::fputs("     -BPS n          Number of Buffers to play per sec, def. is 15\n", to);
}

// 0, or the error number once reported: a full disk or a closed pipe must
// not pass for a text shown.
int flushed_stdout() {
  // Both tests are needed: fflush can succeed with nothing left to write after an earlier write
  // failed, and only the stream's error flag still tells of that.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  // errno can be 0 when only the error flag is set; EIO then keeps the failure from being reported
  // as error number 0.
  return err_rpt(errno != 0 ? errno : EIO, "Writing standard output.");
}

}  // namespace

int help(int status) {
  write_usage(stderr);
  return status;
}

int long_help() {
  // Goes through the same buffered stream as the options below, so the one flush at the end
  // answers for both parts.
  write_usage(stdout);
  std::fputs("\nLong options:\n"
             "  --pitch PITCH         play at a pitch with decimals or a note name (466.16, A#4)\n"
             "  --sweep FROM,TO,SECONDS[,lin|log][,once|repeat|updown]\n"
             "                        sweep the fundamental (20,20000,10,log; A2,A6,8,log,updown)\n"
             "  --steps FILE          play the pitches of FILE, one PITCH SECONDS a line\n"
             "  --analyse FILE        measure a recorded tone and save it as a sine preset\n"
             "  --name NAME           the preset's name (with --analyse)\n"
             "  --from SECONDS        analyse from this point of the file on (with --analyse)\n"
             "  --length SECONDS      analyse exactly this much (with --analyse)\n"
             "  --fundamental HZ      take this fundamental (with --analyse)\n"
             "  --render FILE         write the sound to FILE (- for standard output) and exit\n"
             "  --seconds SECONDS     how much to render (with --render)\n"
             "  --force               replace an existing file (with --render)\n"
             "  --raw                 samples only, no header (with --render)\n"
             "  --help                print this text and exit\n"
             "  --version             print the version and exit\n",
             stdout);
  return flushed_stdout();
}

int print_version() {
  std::printf("%s %s\n", sys, version_text);
  // printf may only have filled the buffer, so its success is not known before this flush.
  return flushed_stdout();
}


int analyse_usage(int status) {
  std::fputs("Usage: toneloom [-c harmonics] [-s samples] [-C file] --analyse FILE [--name NAME]\n"
             "         [--from SECONDS] [--length SECONDS] [--fundamental HZ]\n",
             stderr);
  // The outcome of the write above is not looked at; the refusal's own status matters more to the
  // caller.
  return status;
}
