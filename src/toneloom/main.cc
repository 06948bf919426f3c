// toneloom's start-up: command line, configuration, the DSP device, the
// checks of what it granted and the verbose report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "conf.h"
#include "dsp.h"
#include "errors.h"
#include "generators.h"
#include "screen.h"
#include "settings.h"
#include "usage.h"

namespace {

[[noreturn]] void fail(int err, const char* msg) { std::exit(err_rpt(err, msg)); }
[[noreturn]] void fail_with_usage(int err, const char* msg) { std::exit(help(err_rpt(err, msg))); }
// Once the device is open, a failure releases it before the process ends,
// as every other way out of toneloom does.
[[noreturn]] void fail_with_device_open(int err, const char* msg) {
  const int status = err_rpt(err, msg);
  close(DAC);
  std::exit(status);
}

// Decimal text read the way strtol reads it, then cut to the setting's width.
long number(const char* text) { return std::strtol(text, nullptr, 10); }
int to_int(const char* text) { return static_cast<int>(number(text)); }
unsigned to_unsigned(const char* text) { return static_cast<unsigned>(number(text)); }

bool starts_with_digit(const char* text) { return text[0] >= '0' && text[0] <= '9'; }

// True when word is a leading part of option (an empty word is never passed).
bool abbreviates(const char* word, const char* option) {
  const size_t length = std::strlen(word);
  return length <= std::strlen(option) && std::strncmp(word, option, length) == 0;
}

// Takes a cluster of one-letter flags.
void read_flags(const char* letters) {
  for (const char* letter = letters; *letter; ++letter) {
    switch (*letter) {
      case 'h': std::exit(help(-1));
      case '8': afmt = 8; break;
      case 'd': dflg = 1; break;
      case 'v': ++vflg; break;
      default: {
        const char message[] = {'-', *letter, '\0'};
        fail_with_usage(EINVAL, message);
      }
    }
  }
}

// Reads the options and returns the index of the first positional argument.
int read_options(int argc, char** argv) {
  int i = 1;
  while (i < argc && argv[i][0] == '-') {
    const char* word = argv[i] + 1;
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (*word == '\0') {
      ++i;
      continue;
    }
    const bool rate = abbreviates(word, "samplerate");
    const bool count = std::strcmp(word, "NB") == 0;
    const bool per_second = std::strcmp(word, "BPS") == 0;
    if (rate || count || per_second) {
      if (!value) return argc;
      if (!starts_with_digit(value)) {
        ++i;  // ignored; the value is read afresh
        continue;
      }
      if (rate) samplerate = to_unsigned(value);
      if (count) Nfragbufs = to_int(value);
      if (per_second) Bufspersec = to_int(value);
      i += 2;
    } else if (std::strcmp(word, "16") == 0) {
      afmt = 16;
      ++i;
    } else if (abbreviates(word, "bits")) {
      const int bits = value ? to_int(value) : 0;
      if (bits != 8 && bits != 16) fail(EINVAL, "must be '-b 8' or '-b 16'.");
      afmt = bits;
      i += 2;
    } else if (abbreviates(word, "Config")) {
      if (!value) return argc;
      if (value[0] == '-') {
        ++i;  // ignored; the next word is an option
        continue;
      }
      configfile = value;
      i += 2;
    } else if (abbreviates(word, "channels")) {
      const int harmonics = value ? to_int(value) : 0;
      if (harmonics < 2) fail(EINVAL, "Must have 2 or more harmonics (channels).");
      channels = harmonics;
      i += 2;
    } else {
      read_flags(word);
      ++i;
    }
  }
  return i;
}

// Fills every numeric setting the command line left at 0, then the ones
// always read from configuration.
void read_configuration() {
  init_conf_files(configfile, ".sonikit.conf", "/etc/sonikit.conf", vflg);
  if (!vflg) vflg = to_int(get_conf_value(sys, "verbose", "0"));
  if (!samplerate) samplerate = to_unsigned(get_conf_value(sys, "samplerate", "22050"));
  if (!channels) channels = to_int(get_conf_value(sys, "channels", "13"));
  if (!Nfragbufs) Nfragbufs = to_int(get_conf_value(sys, "fragments", "3"));
  if (!Bufspersec) Bufspersec = to_int(get_conf_value(sys, "buffspersec", "15"));
  if (!afmt) afmt = to_int(get_conf_value(sys, "samplesize", "0"));
  std::snprintf(dac, sizeof dac, "%s", get_conf_value(sys, "dacfile", "/dev/dsp"));
  vikeys = to_int(get_conf_value(sys, "vi_keys", "0"));

  // The command line cannot give these; a configuration file can.
  if (channels < 2) fail(EINVAL, "Must have 2 or more harmonics (channels).");
  if (Bufspersec == 0) fail(EINVAL, "Buffers per second must not be 0 (buffspersec).");
  if (afmt != 0 && afmt != 8 && afmt != 16) fail(EINVAL, "Sample size must be 0, 8 or 16 (samplesize).");
}

void read_positionals(int count, char** args) {
  if (count > 2) fail_with_usage(EINVAL, "Too many parameters");
  if (count > 0) std::snprintf(wf, sizeof wf, "%s", args[0]);
  if (count > 1) freq = to_int(args[1]);
}

void open_device() {
  int rate = static_cast<int>(samplerate);
  int format = afmt;
  DAC = DACopen(dac, "w", &rate, &format, &stereo);
  if (DAC < 0) fail(errno, "Opening DSP for output.");
  samplerate = static_cast<unsigned>(rate);

  if (afmt != 0 && afmt != format) fail_with_device_open(EINVAL, "Sound card doesn't support format requested.");
  afmt = format;

  fragsize = setfragsize(DAC, Nfragbufs, Bufspersec, static_cast<int>(samplerate), afmt, stereo);
  if (fragsize < 0) fail_with_device_open(errno, "Problem setting appropriate fragment size.");
  fragsamplesize = (afmt == 16 ? fragsize >> 1 : fragsize) >> (stereo ? 1 : 0);
}

void check_frequency() {
  if (static_cast<unsigned>(freq) > samplerate / 2) {
    std::fprintf(stderr, "%d Hz is more than half the sampling rate\n", freq);
    fail_with_device_open(EINVAL, "Frequency setting too great");
  }
}

// The granted output settings; waits for one character before going on.
void print_report() {
  const unsigned frames = static_cast<unsigned>((fragsize >> (stereo ? 1 : 0)) >> (afmt == 16 ? 1 : 0));
  // A driver could grant a rate or fragment of 0; show 0 rather than divide.
  const unsigned millis = samplerate ? frames * 1000u / samplerate : 0;
  const unsigned per_second =
      fragsamplesize > 0 ? (samplerate + static_cast<unsigned>(fragsamplesize / 2)) / static_cast<unsigned>(fragsamplesize)
                         : 0;
  std::printf("Mono %s bit samples being generated.\n", afmt == 16 ? "16" : "8");
  std::printf("Playing at %d samples/sec\n", static_cast<int>(samplerate));
  std::printf("%d Buffer fragments of %d bytes (%d samples). Aprox. %d millisecs.\n", Nfragbufs, fragsize,
              fragsamplesize, static_cast<int>(millis));
  std::printf("Requested %d buffers/sec and have %d buffs/sec\n", Bufspersec, static_cast<int>(per_second));
  std::printf("\n<Press Return to Continue>\n");
  std::fflush(stdout);
  std::getchar();
}

}  // namespace

int main(int argc, char** argv) {
  const char* started_as = argc > 0 && argv[0] ? argv[0] : "toneloom";
  const char* slash = std::strrchr(started_as, '/');
  sys = slash ? slash + 1 : started_as;
  configfile = ".sonikit.conf";
  stereo = 0;
  samplerate = 0;
  afmt = 0;
  Nfragbufs = 0;
  Bufspersec = 0;
  dflg = 0;
  vflg = 0;
  channels = 0;

  const int first_positional = argc > 0 ? read_options(argc, argv) : 0;
  read_configuration();
  read_positionals(argc - first_positional, argv + first_positional);
  open_device();
  check_frequency();
  if (vflg) print_report();

  WinGen(DAC);
  // DAC is the device open now: the one opened above, the one card settings
  // reopened, or -1 when a reopen failed.
  if (DAC >= 0) close(DAC);
  end_by_pending_signal();
  return 0;
}
