// SPDX-License-Identifier: BSD-2-Clause
// The presets file: one named sound a line, "NAME WAVEFORM FREQUENCY A1 A2
// ...", kept as a person wrote it. An amplitude may carry its harmonic's
// phase in degrees after an at sign ("0.5000@90"): a word older readers
// refuse as an amplitude, so they keep such a line as one they do not
// understand, never as a preset without its phases. Lines that are not presets (comments, blank
// lines, and any line the reader refuses) are kept byte for byte, so that
// rewriting the file never loses what a hand edit put there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t PRESET_NAME_MAX = 32;        // bytes of a name
constexpr size_t PRESET_LINE_MAX = 4096;      // bytes of a line, line feed included; see preset_line_max
constexpr size_t PRESET_FILE_MAX = 1 << 20;   // bytes of the whole file
constexpr int PRESET_FREQ_MAX = 999999;       // Hz, as wide as the frequency field
constexpr int PRESET_LEVEL_MAX = 99999;       // 9.9999, as wide as an amplitude field
constexpr int PRESET_PHASE_MAX = 359;         // degrees

// Bytes of a line, line feed included, with this many amplitudes: 4096, or
// more when a preset of that many amplitudes needs more, for the writer's
// line always reads back.
size_t preset_line_max(size_t amplitudes);

struct Preset {
  std::string name;
  int wave = 0;             // index in the generators' name list
  int freq = 0;             // Hz
  std::vector<int> levels;  // harmonic j in levels[j - 1], four decimals (10000 = 1.0000)
  int fraction = 0;         // hundredths of a hertz above freq, 0..99
  std::vector<int> phases = {};  // harmonic j's phase in degrees in phases[j - 1]; empty when all are 0
  bool operator==(const Preset&) const = default;
};

struct PresetLine {
  std::string text;               // the bytes read, line feed included when there was one
  std::optional<Preset> preset;   // set when the line is a preset
  std::string problem;            // why a line that is neither preset nor comment was refused
};

struct PresetFile {
  std::vector<PresetLine> entries;  // every line of the file, in order
  // The presets in file order, each name once.
  std::vector<const Preset*> presets() const;
  const Preset* find(std::string_view name) const;
  // Lines refused, as "line N: why" texts.
  std::vector<std::string> problems() const;
};

// Reads a preset's frequency into hundredths of a hertz: digits, as every
// older file has them ("440"), optionally a point and one or two decimals
// ("466.16"), up to PRESET_FREQ_MAX.99. Returns an empty text or why not.
std::string read_preset_frequency(std::string_view word, int& hundredths);

// A whole number of hertz exactly as older versions write it ("440"), so
// they still read the line; otherwise two decimals ("466.16", "27.50").
std::string format_preset_frequency(int hundredths);

// The phases as a preset keeps them: empty when every one is 0 (a line
// written exactly as before phases existed), else as given.
std::vector<int> kept_phases(const std::vector<int>& phases);

// Splits text into lines and reads each one; never fails.
PresetFile parse_presets(std::string_view text);

// Why a name cannot be a preset's, or empty when it can.
std::string name_problem(std::string_view name);

// The waveform of exactly this name (the generators' own spelling), as an
// index in their name list; -1 when none.
int waveform_named(std::string_view name);

// One preset as the line written for it, line feed included.
std::string format_preset(const Preset& preset);

// The file's text with `preset` in place of the line that holds its name, or
// added at the end; every other line stays as it was.
std::string with_preset(const PresetFile& file, const Preset& preset);

// Reads the file at path. A missing file reads as an empty one. Returns an
// empty text, or why the file could not be read (it is then left alone).
std::string read_preset_file(const std::string& path, PresetFile& file);

// The file's text with `preset` saved (with_preset's), or why a save would
// make a file the reader refuses: a line that would not read back as
// `preset`, or a file past PRESET_FILE_MAX. `text` is empty then.
std::string text_to_save(const PresetFile& file, const Preset& preset, std::string& text);

// Saves preset into the file at path, or into the file a symbolic link there
// leads to, made when missing. Holds a lock on that file + ".lock" (a file
// removed when done; the lock itself ends with its holder, so a killed save
// blocks no other), writes the new text to that file + ".new" and renames it
// over the old one. While another process holds the lock, calls wait()
// between tries, for two seconds at most. Returns an empty text, or why
// nothing was saved; the old file is then as it was.
std::string save_preset(const std::string& path, const Preset& preset, const std::function<void()>& wait = {});

// ~/ at the start of path replaced by $HOME/.
std::string expand_home(std::string_view path);
