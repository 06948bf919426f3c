// SPDX-License-Identifier: BSD-2-Clause
// A plain drawing of what the panel ought to show, made from the reference
// mixer's samples in floating point, to hold the panel's cells against.
// Letters: o p q r s the scan lines 1, 3, 5, 7, 9 of the trace, x a
// vertical stroke of the trace, = the zero line, # a bar cell, blank.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mixer.h"
#include "wavegen.h"

namespace panel_ref {

struct Mix {
  const int16_t* table;  // one second at `rate`
  uint32_t rate;
  int freq;
  std::vector<int> levels;
};

// The program's own base table of waveform `index` (0 sine, 1 cosine, 2
// square, ...) at `rate`, 16 bits.
inline const int16_t* base_table(uint32_t rate, int index = 0) {
  static std::vector<std::vector<int16_t>> kept;
  const char** names = nullptr;
  unsigned char** tables = nullptr;
  if (genAllWaveforms(&names, &tables, 1, rate, 16) != 0) return nullptr;
  const auto* table = reinterpret_cast<int16_t*>(tables[index]);
  kept.emplace_back(table, table + rate);
  for (int i = 0; tables[i]; ++i) std::free(tables[i]);
  std::free(tables);
  return kept.back().data();
}
inline const int16_t* sine_table(uint32_t rate) { return base_table(rate, 0); }

// count samples of the mix from phase 0, as the plain mixer makes them;
// silence when nothing is mixed.
inline std::vector<int16_t> samples(const Mix& m, int count) {
  std::vector<int16_t> out(static_cast<size_t>(count), 0);
  std::vector<uint32_t> off(m.levels.size(), 0);
  if (!mix_fragment(out.data(), count, m.table, 0, m.rate, m.freq, m.levels.data(), static_cast<int>(m.levels.size()),
                    off.data()))
    std::fill(out.begin(), out.end(), int16_t{0});
  return out;
}

// The plot: rows x width letters. Column c spans the samples held at its
// left and right edges over one period (two when a period has fewer samples
// than there are columns); a sample s stands (32767 - s) / 65535 of the way
// down 5 x rows scan lines.
inline std::vector<std::string> scope(const Mix& m, int rows, int width) {
  const double period = static_cast<double>(m.rate) / m.freq;
  const int periods = period < width ? 2 : 1;
  const auto held = [&](int c) { return static_cast<int>(std::floor(c * periods * period / width + 1e-9)); };
  const std::vector<int16_t> s = samples(m, held(width) + 1);
  std::vector<std::string> plot(static_cast<size_t>(rows), std::string(static_cast<size_t>(width), ' '));
  plot[static_cast<size_t>(rows / 2)] = std::string(static_cast<size_t>(width), '=');
  const auto line = [&](int sample) { return static_cast<int>(std::lround((32767.0 - sample) * (5 * rows - 1) / 65535)); };
  for (int c = 0; c < width; ++c) {
    int high = -32768, low = 32767;
    for (int i = held(c); i <= held(c + 1); ++i) {
      high = std::max<int>(high, s[static_cast<size_t>(i)]);
      low = std::min<int>(low, s[static_cast<size_t>(i)]);
    }
    const int top = line(high), bottom = line(low);
    const auto cell = [&](int r) -> char& { return plot[static_cast<size_t>(r)][static_cast<size_t>(c)]; };
    if (top / 5 == bottom / 5) {
      cell(top / 5) = "opqrs"[(top % 5 + bottom % 5) / 2];
    } else if (bottom - top <= 2) {  // a small step over a cell boundary: a line each side
      cell(top / 5) = "opqrs"[top % 5];
      cell(bottom / 5) = "opqrs"[bottom % 5];
    } else
      for (int r = top / 5; r <= bottom / 5; ++r) cell(r) = 'x';
  }
  return plot;
}

// The `bars` harmonic rows of a spectrum `cols` wide: number, frequency,
// level in dB (at level 0: the share of full scale), phase 0, a bar from
// -60 to 0 dB of what the figures leave, and beside a bar of 8 cells or
// more the share in percent; harmonics at half the rate or above say so.
// When not all fit: the sounding ones, loudest first, and a row that
// counts the others.
inline std::vector<std::string> shares(const Mix& m, int bars, int cols) {
  double sum = 0;
  for (size_t j = 1; j <= m.levels.size(); ++j)
    if (j * m.freq < m.rate / 2) sum += m.levels[j - 1];
  std::vector<int> listed;
  const int count = static_cast<int>(m.levels.size());
  for (int j = 1; j <= count; ++j)
    if (count <= bars || (static_cast<uint64_t>(j) * m.freq < m.rate / 2 && m.levels[static_cast<size_t>(j - 1)] > 0))
      listed.push_back(j);
  if (count > bars) {
    std::stable_sort(listed.begin(), listed.end(), [&](int a, int b) {
      return m.levels[static_cast<size_t>(a - 1)] > m.levels[static_cast<size_t>(b - 1)];
    });
    if (static_cast<int>(listed.size()) > bars - 1) listed.resize(static_cast<size_t>(std::max(bars - 1, 0)));
  }
  std::vector<std::string> out;
  const size_t width = static_cast<size_t>(cols);
  const int room = cols - 3 - 27;
  const bool with_share = room - 5 >= 8;
  const int bar_cols = with_share ? room - 5 : room;
  for (int j : listed) {
    char text[64];
    const long hz = static_cast<long>(j) * m.freq;
    std::snprintf(text, sizeof text, "%2d %9ld Hz ", j, hz);
    std::string row = text;
    if (static_cast<uint64_t>(j) * m.freq >= m.rate / 2) {
      row += "skipped: at or above rate/2";
    } else {
      const double share = sum > 0 ? m.levels[static_cast<size_t>(j - 1)] / sum : 0;
      const double db = 20 * std::log10(share);
      if (share > 0)
        std::snprintf(text, sizeof text, "%6.1f dB %3d ", db, 0);
      else
        std::snprintf(text, sizeof text, "%6s dB %3d ", "-inf", 0);
      row += text;
      const double part = share > 0 ? std::clamp((db + 60) / 60, 0.0, 1.0) : 0.0;
      const int length = static_cast<int>(std::floor(part * bar_cols + 0.5));
      row += std::string(static_cast<size_t>(length), '#') + std::string(static_cast<size_t>(bar_cols - length), ' ');
      if (with_share) {
        std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(std::floor(share * 100 + 0.5)));
        row += text;
      }
    }
    row.resize(width, ' ');
    out.push_back(row);
  }
  if (count > bars && bars > 0) {
    std::string row = std::to_string(count - static_cast<int>(listed.size())) + " more not listed: quieter or silent";
    row.resize(width, ' ');
    out.push_back(row);
  }
  while (static_cast<int>(out.size()) < bars) out.push_back(std::string(width, ' '));
  return out;
}

}  // namespace panel_ref
