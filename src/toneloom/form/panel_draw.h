// SPDX-License-Identifier: BSD-2-Clause
// The panel's drawing: the scope and the spectrum in the curses
// line-drawing set, so that any terminal shows them without a UTF-8 locale.
#pragma once

#include <curses.h>

#include <string>
#include <vector>

#include "panel_model.h"

struct PanelLook {
  chtype back, title, trace, axis, bar, skipped;
};
// The form's colour pairs, or attributes only (no colours, or NO_COLOR set).
PanelLook panel_look(bool colours);

// The panel's cells, row by row, `rect.rows` x `rect.cols`.
std::vector<chtype> render_panel(const PanelSound& sound, int rows, int cols, const PanelLook& look,
                                 const MeterShown& meter = {});

// The meter's figure: "-18.0", or "-inf" for silence (plain ASCII, as the
// panel's other texts, which need no UTF-8 locale).
std::string meter_figure(double db);

// Draws into stdscr, the cursor left where it was, and remembers what it
// showed: drawing again with the same inputs only puts the same cells back
// (when `repaint`, after the form drew over them) or does nothing.
class Panel {
 public:
  // True when cells were written (the caller refreshes).
  bool update(const PanelSound& sound, const PanelRect& rect, const PanelLook& look, bool repaint);
  // Only the meter's rows, when what they show changed. True when cells
  // were written.
  bool update_meter(const MeterShown& meter);
  void forget() { drawn_ = false; }

 private:
  bool drawn_ = false;
  PanelSound sound_{};
  std::vector<int> levels_;
  std::vector<int> phases_;
  PanelRect rect_;
  PanelLook look_{};
  MeterShown meter_;
  std::vector<chtype> cells_;

  void put_rows(int first, int count) const;
};
