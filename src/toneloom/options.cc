// SPDX-License-Identifier: BSD-2-Clause
// toneloom's start-up settings: the command line, then configuration.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "conf.h"
#include "device.h"
#include "errors.h"
#include "generators.h"
#include "level.h"
#include "sound_presets.h"
#include "sweep.h"
#include "tuning.h"
#include "usage.h"
#include "wavegen.h"

namespace {

// A device path is cut to the width start-up has always given the device.
constexpr size_t kDeviceWidth = 129;

[[noreturn]] void fail(int err, const char* msg) { end_startup(err_rpt(err, msg)); }
[[noreturn]] void fail_with_usage(int err, const char* msg) { end_startup(help(err_rpt(err, msg))); }

// No harmonic above half the highest rate can ever sound: at 1 Hz and
// kMaxRate samples a second the highest that can is 499999. More would only
// cost memory, tens of gigabytes for a few hundred million.
constexpr int kMostHarmonics = kMaxRate / 2;
static_assert(kMostHarmonics == 500000, "the message names the limit");
constexpr const char Mtoo_many[] = "Must have at most 500000 harmonics (channels).";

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

// Takes a cluster of one-letter flags. -d is taken and changes nothing.
void read_flags(const char* letters, Settings& settings) {
  for (const char* letter = letters; *letter; ++letter) {
    switch (*letter) {
      case 'h': end_startup(help(-1));
      case '8': settings.afmt = 8; break;
      case 'd': break;
      case 'v': ++vflg; break;
      default: {
        const char message[] = {'-', *letter, '\0'};
        fail_with_usage(EINVAL, message);
      }
    }
  }
}

AnalyseRequest analyse;
RenderRequest render;
const char* pitch_option = nullptr;  // --pitch's value, read once A4 is known
const char* sweep_option = nullptr;  // --sweep's and --steps' values, read once A4 is known
const char* steps_option = nullptr;

// Start-up cannot know the rate the device will grant: a pitch is held to
// half the highest rate here, and to half the granted one once it is open.
constexpr int kHighestPitch = kMaxRate / 2 * 100;

// A refused pitch or A4: why, from its first letter up, and where from.
[[noreturn]] void refuse_pitch(std::string why, const char* where) {
  if (!why.empty() && why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
  fail(EINVAL, (why + " (" + where + ").").c_str());
}

// A pitch in hundredths into whole hertz and hundredths.
void set_pitch(Settings& s, int hundredths) {
  s.freq = hundredths / 100;
  s.fraction = hundredths % 100;
}

[[noreturn]] void fail_long_option(const std::string& message) {
  end_startup(analyse_usage(err_rpt(EINVAL, message.c_str())));
}

// A number of seconds or Hz after a long option: the whole word, finite,
// from 0 to most.
double long_value(const char* option, const char* text, double most, const char* unit) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value < 0) {
    fail_long_option(std::string(option) + " takes a number, 0 or more, not '" + text + "'.");
  }
  if (value > most) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.0f %s", most, unit);
    fail_long_option(std::string(option) + " must be at most " + limit + ", not '" + text + "'.");
  }
  return value;
}

// --render and its companions; the arguments used, or 0.
int read_render_option(int argc, char** argv, int i) {
  const char* option = argv[i];
  const bool force = std::strcmp(option, "--force") == 0;
  const bool raw = std::strcmp(option, "--raw") == 0;
  if (force || raw) {
    render.force = render.force || force;
    render.raw = render.raw || raw;
    render.companions = true;
    return 1;
  }
  const bool path = std::strcmp(option, "--render") == 0;
  const bool seconds = std::strcmp(option, "--seconds") == 0;
  if (!path && !seconds) return 0;
  if (i + 1 >= argc) fail(EINVAL, path ? "--render needs a file name, or - for standard output." : "--seconds needs a number of seconds.");
  const char* value = argv[i + 1];
  if (path) {
    if (value[0] == '\0') fail(EINVAL, "--render needs a file name, or - for standard output.");
    render.path = value;
    return 2;
  }
  char* end = nullptr;
  const double number = std::strtod(value, &end);
  if (end == value || *end != '\0' || !std::isfinite(number) || number <= 0 || number > kRenderSecondsMax) {
    static_assert(kRenderSecondsMax == 86400, "the message names the limit");
    fail(EINVAL, (std::string("--seconds takes a number of seconds above 0 and at most 86400, not '") + value + "'.").c_str());
  }
  render.seconds = number;
  render.companions = true;
  return 2;
}

// The long options, whole words only: anything else beginning with "--"
// stays a flag cluster, refused as before. Returns the arguments used, or 0.
int read_long_option(int argc, char** argv, int i) {
  const char* option = argv[i];
  if (std::strcmp(option, "--help") == 0) end_startup(long_help());
  if (std::strcmp(option, "--version") == 0) end_startup(print_version());
  if (const int used = read_render_option(argc, argv, i)) return used;
  const char* const known[] = {"--analyse", "--name", "--from", "--length", "--fundamental", "--pitch", "--sweep",
                               "--steps"};
  bool ours = false;
  for (const char* word : known) ours = ours || std::strcmp(option, word) == 0;
  if (!ours) return 0;
  if (i + 1 >= argc && std::strcmp(option, "--pitch") == 0) fail(EINVAL, "--pitch needs a pitch (466.16, A#4).");
  if (i + 1 >= argc && std::strcmp(option, "--sweep") == 0)
    fail(EINVAL, "--sweep needs FROM,TO,SECONDS[,lin|log][,once|repeat|updown].");
  if (i + 1 >= argc && std::strcmp(option, "--steps") == 0) fail(EINVAL, "--steps needs a file of steps.");
  if (i + 1 >= argc)
    fail_long_option(std::string(option) +
                     (std::strcmp(option, "--analyse") == 0 ? " needs a sound file." : " needs a value."));
  const char* value = argv[i + 1];
  if (std::strcmp(option, "--analyse") == 0) {
    analyse.file = value;
    return 2;
  }
  if (std::strcmp(option, "--pitch") == 0) {
    pitch_option = value;
    return 2;
  }
  if (std::strcmp(option, "--sweep") == 0 || std::strcmp(option, "--steps") == 0) {
    (std::strcmp(option, "--sweep") == 0 ? sweep_option : steps_option) = value;
    return 2;
  }
  analyse.companions = true;
  if (std::strcmp(option, "--name") == 0) analyse.name = value;
  if (std::strcmp(option, "--from") == 0) analyse.from = long_value(option, value, kAnalyseSecondsMax, "s");
  if (std::strcmp(option, "--length") == 0) analyse.length = long_value(option, value, kAnalyseSecondsMax, "s");
  if (std::strcmp(option, "--fundamental") == 0)
    analyse.fundamental = long_value(option, value, kAnalyseHzMax, "Hz");
  return 2;
}

// The `output` setting: auto or the name of an output built in.
void check_output(const char* name, const OutputTable& outputs) {
  if (std::strcmp(name, "auto") == 0 || outputs.find(name)) return;
  for (const OutputNotBuilt* missing = outputs_not_built; missing->name; ++missing) {
    if (std::strcmp(name, missing->name) != 0) continue;
    const std::string message = std::string("This toneloom was built without ") + missing->word + " (output " + name + ").";
    fail(ENOTSUP, message.c_str());
  }
  // "Output must be auto, oss or alsa (output)."
  std::string message = "Output must be auto";
  for (int i = 0; i < outputs.count; ++i)
    message += std::string(i + 1 < outputs.count ? ", " : " or ") + outputs.outputs[i]->name;
  fail(EINVAL, (message + " (output).").c_str());
}

// The options of argv into settings; the index of the first positional
// argument.
int read_words(int argc, char** argv, Settings& settings) {
  int i = 1;
  while (i < argc && argv[i][0] == '-') {
    const char* word = argv[i] + 1;
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (*word == '\0') {
      ++i;
      continue;
    }
    if (const int used = *word == '-' ? read_long_option(argc, argv, i) : 0) {
      i += used;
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
      if (rate) settings.samplerate = to_unsigned(value);
      if (count) settings.Nfragbufs = to_int(value);
      if (per_second) settings.Bufspersec = to_int(value);
      i += 2;
    } else if (std::strcmp(word, "16") == 0) {
      settings.afmt = 16;
      ++i;
    } else if (abbreviates(word, "bits")) {
      const int bits = value ? to_int(value) : 0;
      if (bits != 8 && bits != 16) fail(EINVAL, "must be '-b 8' or '-b 16'.");
      settings.afmt = bits;
      i += 2;
    } else if (abbreviates(word, "Config")) {
      if (!value) return argc;
      if (value[0] == '-') {
        ++i;  // ignored; the next word is an option
        continue;
      }
      settings.configfile = value;
      i += 2;
    } else if (abbreviates(word, "channels")) {
      const int harmonics = value ? to_int(value) : 0;
      if (harmonics < 2) fail(EINVAL, "Must have 2 or more harmonics (channels).");
      if (harmonics > kMostHarmonics) fail(EINVAL, Mtoo_many);
      settings.channels = harmonics;
      i += 2;
    } else {
      read_flags(word, settings);
      ++i;
    }
  }
  return i;
}

// Each output's device keys: the ones that fill a setting are read with the
// settings, the others after the output is chosen.
void read_output_devices(Settings& settings, bool filling_settings, std::vector<std::string>& devices) {
  const OutputTable& outputs = built_in_outputs();
  devices.resize(static_cast<size_t>(outputs.count));
  for (int i = 0; i < outputs.count; ++i) {
    const OutputOps& out = *outputs.outputs[i];
    if ((out.device_setting != nullptr) != filling_settings) continue;
    // The OSS device key is of the original set; the others are added.
    std::string value = out.device_setting ? get_conf_value(sys, out.device_key, out.device_default)
                                           : get_added_conf_value(sys, out.device_key, out.device_default);
    if (out.device_setting) {
      value.resize(std::min(value.size(), kDeviceWidth));
      settings.*out.device_setting = value;
    }
    devices[static_cast<size_t>(i)] = value;
  }
}

// A configuration word without the blanks around it.
std::string trimmed(const char* text) {
  std::string word = text;
  const size_t first = word.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return word.substr(first, word.find_last_not_of(" \t\r") - first + 1);
}

// The sweep or steps to play from the start: the command line's, else the
// configuration's; never both.
void read_sweep(Settings& s) {
  if (sweep_option && steps_option) fail(EINVAL, "--sweep and --steps go one at a time.");
  std::string sweep_key, steps_key;
  if (!sweep_option && !steps_option) {
    // Each value lives until the next look-up.
    sweep_key = get_added_conf_value(sys, "sweep", "");
    steps_key = get_added_conf_value(sys, "steps", "");
    const auto blank = [](const std::string& text) { return text.find_first_not_of(" \t\r") == std::string::npos; };
    if (blank(sweep_key)) sweep_key.clear();
    if (blank(steps_key)) steps_key.clear();
    if (!sweep_key.empty() && !steps_key.empty()) fail(EINVAL, "The keys sweep and steps go one at a time.");
  }
  if (sweep_option || !sweep_key.empty()) {
    s.sweep_from = sweep_option ? "--sweep" : "sweep";
    const std::string text = sweep_option ? sweep_option : sweep_key;
    if (const std::string why = parse_sweep(text, s.a4, kHighestPitch, s.sweep); !why.empty())
      refuse_pitch(why, s.sweep_from);
  } else if (steps_option || !steps_key.empty()) {
    s.sweep_from = steps_option ? "--steps" : "steps";
    std::string path = steps_option ? steps_option : steps_key;
    path.erase(path.find_last_not_of(" \t\r") + 1);
    if (const std::string why = read_steps(path, s.a4, kHighestPitch, s.sweep); !why.empty())
      refuse_pitch(why, s.sweep_from);
  }
}

void read_files(Settings& s) {
  if (init_conf_files(s.configfile, ".sonikit.conf", "/etc/sonikit.conf", vflg) < 0) {
    const int err = errno;
    static_assert(CONF_FILE_LIMIT == 1 << 20, "the message names the limit");
    const std::string message = std::string("Reading configuration file ") + conf_file_refused() + " (1 MiB at most).";
    fail(err, message.c_str());
  }
  if (!vflg) vflg = to_int(get_conf_value(sys, "verbose", "0"));
  if (!s.samplerate) s.samplerate = to_unsigned(get_conf_value(sys, "samplerate", "22050"));
  if (!s.channels) s.channels = to_int(get_conf_value(sys, "channels", "13"));
  if (!s.Nfragbufs) s.Nfragbufs = to_int(get_conf_value(sys, "fragments", "3"));
  if (!s.Bufspersec) s.Bufspersec = to_int(get_conf_value(sys, "buffspersec", "15"));
  if (!s.afmt) s.afmt = to_int(get_conf_value(sys, "samplesize", "0"));
  std::vector<std::string> devices;
  read_output_devices(s, true, devices);
  s.vikeys = to_int(get_conf_value(sys, "vi_keys", "0"));
  // Checked at once: the value lives until the next look-up.
  const bool level_read = parse_level(get_added_conf_value(sys, "level", "0.0"), &s.level);
  if (const std::string why = parse_a4(get_added_conf_value(sys, "a4", "440.00"), s.a4); !why.empty())
    refuse_pitch(why, "a4");
  const std::string mode_word = trimmed(get_added_conf_value(sys, "channelmode", "mono"));
  const bool beat_read = parse_beat(get_added_conf_value(sys, "beat", "4"), &s.beat);
  int pitch_key = 0;
  const char* pitch_text = get_added_conf_value(sys, "pitch", "");
  const bool pitch_given = pitch_text[std::strspn(pitch_text, " \t\r")] != '\0';
  if (pitch_given)
    if (const std::string why = parse_pitch(pitch_text, s.a4, kHighestPitch, pitch_key); !why.empty())
      refuse_pitch(why, "pitch");
  const OutputTable& outputs = built_in_outputs();
  OutputChoice choice{&outputs, get_added_conf_value(sys, "output", "auto"), {}};
  read_output_devices(s, false, devices);
  choice.devices = std::move(devices);
  // Each value lives until the next look-up.
  const std::string presets = get_added_conf_value(sys, "presetfile", PRESETS_DEFAULT);
  const std::string preset = get_added_conf_value(sys, "preset", "");

  // The command line cannot give these; a configuration file can.
  if (s.channels < 2) fail(EINVAL, "Must have 2 or more harmonics (channels).");
  if (s.channels > kMostHarmonics) fail(EINVAL, Mtoo_many);
  if (s.Bufspersec == 0) fail(EINVAL, "Buffers per second must not be 0 (buffspersec).");
  if (s.afmt != 0 && s.afmt != 8 && s.afmt != 16) fail(EINVAL, "Sample size must be 0, 8 or 16 (samplesize).");
  if (!level_read) fail(EINVAL, "Level must be from -96.0 to 0.0 dB in steps of 0.1 (level).");
  s.channel_mode = channel_mode_named(mode_word.c_str());
  if (s.channel_mode < 0)
    fail(EINVAL, ("Channel mode must be mono, both, left, right, alternate, antiphase or beat, not '" + mode_word +
                  "' (channelmode).").c_str());
  static_assert(kBeatLowest == 1 && kBeatHighest == 4000, "the message names the range");
  if (!beat_read) fail(EINVAL, "Beat must be from 0.01 to 40.00 Hz in steps of 0.01 (beat).");
  check_output(choice.name.c_str(), outputs);
  choose_outputs(std::move(choice));
  if (const std::optional<Preset> start = choose_presets(presets.c_str(), preset.c_str(), s.channels)) {
    std::snprintf(s.wf, sizeof s.wf, "%s", getWavNames()[start->wave]);
    s.freq = start->freq;
    s.fraction = start->fraction;
  }
  if (pitch_given) set_pitch(s, pitch_key);
  read_sweep(s);
}

// A positional frequency written as a decimal number or a note name: said
// once, since it is read as a whole number as it always was.
void tell_about_pitch(const char* text, int a4, int read_as) {
  int hundredths = 0;
  const bool digits = std::strspn(text, "0123456789") == std::strlen(text);
  if (digits || !parse_pitch(text, a4, kHighestPitch, hundredths).empty()) return;
  std::fprintf(stderr, "[%s] The frequency %s plays as %d Hz: --pitch %s plays it exactly.\n", sys, text, read_as,
               text);
}

}  // namespace

const AnalyseRequest& analyse_request() { return analyse; }
const RenderRequest& render_request() { return render; }
bool play_pitch_given() { return pitch_option || sweep_option || steps_option; }

Settings read_options(int argc, char** argv, int* first_positional) {
  const char* started_as = argc > 0 && argv[0] ? argv[0] : "toneloom";
  const char* slash = std::strrchr(started_as, '/');
  sys = slash ? slash + 1 : started_as;
  vflg = 0;
  analyse = {};
  render = {};
  pitch_option = nullptr;
  sweep_option = nullptr;
  steps_option = nullptr;
  Settings settings;
  *first_positional = argc > 0 ? read_words(argc, argv, settings) : 0;
  return settings;
}

Settings read_configuration(Settings settings) {
  read_files(settings);
  return settings;
}

Settings read_positionals(Settings settings, int count, char** args) {
  if (count > 2) fail_with_usage(EINVAL, "Too many parameters");
  if (count > 0) std::snprintf(settings.wf, sizeof settings.wf, "%s", args[0]);
  if (count > 1) {
    settings.freq = to_int(args[1]);
    settings.fraction = 0;
    if (!pitch_option) tell_about_pitch(args[1], settings.a4, settings.freq);
  }
  if (pitch_option) {
    int hundredths = 0;
    if (const std::string why = parse_pitch(pitch_option, settings.a4, kHighestPitch, hundredths); !why.empty())
      refuse_pitch(why, "--pitch");
    set_pitch(settings, hundredths);
  }
  return settings;
}
