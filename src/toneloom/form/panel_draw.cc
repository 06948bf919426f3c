// SPDX-License-Identifier: BSD-2-Clause
// The panel's cells: scope and spectrum, drawn into stdscr only when what
// they show changed.
#include "panel_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "level.h"
#include "looks.h"
#include "terminal.h"
#include "tuning.h"

namespace {

// Cuts the text at `room` characters and at the grid's right edge. The row is not checked, so
// callers must pass one inside the grid; a column past the edge would otherwise land in the next
// row, as cells are stored row by row.
void put_text(std::vector<chtype>& cells, int cols, int row, int col, const char* text, chtype attr, int room) {
  for (int i = 0; text[i] && i < room && col + i < cols; ++i)
    cells[static_cast<size_t>(row * cols + col + i)] = attr | static_cast<unsigned char>(text[i]);
}

// Clips at the right edge like put_text. A width of zero or less writes nothing, which is how an
// empty bar is drawn.
void fill_row(std::vector<chtype>& cells, int cols, int row, int col, int width, chtype cell) {
  for (int i = 0; i < width && col + i < cols; ++i) cells[static_cast<size_t>(row * cols + col + i)] = cell;
}

// Scan lines 1, 3, 5, 7 and 9 of a cell, top to bottom.
chtype scan_line(int level) {
  switch (level) {
    case 0: return ACS_S1;
    case 1: return ACS_S3;
    case 2: return ACS_HLINE;
    case 3: return ACS_S7;
    default: return ACS_S9;
  }
}

// Each text row is split into five scan lines, so a plot of `rows` rows has five times as many
// heights. Every column shows the lowest and highest sample that falls in it, so a narrow spike
// survives on a small screen.
void draw_scope(std::vector<chtype>& cells, int cols, const PanelLayout& layout, const PanelSound& sound,
                const PanelLook& look) {
  const PanelRect& area = layout.scope;
  const int width = area.cols - kScopeAxis;
  const int rows = layout.plot_rows;
  if (width <= 0 || rows <= 0) return;
  const ScopeTrace trace = scope_trace(sound, width);

  char title[96];
  const std::string hertz = sound.pitch > 0 ? format_hertz(sound.pitch, true) : std::to_string(sound.freq);
  // The frequency has decimals only when a pitch was passed; a trace without a whole period is
  // labelled as such.
  if (trace.periods == 0)
    std::snprintf(title, sizeof title, " Scope: %s Hz, no period", hertz.c_str());
  else
    std::snprintf(title, sizeof title, " Scope: %s of %s Hz", trace.periods == 1 ? "one period" : "two periods",
                  hertz.c_str());
  fill_row(cells, cols, area.top, area.left, area.cols, look.title | ' ');
  put_text(cells, cols, area.top, area.left, title, look.title, area.cols);

  const int top = area.top + 1, zero_row = rows / 2, plot = area.left + kScopeAxis;
  for (int r = 0; r < rows; ++r) {
    // With 9 rows the ticks are at rows 0, 4 and 8. In a very short plot they coincide, and the
    // label chain prefers "+FS", then "0".
    const bool tick = r == 0 || r == zero_row || r == rows - 1;
    const char* label = r == 0 ? "+FS" : r == zero_row ? "  0" : r == rows - 1 ? "-FS" : "";
    put_text(cells, cols, top + r, area.left, label, look.axis, 3);
    cells[static_cast<size_t>((top + r) * cols + area.left + 3)] = look.axis | (tick ? ACS_LTEE : ACS_VLINE);
  }
  // Drawn before the trace, which overwrites it wherever both need the same cell.
  fill_row(cells, cols, top + zero_row, plot, width, look.axis | ACS_HLINE);

  for (int c = 0; c < width; ++c) {
    // trace.last is inclusive, hence the + 1 for the end iterator. The range must hold at least
    // one sample, because both results are dereferenced.
    const auto begin = trace.samples.begin() + trace.first(c, width);
    const auto end = trace.samples.begin() + trace.last(c, width) + 1;
    const auto [low, high] = std::minmax_element(begin, end);
    // Levels count downwards from the top, so the highest sample has the smaller level. Dividing
    // by 5 gives the row, the remainder the scan line: levels 12 and 14 share row 2, and (2 + 4) /
    // 2 = 3 draws its fourth line.
    const int upper = scope_level(*high, rows), lower = scope_level(*low, rows);
    if (upper / 5 == lower / 5) {
      cells[static_cast<size_t>((top + upper / 5) * cols + plot + c)] =
          look.trace | scan_line((upper % 5 + lower % 5) / 2);
    } else if (lower - upper <= 2) {
      // A small step across the boundary of two cells: a line in each, not a
      // stroke through both.
      cells[static_cast<size_t>((top + upper / 5) * cols + plot + c)] = look.trace | scan_line(upper % 5);
      // For levels 4 and 6 the upper cell gets its bottom line and this one its second.
      cells[static_cast<size_t>((top + lower / 5) * cols + plot + c)] = look.trace | scan_line(lower % 5);
    } else {
      // Larger steps fill whole cells: levels 3 to 11 give a stroke through rows 0, 1 and 2.
      for (int r = upper / 5; r <= lower / 5; ++r)
        cells[static_cast<size_t>((top + r) * cols + plot + c)] = look.trace | ACS_VLINE;
    }
  }
}

// Harmonic j's frequency: whole hertz as they are, else with hundredths.
std::string harmonic_hertz(const PanelSound& sound, int j) {
  // Integer hundredths keep the multiples exact: with 22005, harmonic 3 is 66015 and prints
  // "660.15", while harmonic 20 is 440100 and prints "4401".
  const int64_t h = j * hundredths(sound);
  char text[32];
  if (h % 100 == 0)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(h / 100));
  else
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(h / 100), static_cast<long long>(h % 100));
  return text;
}

// Under the title and the scale comes one row for each listed harmonic, then a count of those left
// out. Columns are fixed from the left, and the bar absorbs whatever width remains.
void draw_spectrum(std::vector<chtype>& cells, int cols, const PanelLayout& layout, const PanelSound& sound,
                   const PanelLook& look) {
  const PanelRect& area = layout.spectrum;
  if (area.rows < 2) return;
  fill_row(cells, cols, area.top, area.left, area.cols, look.title | ' ');
  put_text(cells, cols, area.top, area.left, " Spectrum: Hz, dB in the output, phase", look.title, area.cols);

  const std::vector<Share> shares = harmonic_shares(sound);
  const int64_t sum = mixed_sum(shares);
  const SpectrumRows listed = spectrum_rows(shares, layout.bars);
  // Numbers of three digits and more widen the label column by what they
  // need, so that no number is cut and a blank stays before the bars.
  int label_cols = kShareLabel;
  // snprintf with no buffer only returns the length: harmonic 100 needs 3 + 1 = 4 columns.
  // kShareLabel remains the minimum.
  for (const int j : listed.harmonics) label_cols = std::max(label_cols, std::snprintf(nullptr, 0, "%d", j) + 1);

  // The bar takes what the figures leave; the share only beside a bar of 8.
  const int room = area.cols - label_cols - kSpectrumText;
  // The share is dropped first when space is short; its columns then go to the bar.
  const bool with_share = room - kShareValue >= 8;
  const int bar_cols = std::max(with_share ? room - kShareValue : room, 0);
  const int scale_row = area.top + 1, text_left = area.left + label_cols, bar_left = text_left + kSpectrumText;
  put_text(cells, cols, scale_row, text_left, "frequency     level    deg", look.axis, kSpectrumText);
  // Below 8 columns the scale labels would run into each other. With 20 they start at bar columns
  // 0, 9 and 19.
  if (bar_cols >= 8) {
    put_text(cells, cols, scale_row, bar_left, "-60", look.axis, 3);
    put_text(cells, cols, scale_row, bar_left + bar_cols / 2 - 1, "-30", look.axis, 3);
    put_text(cells, cols, scale_row, bar_left + bar_cols - 1, "0", look.axis, 1);
  }
  if (with_share) put_text(cells, cols, scale_row, bar_left + bar_cols, "share", look.axis, kShareValue);

  // Starts on the scale row and is raised before each harmonic, so the first lands at top + 2 and
  // the note after the loop goes to row + 1.
  int row = area.top + 1;
  for (const int j : listed.harmonics) {
    // Harmonics count from 1, the shares from 0.
    const Share& share = shares[static_cast<size_t>(j - 1)];
    ++row;
    char text[64];
    std::snprintf(text, sizeof text, "%2d", j);
    put_text(cells, cols, row, area.left, text, look.axis, label_cols);
    const std::string hertz = harmonic_hertz(sound, j);
    if (share.above_half_rate) {
      std::snprintf(text, sizeof text, "%9s Hz ", hertz.c_str());
      put_text(cells, cols, row, text_left, text, look.axis, area.cols - label_cols);
      // "%9s Hz " fills 13 columns, so the note starts right after it, in place of level, phase
      // and bar.
      put_text(cells, cols, row, text_left + 13, "skipped: at or above rate/2", look.skipped,
               area.cols - label_cols - 13);
      continue;
    }
    // Zero here keeps silent harmonics, and a sum of zero, away from the division and the
    // logarithm below.
    const int64_t a = share.amplitude > 0 && sum > 0 ? share.amplitude : 0;
    // The level is in tenths of a dB. An amplitude of half the sum is about -6.0 dB; with a level
    // of -30 the figure becomes -9.0.
    const double db = a > 0 ? 20 * std::log10(static_cast<double>(a) / static_cast<double>(sum)) + sound.level / 10.0
                            : -HUGE_VAL;
    const int phase = sound.phases ? sound.phases[j - 1] : 0;
    std::snprintf(text, sizeof text, "%9s Hz %6s dB %3d ", hertz.c_str(), meter_figure(db).c_str(), phase);
    put_text(cells, cols, row, text_left, text, look.axis, kSpectrumText);
    // Maps the floor to 0 and 0 dB to 1. With a floor of -60, a figure of -15 gives 0.75, or 15 of
    // 20 bar columns.
    const double above = a > 0 ? std::clamp((db - kSpectrumFloor) / -kSpectrumFloor, 0.0, 1.0) : 0.0;
    fill_row(cells, cols, row, bar_left, static_cast<int>(std::lround(above * bar_cols)), look.bar | ' ');
    if (!with_share) continue;
    // Rounds to the nearest percent in integers: 1 of 3 gives (200 + 3) / 6 = 33, and 2 of 3 gives
    // 403 / 6 = 67.
    const int percent = sum > 0 ? static_cast<int>((a * 200 + sum) / (2 * sum)) : 0;
    std::snprintf(text, sizeof text, " %3d%%", percent);
    put_text(cells, cols, row, bar_left + bar_cols, text, look.axis, kShareValue);
  }
  if (listed.left_out > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%d more not listed: quieter or silent", listed.left_out);
    put_text(cells, cols, row + 1, area.left, text, look.axis, area.cols);
  }
}

// Title with the level, then a row each for peak and RMS: the figure and a
// bar from kMeterFloor dBFS at its left end to 0 dBFS at its right end.
void draw_meter(std::vector<chtype>& cells, int cols, const PanelLayout& layout, const MeterShown& meter,
                const PanelLook& look) {
  const PanelRect& area = layout.meter;
  if (area.empty()) return;
  char level[16], title[64];
  format_level(level, sizeof level, meter.level);
  std::snprintf(title, sizeof title, " %s %s dB; %s %d..0 dBFS", meter.muted ? "MUTE " : "Level", level,
                meter.stereo ? "peak L/R" : "meter", kMeterFloor);
  fill_row(cells, cols, area.top, area.left, area.cols, look.title | ' ');
  put_text(cells, cols, area.top, area.left, title, look.title, area.cols);

  const int bar_cols = area.cols - kMeterLabel;
  const struct {
    // Both arrays have two rows of one type, so a single loop draws either. In stereo the rows are
    // the peaks of the two channels, and RMS is not shown.
    const char* name;
    double db;
  } mono[] = {{"Peak", meter.reading.peak}, {"RMS", meter.reading.rms}},
    stereo[] = {{"Left", meter.reading.peak}, {"Right", meter.right.peak}};
  const auto& rows = meter.stereo ? stereo : mono;
  for (int i = 0; i < 2; ++i) {
    const int row = area.top + 1 + i;
    // Cleared first because update_meter draws over a copy of the old cells, where a shorter bar
    // would leave the end of a longer one behind.
    fill_row(cells, cols, row, area.left, area.cols, look.back | ' ');
    char text[24];
    std::snprintf(text, sizeof text, "%-5s%6s", rows[i].name, meter_figure(rows[i].db).c_str());
    put_text(cells, cols, row, area.left, text, look.axis, kMeterLabel);
    if (bar_cols <= 0) continue;
    // Minus infinity clamps to 0, so silence needs no case of its own.
    const double above = std::clamp((rows[i].db - kMeterFloor) / -kMeterFloor, 0.0, 1.0);
    fill_row(cells, cols, row, area.left + kMeterLabel, static_cast<int>(std::lround(above * bar_cols)),
             look.bar | ' ');
  }
}

}  // namespace

// The negated test also catches NaN, which fails every comparison.
std::string meter_figure(double db) {
  if (!(db > -1000)) return "-inf";
  char text[16];
  // A value such as -0.04 prints as "-0.0" here, which the next step turns into "0.0".
  std::snprintf(text, sizeof text, "%.1f", db);
  // A value that rounds to zero from below is no level below full scale.
  return std::strcmp(text, "-0.0") == 0 ? "0.0" : text;
}

PanelLook panel_look(bool colours) {
  return {look_of(Look::panel_back, colours), look_of(Look::panel_title, colours),
          look_of(Look::panel_trace, colours), look_of(Look::panel_axis, colours),
          look_of(Look::panel_bar, colours),  look_of(Look::panel_skipped, colours)};
}

// The layout for what the spectrum lists of this sound.
static PanelLayout layout_for(const PanelSound& sound, int rows, int cols) {
  // Counts only harmonics that are below half the rate and have an amplitude, so the layout
  // reserves bars for what can be heard. Rendering and meter updates both come through here and so
  // agree on where the meter lies.
  const std::vector<Share> shares = harmonic_shares(sound);
  const auto sounding = std::count_if(shares.begin(), shares.end(),
                                      [](const Share& s) { return !s.above_half_rate && s.amplitude > 0; });
  return panel_layout(rows, cols, sound.harmonics, static_cast<int>(sounding));
}

std::vector<chtype> render_panel(const PanelSound& sound, int rows, int cols, const PanelLook& look,
                                 const MeterShown& meter) {
  // Negative sizes count as zero and return an empty grid. Otherwise each cell starts as
  // background, so the drawing functions need only write what differs from it.
  std::vector<chtype> cells(static_cast<size_t>(std::max(rows, 0) * std::max(cols, 0)), look.back | ' ');
  if (cells.empty()) return cells;
  const PanelLayout layout = layout_for(sound, rows, cols);
  draw_meter(cells, cols, layout, meter, look);
  draw_scope(cells, cols, layout, sound, look);
  draw_spectrum(cells, cols, layout, sound, look);
  return cells;
}

// An empty rectangle forgets the drawn state, so the panel is rendered anew when it next appears
// and update_meter writes nothing meanwhile.
bool Panel::update(const PanelSound& sound, const PanelRect& rect, const PanelLook& look, bool repaint) {
  if (rect.empty()) {
    drawn_ = false;
    return false;
  }
  // The order matters: harmonics are compared before the levels, so std::equal never reads past
  // the caller's array.
  const bool same = drawn_ && rect == rect_ && std::memcmp(&look, &look_, sizeof look) == 0 &&
                    sound.table == sound_.table && sound.bits == sound_.bits && sound.rate == sound_.rate &&
                    sound.freq == sound_.freq && sound.pitch == sound_.pitch && sound.harmonics == sound_.harmonics &&
                    sound.level == sound_.level && std::equal(levels_.begin(), levels_.end(), sound.levels) &&
                    (sound.phases ? phases_.size() == levels_.size() &&
                                        std::equal(phases_.begin(), phases_.end(), sound.phases)
                                  : phases_.empty());
  if (same && !repaint) return false;
  // An unchanged panel that needs repainting skips this and writes the stored cells again.
  if (!same) {
    cells_ = render_panel(sound, rect.rows, rect.cols, look, meter_);
    // This copies the pointers only. The levels and phases are copied separately so that the next
    // comparison sees old values even if the caller changed its arrays in place.
    sound_ = sound;
    levels_.assign(sound.levels, sound.levels + std::max(sound.harmonics, 0));
    if (sound.phases)
      phases_.assign(sound.phases, sound.phases + std::max(sound.harmonics, 0));
    else
      phases_.clear();
    rect_ = rect;
    look_ = look;
    drawn_ = true;
  }
  put_rows(0, rect.rows);
  return true;
}

// The reading is stored even while nothing is drawn, so that the next full render starts with it.
bool Panel::update_meter(const MeterShown& meter) {
  if (meter == meter_) return false;
  meter_ = meter;
  if (!drawn_) return false;
  // The stored pointers lead to the caller's arrays, which may have changed since; the panel's own
  // copies give the layout that is on the screen.
  PanelSound drawn = sound_;
  drawn.levels = levels_.data();  // as they were drawn
  drawn.phases = phases_.empty() ? nullptr : phases_.data();
  const PanelLayout layout = layout_for(drawn, rect_.rows, rect_.cols);
  if (layout.meter.empty()) return false;
  // Drawn into a copy to see whether any cell differs: going from -12.31 to -12.34 prints "-12.3"
  // both times and usually moves no bar, so nothing is written.
  std::vector<chtype> cells = cells_;
  draw_meter(cells, rect_.cols, layout, meter_, look_);
  if (cells == cells_) return false;
  cells_ = std::move(cells);
  put_rows(layout.meter.top, layout.meter.rows);
  return true;
}

// Writes into stdscr without refreshing, and puts the cursor back where the form had it. Rows are
// relative to the panel's top, and those beyond its height are dropped.
void Panel::put_rows(int first, int count) const {
  int y, x;
  getyx(stdscr, y, x);
  for (int r = first; r < first + count && r < rect_.rows; ++r)
    mvwaddchnstr(stdscr, rect_.top + r, rect_.left, cells_.data() + static_cast<size_t>(r * rect_.cols), rect_.cols);
  wmove(stdscr, y, x);
}
