// SPDX-License-Identifier: BSD-2-Clause
// What each kind of cell looks like, in colour or on a terminal drawn
// without colours: one table for the form and the panel.
#pragma once

#include <curses.h>

enum class Look {
  banner,  // the program's name, the version row
  art,     // the wave beside the name
  info,    // the info rows, the panel key's hint
  card,    // the card settings row
  label,   // the harmonic rows' labels
  field,   // the fields
  // The panel, in the form's colours.
  panel_back,
  panel_title,
  panel_trace,
  panel_axis,
  panel_bar,
  panel_skipped,
};

// The attributes of `look`: its colour pair (set up by init_colours()) when
// `colours`, else its plain attribute.
chtype look_of(Look look, bool colours);
