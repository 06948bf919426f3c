// SPDX-License-Identifier: BSD-2-Clause
#include "sound_presets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>


namespace {

// Set by choose_presets, which has to run first: start_amplitudes reads starting, and recalls and
// saves read path.
std::string path;
std::optional<Preset> starting;
std::string start_message;
// What 'Z' goes back to.
int start_wave = 0;
int start_freq = 0;
int start_fraction = 0;
std::vector<int> start_levels;
std::vector<int> start_phases;
// The problems last reported, so that each is reported once.
std::vector<std::string> reported;
// A name rather than a position, since each recall reads the file afresh and lines may have moved.
std::string last_recalled;

// $HOME shown as ~, which keeps paths short enough for the info row.
std::string shortened(std::string text) {
  const char* home = std::getenv("HOME");
  // With an empty HOME the search below would match at a slash, insert ~ before it, then find the
  // same slash again without end.
  if (!home || std::strlen(home) < 2) return text;
  // A match counts only when a slash follows: with HOME /u/a, /u/a/x becomes ~/x while /u/ab/x
  // stays.
  for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1))
    if (at + std::strlen(home) < text.size() && text[at + std::strlen(home)] == '/')
      text.replace(at, std::strlen(home), 1, '~');
  return text;
}

// Lines not understood, said once: empty when there are none or they were
// said before.
std::string problems_said(const PresetFile& file) {
  const std::vector<std::string> problems = file.problems();
  // The whole list is compared, so one changed or moved line has the problems told again. An empty
  // list is remembered too, so a problem that goes and comes back is also told again.
  if (problems == reported) return {};
  reported = problems;
  if (problems.empty()) return {};
  if (problems.size() == 1) return "; kept " + problems.front().substr(0, problems.front().find(':')) + " as it is" +
                                    problems.front().substr(problems.front().find(':'));
  return "; kept " + std::to_string(problems.size()) + " odd lines, " + problems.front();
}

// What the info row adds for a preset with more amplitudes than harmonics.
std::string more_than(const Preset& p, int count) {
  if (static_cast<int>(p.levels.size()) <= count) return {};
  return ": the first " + std::to_string(count) + " of its " + std::to_string(p.levels.size()) + " amplitudes";
}

// Never resizes levels: extra values in from are dropped and missing ones become 0. An empty
// phases list, the kept form of all zeros, thus turns back into zeros.
void set_levels(const std::vector<int>& from, std::vector<int>& levels) {
  for (size_t j = 0; j < levels.size(); ++j) levels[j] = j < from.size() ? from[j] : 0;
}

// The phases as many as the amplitudes: fields point into both.
void size_phases(Sound& sound) {
  // Must come before phases are filled, as set_levels writes only to elements already there. Equal
  // sizes are left alone because a resize may move the storage.
  if (sound.phases.size() != sound.levels.size()) sound.phases.resize(sound.levels.size(), 0);
}

}  // namespace

std::optional<Preset> choose_presets(const char* file, const char* name, int harmonics) {
  path = expand_home(*file ? file : PRESETS_DEFAULT);
  starting.reset();
  start_message.clear();
  reported.clear();
  last_recalled.clear();
  std::string wanted = name;
  // A configuration value runs to the end of its line; a name has no blanks.
  while (!wanted.empty() && std::strchr(" \t\r", wanted.back())) wanted.pop_back();
  // The file is not read here, so its refused lines are first told by a recall or a save.
  if (wanted.empty()) return starting;
  PresetFile presets;
  if (std::string why = read_preset_file(path, presets); !why.empty()) {
    start_message = shortened("Cannot read " + path + ": " + why);
    return starting;
  }
  const Preset* found = presets.find(wanted);
  if (!found) {
    start_message = shortened("No preset " + wanted + " in " + path);
  } else {
    // A copy, because found points into presets, which ends with this call.
    starting = *found;
    last_recalled = found->name;
    start_message = "Started on preset " + found->name + more_than(*found, harmonics);
  }
  // Added also when the name was not found: its line may be among those refused.
  start_message += problems_said(presets);
  return starting;
}

const std::string& preset_path() { return path; }

void start_amplitudes(Sound& sound) {
  start_levels.assign(sound.levels.size(), 0);
  if (starting)
    set_levels(starting->levels, start_levels);
  else if (!start_levels.empty())
    start_levels[0] = 10000;
  set_levels(start_levels, sound.levels);  // in place: fields point into it
  size_phases(sound);
  start_phases.assign(sound.phases.size(), 0);
  if (starting) set_levels(starting->phases, start_phases);
  set_levels(start_phases, sound.phases);
  // Taken from the sound, not from starting, so the caller sets the final waveform and frequency
  // before this call.
  start_wave = sound.wave;
  start_freq = sound.freq;
  start_fraction = sound.fraction;
}

void go_to_start(Sound& sound) {
  // Relies on start_amplitudes having run: with start_levels still empty, every amplitude would
  // become 0.
  set_levels(start_levels, sound.levels);
  size_phases(sound);
  set_levels(start_phases, sound.phases);
  if (!starting) return;
  sound.wave = start_wave;
  sound.freq = start_freq;
  sound.fraction = start_fraction;
}

std::string take_start_message() { return std::exchange(start_message, {}); }

std::string recall_next_preset(Sound& sound) {
  PresetFile file;
  if (std::string why = read_preset_file(path, file); !why.empty()) return shortened("Cannot read " + path + ": " + why);
  const std::vector<const Preset*> presets = file.presets();
  if (presets.empty()) return shortened("No presets in " + path + " yet: 'W' saves one") + problems_said(file);
  // Stays 0 when last_recalled is empty or no longer in the file. After the third of three, (2 +
  // 1) % 3 wraps to the first.
  size_t next = 0;
  for (size_t i = 0; i < presets.size(); ++i)
    if (presets[i]->name == last_recalled) next = (i + 1) % presets.size();
  const Preset& p = *presets[next];
  last_recalled = p.name;
  sound.wave = p.wave;
  sound.freq = p.freq;
  sound.fraction = p.fraction;
  set_levels(p.levels, sound.levels);
  size_phases(sound);
  set_levels(p.phases, sound.phases);
  const std::string message =
      "Preset " + p.name + " (" + std::to_string(next + 1) + " of " + std::to_string(presets.size()) + ")";
  return message + more_than(p, sound.harmonics()) + problems_said(file);
}

std::string save_sound(const std::string& name, const Sound& sound, const std::function<void()>& wait, bool* saved) {
  *saved = false;
  if (std::string why = name_problem(name); !why.empty()) return "Not saved: " + why;
  // Read first, to report what a hand edit left; the save reads again under
  // its lock.
  PresetFile file;
  // A failed read only drops the note on odd lines; save_preset reads again and reports its own
  // failure.
  const bool read = read_preset_file(path, file).empty();
  // Values go by position in Preset's member order, so fraction comes after levels, not next to
  // freq.
  const Preset preset{name, sound.wave, sound.freq, sound.levels, sound.fraction, kept_phases(sound.phases)};
  if (std::string why = save_preset(path, preset, wait); !why.empty()) return shortened("Not saved: " + why);
  *saved = true;
  // The next recall goes on from the saved preset: to the one after it, or to the first when it is
  // last.
  last_recalled = name;
  const std::string said = read ? problems_said(file) : "";
  return said.empty() ? shortened("Saved " + name + " in " + path) : "Saved " + name + said;
}

std::string typed_name(const char* text) {
  std::string name = text;
  // Text of blanks alone gives npos, cut to the size, so all of it goes. Blanks inside a name
  // stay, and name_problem refuses them on saving.
  name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}
