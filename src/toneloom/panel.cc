// The live panel: the scope of one period of the mix and the share of each
// harmonic, drawn with the curses line-drawing set so that any terminal
// shows it without a UTF-8 locale.
#include "panel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fastmix.h"

namespace {

// The mixer's own code, from phase 0, so the picture is what is played.
template <typename Sample>
bool mix_from_phase_zero(const PanelSound& s, int16_t* out, int n) {
  // Every harmonic starts at offset 0 on each call, so the same sound gives the same picture. A
  // negative channel count becomes an empty vector, not a huge size.
  std::vector<uint32_t> off(static_cast<size_t>(std::max(s.channels, 0)), 0u);
  return fast_mix_fragment(out, n, static_cast<const Sample*>(s.table), s.bits == 16 ? 0 : 128, s.rate, s.freq,
                           s.levels, s.channels, off.data());
}

// 0 means there is no period to show. Two periods are taken when one has fewer samples than there
// are columns: 44100 Hz at 440 Hz is 100 samples, so 120 columns show two periods and 80 show one.
int periods_for(const PanelSound& s, int columns) {
  if (s.freq <= 0 || s.rate == 0) return 0;
  return s.rate / static_cast<uint32_t>(s.freq) < static_cast<uint32_t>(columns) ? 2 : 1;
}

// Cuts the text at room characters and at the right edge, so it cannot run on into the next row of
// the flat array. The row is not checked and must be inside the panel. The cast to unsigned char
// keeps a negative char from spilling into the attribute bits.
void put_text(std::vector<chtype>& cells, int cols, int row, int col, const char* text, chtype attr, int room) {
  for (int i = 0; text[i] && i < room && col + i < cols; ++i)
    cells[static_cast<size_t>(row * cols + col + i)] = attr | static_cast<unsigned char>(text[i]);
}

void fill_row(std::vector<chtype>& cells, int cols, int row, int col, int width, chtype cell) {
  for (int i = 0; i < width && col + i < cols; ++i) cells[static_cast<size_t>(row * cols + col + i)] = cell;
}

// Scan lines 1, 3, 5, 7 and 9 of a cell, top to bottom.
chtype scan_line(int level) {
  // The ACS_ values come from a table that curses fills when it starts, so drawing needs an
  // initialised screen.
  switch (level) {
    case 0: return ACS_S1;
    case 1: return ACS_S3;
    case 2: return ACS_HLINE;
    case 3: return ACS_S7;
    default: return ACS_S9;
  }
}

void draw_scope(std::vector<chtype>& cells, int cols, const PanelLayout& layout, const PanelSound& sound,
                const PanelLook& look) {
  const PanelRect& area = layout.scope;
  const int width = area.cols - kScopeAxis;
  const int rows = layout.plot_rows;
  if (width <= 0 || rows <= 0) return;
  const ScopeTrace trace = scope_trace(sound, width);

  char title[96];
  if (trace.periods == 0)
    std::snprintf(title, sizeof title, " Scope: %d Hz, no period", sound.freq);
  else
    std::snprintf(title, sizeof title, " Scope: %s of %d Hz", trace.periods == 1 ? "one period" : "two periods",
                  sound.freq);
  fill_row(cells, cols, area.top, area.left, area.cols, look.title | ' ');
  put_text(cells, cols, area.top, area.left, title, look.title, area.cols);

  // panel_layout gives an odd number of plot rows, so rows / 2 is the exact middle: row 3 of 7.
  const int top = area.top + 1, zero_row = rows / 2, plot = area.left + kScopeAxis;
  for (int r = 0; r < rows; ++r) {
    const bool tick = r == 0 || r == zero_row || r == rows - 1;
    const char* label = r == 0 ? "+FS" : r == zero_row ? "  0" : r == rows - 1 ? "-FS" : "";
    put_text(cells, cols, top + r, area.left, label, look.axis, 3);
    cells[static_cast<size_t>((top + r) * cols + area.left + 3)] = look.axis | (tick ? ACS_LTEE : ACS_VLINE);
  }
  // Drawn before the trace, which overwrites it wherever the two meet.
  fill_row(cells, cols, top + zero_row, plot, width, look.axis | ACS_HLINE);

  for (int c = 0; c < width; ++c) {
    // The range includes the first sample of the next column, so neighbouring columns share a
    // sample and the trace has no gaps on steep slopes.
    const auto begin = trace.samples.begin() + trace.first(c, width);
    const auto end = trace.samples.begin() + trace.last(c, width) + 1;
    const auto [low, high] = std::minmax_element(begin, end);
    // Levels count downwards from the top, so the highest sample has the smaller level and upper
    // is at most lower.
    const int upper = scope_level(*high, rows), lower = scope_level(*low, rows);
    if (upper / 5 == lower / 5) {
      cells[static_cast<size_t>((top + upper / 5) * cols + plot + c)] =
          look.trace | scan_line((upper % 5 + lower % 5) / 2);
    } else if (lower - upper <= 2) {
      // A small step across the boundary of two cells: a line in each, not a
      // stroke through both.
      cells[static_cast<size_t>((top + upper / 5) * cols + plot + c)] = look.trace | scan_line(upper % 5);
      cells[static_cast<size_t>((top + lower / 5) * cols + plot + c)] = look.trace | scan_line(lower % 5);
    } else {
      for (int r = upper / 5; r <= lower / 5; ++r)
        cells[static_cast<size_t>((top + r) * cols + plot + c)] = look.trace | ACS_VLINE;
    }
  }
}

void draw_spectrum(std::vector<chtype>& cells, int cols, const PanelLayout& layout, const PanelSound& sound,
                   const PanelLook& look) {
  const PanelRect& area = layout.spectrum;
  if (area.rows < 2) return;
  fill_row(cells, cols, area.top, area.left, area.cols, look.title | ' ');
  put_text(cells, cols, area.top, area.left, " Share of the mix per harmonic", look.title, area.cols);

  const int bar_cols = area.cols - kShareLabel - kShareValue;
  // Too narrow for a readable scale; the title alone stays.
  if (bar_cols < 8) return;
  const int scale_row = area.top + 1, bar_left = area.left + kShareLabel;
  put_text(cells, cols, scale_row, bar_left, "0%", look.axis, 2);
  put_text(cells, cols, scale_row, bar_left + bar_cols / 2 - 1, "50%", look.axis, 3);
  put_text(cells, cols, scale_row, bar_left + bar_cols - 4, "100%", look.axis, 4);

  const std::vector<Share> shares = harmonic_shares(sound);
  const int64_t sum = mixed_sum(shares);
  // layout.bars is clamped to the channel count, so the index stays inside shares.
  for (int j = 1; j <= layout.bars; ++j) {
    const Share& share = shares[static_cast<size_t>(j - 1)];
    const int row = area.top + 1 + j;
    char text[16];
    std::snprintf(text, sizeof text, "%2d", j);
    put_text(cells, cols, row, area.left, text, look.axis, 2);
    if (share.above_half_rate) {
      put_text(cells, cols, row, bar_left, "skipped: at or above rate/2", look.skipped, bar_cols);
      continue;
    }
    // A negative level counts as 0 here as it does in mixed_sum, so no bar can be longer than
    // bar_cols.
    const int64_t a = share.amplitude > 0 && sum > 0 ? share.amplitude : 0;
    // Rounds to nearest in integers by adding half the divisor. One of three equal shares over 40
    // columns gives (80 + 3) / 6 = 13 cells and (200 + 3) / 6 = 33%, so the printed figures need
    // not add up to 100.
    const int length = sum > 0 ? static_cast<int>((a * bar_cols * 2 + sum) / (2 * sum)) : 0;
    const int percent = sum > 0 ? static_cast<int>((a * 200 + sum) / (2 * sum)) : 0;
    fill_row(cells, cols, row, bar_left, length, look.bar | ' ');
    std::snprintf(text, sizeof text, " %3d%%", percent);
    put_text(cells, cols, row, bar_left + bar_cols, text, look.axis, kShareValue);
  }
}

}  // namespace

// Maps a column to its sample by position within the periods shown. With 44100 Hz, 441 Hz, one
// period and 50 columns, column 10 starts at sample 20. The products are taken in 64 bits because
// they can pass the range of int.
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
  // The extra sample is the one last() returns for the final column: two periods of 440 Hz at
  // 44100 Hz are 200 whole samples, so indices 0 to 200 must exist.
  const int count = trace.periods == 0 ? std::max(columns, 1)
                                       : static_cast<int>(static_cast<int64_t>(trace.periods) * sound.rate /
                                                          sound.freq) + 1;
  trace.samples.assign(static_cast<size_t>(count), 0);
  // Returns after the samples are sized and zeroed, so first() and last() still point at valid
  // entries and a flat line is drawn.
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

// Each row has five levels, from 0 for 32767 to 5 * rows - 1 for -32768, rounded to nearest. With
// 7 rows a sample of 0 gives 17: cell 3, middle line, right on the zero line.
int scope_level(int sample, int rows) {
  const int64_t span = 5 * static_cast<int64_t>(rows) - 1;
  return static_cast<int>(((32767 - static_cast<int64_t>(sample)) * span * 2 + 65535) / (2 * 65535));
}

std::vector<Share> harmonic_shares(const PanelSound& sound) {
  std::vector<Share> shares;
  for (int j = 1; j <= sound.channels; ++j) {
    // A harmonic exactly at half the rate is skipped too: at 8000 Hz with a 1000 Hz tone, the
    // fourth gives 4000 >= 4000. The 64-bit product cannot wrap for high harmonics.
    const uint64_t step = static_cast<uint64_t>(j) * static_cast<uint32_t>(sound.freq);
    shares.push_back({sound.levels[j - 1], step >= sound.rate / 2});
  }
  return shares;
}

// The total that stands for 100%. It is 0 when nothing is audible, which draw_spectrum tests
// before dividing.
int64_t mixed_sum(const std::vector<Share>& shares) {
  int64_t sum = 0;
  for (const Share& s : shares)
    if (!s.above_half_rate && s.amplitude > 0) sum += s.amplitude;
  return sum;
}

bool panel_colours() {
  // https://no-color.org: present and not empty.
  const char* no_color = std::getenv("NO_COLOR");
  return has_colors() && !(no_color && *no_color);
}

PanelLook panel_look(bool colours) {
  if (!colours) return {A_NORMAL, A_REVERSE, A_BOLD, A_NORMAL, A_REVERSE, A_BOLD};
  // The form's pairs: label rows, banner, wave art, a field's colours.
  return {COLOR_PAIR(5), COLOR_PAIR(1), A_BOLD | COLOR_PAIR(2), COLOR_PAIR(5), COLOR_PAIR(6), COLOR_PAIR(4)};
}

PanelLayout panel_layout(int rows, int cols, int channels) {
  PanelLayout layout;
  // Rounds down to an odd count so that one row is the middle. 0 becomes -1, hence the max with 0
  // around its uses.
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
  // The 4 rows are the scope's title, the blank row, and the spectrum's title and scale. With 30
  // rows and 10 channels, 16 are left, made odd as 15; the spectrum then starts at row 17 with 13
  // rows, enough for all 10 bars.
  layout.plot_rows = std::max(odd(std::min(std::clamp(rows - 4 - channels, 5, 21), rows - 1)), 0);
  layout.scope = {0, 0, 1 + layout.plot_rows, cols};
  const int below = 1 + layout.plot_rows + 1;  // a blank row between the two
  layout.spectrum = {below, 0, std::max(rows - below, 0), cols};
  layout.bars = std::clamp(layout.spectrum.rows - 2, 0, std::max(channels, 0));
  return layout;
}

// An empty rectangle means no panel; Panel::update takes it as such. On a wide screen any asked
// value but 0 shows the panel, on a narrow one just 1.
PanelRect panel_place(int lines, int cols, int asked) {
  if (cols >= kPanelWideCols) {
    if (asked == 0) return {};
    return {0, 81, lines - 1, cols - 82};
  }
  // The harmonic rows: 10 to LINES - 4, as wide as the form draws.
  if (asked != 1 || lines - 13 < 5 || cols < 40) return {};
  // On 24 lines by 80 columns this is 11 rows, 10 to 20, and 79 columns.
  return {10, 0, lines - 13, std::min(cols, 81) - 1};
}

std::vector<chtype> render_panel(const PanelSound& sound, int rows, int cols, const PanelLook& look) {
  std::vector<chtype> cells(static_cast<size_t>(std::max(rows, 0) * std::max(cols, 0)), look.back | ' ');
  if (cells.empty()) return cells;
  const PanelLayout layout = panel_layout(rows, cols, sound.channels);
  draw_scope(cells, cols, layout, sound, look);
  draw_spectrum(cells, cols, layout, sound, look);
  return cells;
}

// Renders again when something shown has changed; a repaint of the same picture copies the kept
// cells. Returns whether it wrote to stdscr, and leaves the refresh to the caller. An empty
// rectangle forgets the picture, so the next real one is drawn even if the sound is the same.
bool Panel::update(const PanelSound& sound, const PanelRect& rect, const PanelLook& look, bool repaint) {
  if (rect.empty()) {
    drawn_ = false;
    return false;
  }
  // The channel counts are compared before the levels: levels_ has one entry per channel of the
  // last picture, and std::equal reads that many from the new sound.
  const bool same = drawn_ && rect == rect_ && std::memcmp(&look, &look_, sizeof look) == 0 &&
                    sound.table == sound_.table && sound.bits == sound_.bits && sound.rate == sound_.rate &&
                    sound.freq == sound_.freq && sound.channels == sound_.channels &&
                    std::equal(levels_.begin(), levels_.end(), sound.levels);
  if (same && !repaint) return false;
  if (!same) {
    cells_ = render_panel(sound, rect.rows, rect.cols, look);
    sound_ = sound;
    levels_.assign(sound.levels, sound.levels + std::max(sound.channels, 0));
    rect_ = rect;
    look_ = look;
    drawn_ = true;
  }
  // Writing the rows moves the cursor, so its place is saved here and put back afterwards.
  int y, x;
  getyx(stdscr, y, x);
  for (int r = 0; r < rect.rows; ++r)
    mvwaddchnstr(stdscr, rect.top + r, rect.left, cells_.data() + static_cast<size_t>(r * rect.cols), rect.cols);
  wmove(stdscr, y, x);
  return true;
}
