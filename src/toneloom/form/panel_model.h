// SPDX-License-Identifier: BSD-2-Clause
// What the panel beside the form shows, and where, without curses: one
// period of exactly the samples the mixer plays for the current settings,
// and each harmonic's share of the mix.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// What one fragment is mixed from.
struct PanelSound {
  const void* table;  // one-second base table: int16_t samples, uint8_t when bits is 8
  int bits;           // 16 or 8
  uint32_t rate;      // samples per second, the table's length
  int freq;           // fundamental in Hz
  const int* levels;  // amplitudes, four decimals
  int harmonics;      // how many: amplitudes in levels
  int pitch = 0;      // fundamental in hundredths of a hertz; 0: freq, whole
  const int* phases = nullptr;  // degrees, as many as levels; null: all 0
  int level = 0;      // output level in tenths of a dB: the spectrum's dB are after it
};

// The fundamental as played, in hundredths of a hertz.
inline int64_t hundredths(const PanelSound& s) { return s.pitch > 0 ? s.pitch : int64_t{s.freq} * 100; }

// The samples the scope shows: the mixer's output from the start (each
// harmonic at its phase), at 16-bit
// scale, over `periods` periods of the fundamental (0 when it is 0 Hz and
// there is no period: one sample per column). A period of a fractional
// pitch is rarely a whole number of samples: the span ends on the last
// sample at or before its end, sample floor(periods x rate x 100 / pitch).
struct ScopeTrace {
  int periods = 0;
  std::vector<int16_t> samples;
  // Column c of `columns` spans samples first(c) .. last(c), the samples at
  // its left and right edges, so neighbouring columns share one and the
  // trace has no gaps.
  int first(int c, int columns) const;
  int last(int c, int columns) const;
  uint32_t rate = 0;
  int64_t hundredths = 0;  // the fundamental, in hundredths of a hertz
};

// One period, or two when one has fewer samples than the scope has columns.
ScopeTrace scope_trace(const PanelSound& sound, int columns);

// Vertical position of a sample on a scope of `rows` rows, five positions a
// row (the scan-line characters): 0 is +full scale at the top, 5 x rows - 1
// is -full scale at the bottom; with an odd row count 0 falls on the middle
// line of the middle row.
int scope_level(int sample, int rows);

// A harmonic's part of the mix: amplitude over the sum of the mixed ones.
// Its level in the output is that part of full scale, after the level:
// 20 log10(amplitude / sum) + level / 10 dB (dBFS for the sine base; for
// the others the level of the harmonic's share of the base wave).
struct Share {
  int amplitude;
  bool above_half_rate;  // never mixed: j x pitch reaches half the rate (as the mixer rounds it)
};
std::vector<Share> harmonic_shares(const PanelSound& sound);
// Sum of the amplitudes the mixer mixes (0 for silence).
int64_t mixed_sum(const std::vector<Share>& shares);

// The harmonics the spectrum lists in `rows` rows, by number from 1: all of
// them in order when they fit. Otherwise the ones that sound, strongest
// first (the lower harmonic first between equals), in all rows but one,
// which says how many are left out: those are quieter or silent.
struct SpectrumRows {
  std::vector<int> harmonics;
  int left_out = 0;
};
SpectrumRows spectrum_rows(const std::vector<Share>& shares, int rows);

struct PanelRect {
  int top = 0, left = 0, rows = 0, cols = 0;
  bool operator==(const PanelRect&) const = default;
  bool empty() const { return rows <= 0 || cols <= 0; }
};

// Where each part goes inside a panel of rows x cols (relative cells):
// scope title and plot, spectrum title, scale row and bar rows.
struct PanelLayout {
  PanelRect meter;     // title row with the level, peak row, RMS row (empty when too few rows)
  PanelRect scope;     // title row, then the plot with its axis
  PanelRect spectrum;  // title row, scale row, then one row per harmonic
  int plot_rows = 0;   // odd
  int bars = 0;        // harmonic rows that fit
};
// `sounding`: how many harmonics sound (-1: unknown). When the harmonics
// would leave the scope less than half its rows, the spectrum lists only the
// sounding ones and a line counting the rest, and the scope takes the rows
// it needs first.
PanelLayout panel_layout(int rows, int cols, int harmonics, int sounding = -1);
constexpr int kMeterRows = 3;
constexpr int kMeterLabel = 12;  // "Peak  -18.0 "
constexpr int kMeterFloor = -60; // dBFS at the bars' left end; 0 dBFS at their right end
constexpr int kScopeAxis = 4;    // label "+FS" and the axis line
constexpr int kShareLabel = 3;   // "%2d ", wider for harmonics from the 100th
constexpr int kShareValue = 5;   // " %3d%", where the bar keeps 8 cells beside it
constexpr int kSpectrumText = 27;  // "%9s Hz %6s dB %3d ": frequency, level in the output, phase
constexpr int kSpectrumFloor = -60;  // dB at the bars' left end; 0 dBFS at their right end

// Whether and where the panel shows on a screen of lines x cols: beside the
// form from kPanelWideCols columns on unless asked off; on a narrower
// screen only when asked, in place of the harmonic rows. asked: -1 not
// asked, 0 off, 1 on.
constexpr int kPanelWideCols = 120;
PanelRect panel_place(int lines, int cols, int asked);


// Peak and RMS of a fragment in dBFS, -infinity for silence. Full scale is
// 32767 at 16 bits and 127 from the centre 128 at 8 bits; the RMS reads on
// the AES17 scale, where a full-scale sine reads 0.0 (so the RMS is raised
// by 3.01 dB over the plain ratio).
struct MeterReading {
  double peak, rms;
  bool operator==(const MeterReading&) const = default;
};
MeterReading measure_fragment(const unsigned char* bytes, int size, int bits);
// The same for one channel (0 left, 1 right) of a fragment of stereo frames.
MeterReading measure_channel(const unsigned char* bytes, int size, int bits, int channel);

// What the meter shows: the level set and the reading of the fragment
// last written.
struct MeterShown {
  int level = 0;  // tenths of a dB
  bool muted = false;
  MeterReading reading{-HUGE_VAL, -HUGE_VAL};
  // A stereo fragment: reading is the left channel's, right the right's.
  bool stereo = false;
  MeterReading right{-HUGE_VAL, -HUGE_VAL};
  bool operator==(const MeterShown&) const = default;
};
