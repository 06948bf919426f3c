// SPDX-License-Identifier: BSD-2-Clause
// The presets reader on any file contents: the lines put together give the
// file back, each line is a preset, a comment or refused with a reason, a
// preset reads back from the line written for it, and saving one preset
// changes its own line only. Whatever a save writes reads back: the text
// also makes a preset of any size, which must read back from its line and
// from the file saved with it, or be refused only for the file's bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "presets.h"

namespace {

bool is_comment(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return (!text.empty() && text[0] == '#') || text.find_first_not_of(" \t") == std::string_view::npos;
}

// Every line of `after` but the one at `changed` (or the added last one) is
// the line of `before` at the same place, byte for byte.
void check_only_changed(const PresetFile& before, const PresetFile& after, size_t changed) {
  for (size_t i = 0; i < after.entries.size(); ++i) {
    if (i == changed) continue;
    FUZZ_CHECK(i < before.entries.size());
    const std::string& was = before.entries[i].text;
    const std::string& now = after.entries[i].text;
    // The old last line may have gained the line feed that ends it.
    FUZZ_CHECK(now == was || (i + 1 == before.entries.size() && now == was + "\n"));
  }
}

// A preset made of the input's bytes: name, waveform, frequency and up to
// 2048 amplitudes (and phases), every one of them within what the form can hold.
Preset preset_from(std::string_view text) {
  const auto byte = [&](size_t i) { return text.empty() ? 0u : static_cast<unsigned char>(text[i % text.size()]); };
  Preset p;
  const size_t length = 1 + byte(0) % PRESET_NAME_MAX;
  for (size_t i = 0; i < length; ++i) p.name += static_cast<char>('!' + byte(i + 1) % 94);
  if (p.name[0] == '#') p.name[0] = '!';
  p.wave = static_cast<int>(byte(1) % 8);
  p.freq = static_cast<int>((byte(2) << 16 | byte(3) << 8 | byte(4)) % (PRESET_FREQ_MAX + 1));
  p.levels.resize(1 + (byte(5) << 8 | byte(6)) % 2048);
  for (size_t j = 0; j < p.levels.size(); ++j)
    p.levels[j] = static_cast<int>((byte(j) << 8 | byte(j + 7)) * 7 % (PRESET_LEVEL_MAX + 1));
  // Phases on some presets, 0 on many of their harmonics.
  if (byte(8) % 2) {
    std::vector<int> phases(p.levels.size());
    for (size_t j = 0; j < phases.size(); ++j)
      phases[j] = byte(j + 9) % 3 ? 0 : static_cast<int>(byte(j + 11) * 7 % 360);
    p.phases = kept_phases(phases);
  }
  return p;
}

// Saving `preset` into `file`: refused only for a file past its bound, and
// otherwise a text in which the preset reads back and every other line stays.
void check_save(const PresetFile& file, const Preset& preset) {
  const PresetFile alone = parse_presets(format_preset(preset));
  FUZZ_CHECK(alone.entries.size() == 1 && alone.entries[0].preset == preset);
  std::string text = "x";
  const std::string why = text_to_save(file, preset, text);
  if (!why.empty()) {
    FUZZ_CHECK(text.empty() && with_preset(file, preset).size() > PRESET_FILE_MAX);
    return;
  }
  FUZZ_CHECK(text.size() <= PRESET_FILE_MAX);
  const PresetFile after = parse_presets(text);
  const Preset* found = after.find(preset.name);
  FUZZ_CHECK(found && *found == preset);
  size_t at = 0;
  while (!after.entries[at].preset || &*after.entries[at].preset != found) ++at;
  check_only_changed(file, after, at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PresetFile file = parse_presets(text);

  std::string joined;
  for (const PresetLine& line : file.entries) {
    joined += line.text;
    FUZZ_CHECK(!line.text.empty());
    FUZZ_CHECK(line.text.find('\n') == std::string::npos || line.text.find('\n') + 1 == line.text.size());
    if (line.preset) {
      FUZZ_CHECK(line.problem.empty());
      FUZZ_CHECK(name_problem(line.preset->name).empty());
      FUZZ_CHECK(line.preset->freq >= 0 && line.preset->freq <= PRESET_FREQ_MAX);
      FUZZ_CHECK(!line.preset->levels.empty());
      for (int level : line.preset->levels) FUZZ_CHECK(level >= 0 && level <= PRESET_LEVEL_MAX);
      FUZZ_CHECK(file.find(line.preset->name) == &*line.preset);
      const PresetFile again = parse_presets(format_preset(*line.preset));
      FUZZ_CHECK(again.entries.size() == 1 && again.entries[0].preset == line.preset);
    } else {
      FUZZ_CHECK(is_comment(line.text) == line.problem.empty());
    }
  }
  FUZZ_CHECK(joined == text);

  // A preset under a new name is added at the end.
  const Preset added{"fuzz.new.name.that.is.32.bytes..", 0, 440, {10000, 0, 3333}};
  FUZZ_CHECK(name_problem(added.name).empty());
  if (!file.find(added.name)) {
    const PresetFile after = parse_presets(with_preset(file, added));
    FUZZ_CHECK(!after.entries.empty() && after.entries.back().preset == added);
    FUZZ_CHECK(after.entries.size() == file.entries.size() + 1);
    check_only_changed(file, after, after.entries.size() - 1);
  }
  // Saving under the name of the first preset replaces that line only.
  const std::vector<const Preset*> presets = file.presets();
  if (!presets.empty()) {
    Preset changed = *presets.front();
    changed.freq = changed.freq == 1 ? 2 : 1;
    const PresetFile after = parse_presets(with_preset(file, changed));
    FUZZ_CHECK(after.entries.size() == file.entries.size());
    size_t at = 0;
    while (!file.entries[at].preset || file.entries[at].preset->name != changed.name) ++at;
    FUZZ_CHECK(after.entries[at].preset == changed);
    check_only_changed(file, after, at);
  }
  check_save(file, preset_from(text));
  return 0;
}
