// What the panel shows: the mixer's samples from phase 0, the harmonics'
// shares, and where the parts go.
#include "panel_model.h"

#include <algorithm>
#include <vector>

#include "fastmix.h"

namespace {

// The mixer's own code, from phase 0, so the picture is what is played.
template <typename Sample>
bool mix_from_phase_zero(const PanelSound& s, int16_t* out, int n) {
  std::vector<uint32_t> off(static_cast<size_t>(std::max(s.channels, 0)), 0u);
  return fast_mix_fragment(out, n, static_cast<const Sample*>(s.table), s.bits == 16 ? 0 : 128, s.rate, s.freq,
                           s.levels, s.channels, off.data());
}

int periods_for(const PanelSound& s, int columns) {
  if (s.freq <= 0 || s.rate == 0) return 0;
  return s.rate / static_cast<uint32_t>(s.freq) < static_cast<uint32_t>(columns) ? 2 : 1;
}

}  // namespace

int ScopeTrace::first(int c, int columns) const {
  if (periods == 0) return std::min(c, static_cast<int>(samples.size()) - 1);
  return static_cast<int>(static_cast<int64_t>(c) * periods * rate / (static_cast<int64_t>(freq) * columns));
}

int ScopeTrace::last(int c, int columns) const { return periods == 0 ? first(c, columns) : first(c + 1, columns); }

ScopeTrace scope_trace(const PanelSound& sound, int columns) {
  ScopeTrace trace;
  trace.periods = periods_for(sound, columns);
  trace.rate = sound.rate;
  trace.freq = sound.freq;
  const int count = trace.periods == 0 ? std::max(columns, 1)
                                       : static_cast<int>(static_cast<int64_t>(trace.periods) * sound.rate /
                                                          sound.freq) + 1;
  trace.samples.assign(static_cast<size_t>(count), 0);
  if (sound.rate == 0 || !sound.table) return trace;
  bool mixed;
  if (sound.bits == 16) {
    mixed = mix_from_phase_zero<int16_t>(sound, trace.samples.data(), count);
  } else {
    mixed = mix_from_phase_zero<uint8_t>(sound, trace.samples.data(), count);
    // Played as bytes around 128: shown at 16-bit scale.
    for (int16_t& s : trace.samples) s = static_cast<int16_t>(std::clamp<int>(s, -128, 127) * 256);
  }
  // A fragment with nothing mixed in is played as silence.
  if (!mixed) std::fill(trace.samples.begin(), trace.samples.end(), int16_t{0});
  return trace;
}

int scope_level(int sample, int rows) {
  const int64_t span = 5 * static_cast<int64_t>(rows) - 1;
  return static_cast<int>(((32767 - static_cast<int64_t>(sample)) * span * 2 + 65535) / (2 * 65535));
}

std::vector<Share> harmonic_shares(const PanelSound& sound) {
  std::vector<Share> shares;
  for (int j = 1; j <= sound.channels; ++j) {
    const uint64_t step = static_cast<uint64_t>(j) * static_cast<uint32_t>(sound.freq);
    shares.push_back({sound.levels[j - 1], step >= sound.rate / 2});
  }
  return shares;
}

int64_t mixed_sum(const std::vector<Share>& shares) {
  int64_t sum = 0;
  for (const Share& s : shares)
    if (!s.above_half_rate && s.amplitude > 0) sum += s.amplitude;
  return sum;
}

PanelLayout panel_layout(int rows, int cols, int channels) {
  PanelLayout layout;
  const auto odd = [](int n) { return n % 2 == 0 ? n - 1 : n; };
  if (cols >= 64 && rows < 20) {
    // Short and wide (in place of the harmonic rows): side by side.
    const int half = cols / 2;
    layout.scope = {0, 0, rows, half - 1};
    layout.spectrum = {0, half, rows, cols - half};
    layout.plot_rows = std::max(odd(rows - 1), 0);
    layout.bars = std::clamp(rows - 2, 0, std::max(channels, 0));
    return layout;
  }
  layout.plot_rows = std::max(odd(std::min(std::clamp(rows - 4 - channels, 5, 21), rows - 1)), 0);
  layout.scope = {0, 0, 1 + layout.plot_rows, cols};
  const int below = 1 + layout.plot_rows + 1;  // a blank row between the two
  layout.spectrum = {below, 0, std::max(rows - below, 0), cols};
  layout.bars = std::clamp(layout.spectrum.rows - 2, 0, std::max(channels, 0));
  return layout;
}

PanelRect panel_place(int lines, int cols, int asked) {
  if (cols >= kPanelWideCols) {
    if (asked == 0) return {};
    // The two rows at the bottom stay free for the key's hint.
    return {0, 81, lines - 2, cols - 82};
  }
  // The harmonic rows: 10 to LINES - 4, as wide as the form draws.
  if (asked != 1 || lines - 13 < 5 || cols < 40) return {};
  return {10, 0, lines - 13, std::min(cols, 81) - 1};
}

