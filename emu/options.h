// SPDX-License-Identifier: BSD-2-Clause
// The emulated device's configuration: profiles, the OSSEMU_* variables the
// library reads, and the launcher options that set them. Launcher and library
// share this module, so both accept and refuse exactly the same values.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "oss.h"

namespace ossemu {

enum class ClockKind { realtime, instant, stalled };
enum class Modes { mono, stereo, both };

struct RateRange {
  int low, high;
};

struct Layout {
  int count, size;  // fragments, bytes per fragment
};

// Whose rules the device follows for formats and fragments: its own values
// and limits (none), or those of an OSS layer of Linux (layers.h).
enum class Layer { none, padsp, aoss };

struct DspProfile {
  std::vector<RateRange> rates;
  unsigned formats = 0;
  Layer format_rule = Layer::none;  // none: SETFMT grants a single format of the mask
  Modes modes = Modes::both;
  unsigned caps = 0;
  bool duplex_needs_read_write = false;  // DSP_CAP_DUPLEX only on read-write opens
  Layer layout_rule = Layer::none;  // the layout before any SETFRAGMENT
  Layout layout{16, 4096};          // that layout when the rule is none
  Layer grant_rule = Layer::none;   // what SETFRAGMENT grants; none: within the limits
  int size_min = 16, size_max = 65536;
  int count_min = 2, count_max = 256;
  std::optional<Layout> fixed;  // SETFRAGMENT grants this whatever was asked
  bool setfragment_after_write = false;
  bool answers_iptr = true;
  // GETOSPACE fails on read-only opens, GETISPACE and GETIPTR on write-only ones.
  bool checks_direction = false;
  bool negative_ospace = false;
  bool negative_ispace = false;
};

struct MixerProfile {
  std::string id, name;
  unsigned devmask = 0, recmask = 0, recsrc = 0, stereodevs = 0, caps = 0;
  std::array<int, SOUND_MIXER_NRDEVICES> levels{};  // left | right << 8
};

enum class PathKind { none, dsp, mixer, absent };

struct Config {
  std::string profile = "oss";
  std::vector<std::string> dsp_paths, mixer_paths;  // emulated beside /dev/dsp and /dev/mixer
  bool no_dsp = false, no_mixer = false;
  DspProfile dsp;
  MixerProfile mixer;
  ClockKind clock = ClockKind::realtime;
  std::vector<FaultSpec> faults;
  std::vector<GrantSpec> grants;
  std::vector<ShortWriteSpec> short_writes;
  std::string log, wav;

  PathKind kind_of(const std::string& path) const;
};

// The base values of a profile ("oss", "padsp", "aoss"); false for another name.
bool apply_profile(const std::string& name, Config& config);

// One setting: its launcher option, its variable and how a value applies.
struct Setting {
  const char* option;    // "--rates"
  const char* variable;  // "OSSEMU_RATES"
  bool takes_value;      // false for a flag such as --no-dsp (variable set to 1)
  char joiner;           // repeated options are joined with it; 0 when not repeatable
  // Applies the variable's value; returns why it is refused, or "".
  std::string (*apply)(Config&, const std::string&);
};
const std::vector<Setting>& settings();

// Builds the configuration from the variables that lookup finds (it returns
// nullptr for an unset one). Returns "" or a message naming the variable.
std::string load_config(const std::function<const char*(const char*)>& lookup, Config& config);

// What the launcher's command line asks for.
struct LaunchRequest {
  std::vector<std::pair<std::string, std::string>> variables;  // in the order to set them
  std::vector<std::string> command;
  bool help = false;
  std::string spectrogram;  // PNG to draw from the capture once the command ends; "" for none
  std::string error;  // "" when the command line is good
};
LaunchRequest parse_launcher_args(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace ossemu
