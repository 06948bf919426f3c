// SPDX-License-Identifier: BSD-2-Clause
// What the panel shows: the mixer's samples from phase 0, the harmonics'
// shares, and where the parts go.
#include "panel_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mixer.h"
#include "output.h"

namespace {

// The scope's samples go through the mixer's own entry, as a fragment
// played to an output that keeps it: the picture is what is played, for
// every format, by whatever code mixes.
MixState scope_mixer;  // kept for the process, as the loop keeps its own

// The keeping output's context: where the samples go, at which size.
struct Kept {
  std::vector<int16_t>* samples;
  int bits;
  size_t filled = 0;  // samples kept so far
};

int keep_state(void*, bool, OutputState* state) {
  *state = OutputState{};
  state->free_fragments = 1;
  return 0;
}

long keep_fragment(void* context, const void* data, size_t bytes) {
  Kept& kept = *static_cast<Kept*>(context);
  std::vector<int16_t>& out = *kept.samples;
  const size_t played = kept.bits == 16 ? bytes / 2 : bytes;
  const size_t count = std::min(played, out.size() - kept.filled);
  if (kept.bits == 16) {
    std::memcpy(out.data() + kept.filled, data, count * sizeof out[0]);
  } else {
    // Bytes around 128: shown at the 16-bit scale.
    const auto* bytes8 = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) out[kept.filled + i] = static_cast<int16_t>((bytes8[i] - 128) * 256);
  }
  kept.filled += count;
  return static_cast<long>(bytes);
}

const OutputOps kKeep{.name = "panel", .context_size = sizeof(Kept), .state = keep_state, .write = keep_fragment};

// Samples per fragment the scope mixes at most: a period of a fundamental
// well under a hertz runs to millions of samples, mixed in pieces of this
// size rather than kept whole in the mixer's buffers. Every whole-hertz
// period fits in one.
constexpr int kScopeFragment = 1 << 20;

int periods_for(const PanelSound& s, int columns) {
  const int64_t pitch = hundredths(s);
  if (pitch <= 0 || s.rate == 0) return 0;
  return int64_t{s.rate} * 100 / pitch < columns ? 2 : 1;
}

}  // namespace

int ScopeTrace::first(int c, int columns) const {
  if (periods == 0) return std::min(c, static_cast<int>(samples.size()) - 1);
  return static_cast<int>(int64_t{c} * periods * rate * 100 / (hundredths * columns));
}

int ScopeTrace::last(int c, int columns) const { return periods == 0 ? first(c, columns) : first(c + 1, columns); }
ScopeTrace scope_trace(const PanelSound& sound, int columns) {
  ScopeTrace trace;
  trace.periods = periods_for(sound, columns);
  trace.rate = sound.rate;
  trace.hundredths = hundredths(sound);
  const int count = trace.periods == 0 ? std::max(columns, 1) : trace.last(columns - 1, columns) + 1;
  trace.samples.assign(static_cast<size_t>(count), 0);
  if (sound.rate == 0 || !sound.table) return trace;
  const int bits = sound.bits == 16 ? 16 : 8;
  const int frames = std::min(count, kScopeFragment);
  const MixInput in{sound.table, sound.levels, sound.harmonics, sound.freq, sound.rate, bits, 0,
                    bits == 16 ? 2 * frames : frames, frames, (count + frames - 1) / frames,
                    0, false, sound.pitch, sound.phases};
  restart_phases(scope_mixer);
  Kept kept{&trace.samples, bits};
  // Out of memory: nothing to show.
  if (mix_and_play(scope_mixer, in, kKeep, &kept) < 0) std::fill(trace.samples.begin(), trace.samples.end(), int16_t{0});
  return trace;
}

int scope_level(int sample, int rows) {
  const int64_t span = 5 * static_cast<int64_t>(rows) - 1;
  return static_cast<int>(((32767 - static_cast<int64_t>(sample)) * span * 2 + 65535) / (2 * 65535));
}

std::vector<Share> harmonic_shares(const PanelSound& sound) {
  std::vector<Share> shares;
  for (int j = 1; j <= sound.harmonics; ++j) {
    // The mixer's rule, in hundredths: whole hertz reach it where j x freq
    // reaches rate / 2, rounded down.
    const int64_t step = j * hundredths(sound);
    shares.push_back({sound.levels[j - 1], step >= int64_t{100} * (sound.rate / 2)});
  }
  return shares;
}

int64_t mixed_sum(const std::vector<Share>& shares) {
  int64_t sum = 0;
  for (const Share& s : shares)
    if (!s.above_half_rate && s.amplitude > 0) sum += s.amplitude;
  return sum;
}

SpectrumRows spectrum_rows(const std::vector<Share>& shares, int rows) {
  SpectrumRows out;
  const int count = static_cast<int>(shares.size());
  if (count <= rows) {
    for (int j = 1; j <= count; ++j) out.harmonics.push_back(j);
    return out;
  }
  if (rows <= 0) return out;
  std::vector<int> sounding;
  for (int j = 1; j <= count; ++j) {
    const Share& s = shares[static_cast<size_t>(j - 1)];
    if (!s.above_half_rate && s.amplitude > 0) sounding.push_back(j);
  }
  std::stable_sort(sounding.begin(), sounding.end(), [&](int a, int b) {
    return shares[static_cast<size_t>(a - 1)].amplitude > shares[static_cast<size_t>(b - 1)].amplitude;
  });
  sounding.resize(std::min(sounding.size(), static_cast<size_t>(rows - 1)));
  out.harmonics = sounding;
  out.left_out = count - static_cast<int>(sounding.size());
  return out;
}

PanelLayout panel_layout(int rows, int cols, int harmonics, int sounding) {
  PanelLayout layout;
  const auto odd = [](int n) { return n % 2 == 0 ? n - 1 : n; };
  // The meter only where the scope keeps a plot beside or below it.
  const bool meter = rows >= kMeterRows + 4;
  if (cols >= 64 && rows < 20) {
    // Short and wide (in place of the harmonic rows): side by side, the
    // meter under the scope.
    const int half = cols / 2;
    const int scope_rows = meter ? rows - kMeterRows : rows;
    layout.scope = {0, 0, scope_rows, half - 1};
    if (meter) layout.meter = {scope_rows, 0, kMeterRows, half - 1};
    layout.spectrum = {0, half, rows, cols - half};
    layout.plot_rows = std::max(odd(scope_rows - 1), 0);
    layout.bars = std::clamp(rows - 2, 0, std::max(harmonics, 0));
    return layout;
  }
  // The meter on top, a blank row under it.
  const int top = meter ? kMeterRows + 1 : 0;
  if (meter) layout.meter = {0, 0, kMeterRows, cols};
  const int left = rows - top;
  // The spectrum's rows: every harmonic while they leave the scope half its
  // 21 rows; past that only the sounding ones and a line counting the rest,
  // and the scope takes what it needs first, rather than give its rows to
  // harmonics that play nothing.
  int listed = harmonics;
  if (sounding >= 0 && left - 4 - harmonics < 11) listed = std::min(harmonics, sounding + 1);
  layout.plot_rows = std::max(odd(std::min(std::clamp(left - 4 - listed, 5, 21), left - 1)), 0);
  layout.scope = {top, 0, 1 + layout.plot_rows, cols};
  const int below = top + 1 + layout.plot_rows + 1;  // a blank row between the two
  layout.spectrum = {below, 0, std::max(rows - below, 0), cols};
  layout.bars = std::clamp(layout.spectrum.rows - 2, 0, std::max(harmonics, 0));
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


namespace {

// Every step-th sample from the first.
MeterReading measure_samples(const unsigned char* bytes, int size, int bits, int first, int step) {
  const bool wide = bits == 16;
  const int count = wide ? size / 2 : size;
  if (count <= first) return {-HUGE_VAL, -HUGE_VAL};
  int peak = 0;
  double squares = 0;
  int measured = 0;
  for (int i = first; i < count; i += step, ++measured) {
    int sample;
    if (wide) {
      int16_t value;
      std::memcpy(&value, bytes + 2 * i, sizeof value);
      sample = value;
    } else {
      sample = bytes[i] - 128;
    }
    peak = std::max(peak, sample < 0 ? -sample : sample);
    squares += static_cast<double>(sample) * sample;
  }
  if (peak == 0) return {-HUGE_VAL, -HUGE_VAL};
  const double full = wide ? 32767.0 : 127.0;
  const double rms = std::sqrt(squares / measured);
  return {20 * std::log10(peak / full), 20 * std::log10(rms * std::sqrt(2.0) / full)};
}

}  // namespace

MeterReading measure_fragment(const unsigned char* bytes, int size, int bits) {
  return measure_samples(bytes, size, bits, 0, 1);
}

MeterReading measure_channel(const unsigned char* bytes, int size, int bits, int channel) {
  return measure_samples(bytes, size, bits, channel, 2);
}
