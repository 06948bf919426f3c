// SPDX-License-Identifier: BSD-2-Clause
#include "looks.h"

#include "terminal.h"

namespace {

struct Row {
  Look look;
  chtype colour;
  chtype mono;
};

// Rows are found by their look, not by position, so their order is free; a second row for the same
// look would never be reached.
const Row kLooks[] = {
    {Look::banner, COLOR_PAIR(kBannerPair), A_REVERSE},
    {Look::art, A_BOLD | COLOR_PAIR(kArtPair), A_BOLD},
    {Look::info, COLOR_PAIR(kInfoPair), A_NORMAL},
    {Look::card, COLOR_PAIR(kCardPair), A_BOLD},
    {Look::label, COLOR_PAIR(kLabelPair), A_BOLD},
    {Look::field, COLOR_PAIR(kFieldPair), A_BOLD},
    {Look::panel_back, COLOR_PAIR(kLabelPair), A_NORMAL},
    {Look::panel_title, COLOR_PAIR(kBannerPair), A_REVERSE},
    {Look::panel_trace, A_BOLD | COLOR_PAIR(kArtPair), A_BOLD},
    {Look::panel_axis, COLOR_PAIR(kLabelPair), A_NORMAL},
    {Look::panel_bar, COLOR_PAIR(kFieldPair), A_REVERSE},
    {Look::panel_skipped, COLOR_PAIR(kCardPair), A_BOLD},
};

}  // namespace

// For example, Look::art gives bold with kArtPair in colour, and bold alone without.
chtype look_of(Look look, bool colours) {
  for (const Row& row : kLooks)
    if (row.look == look) return colours ? row.colour : row.mono;
  // Reached only by a look that has no row: an enumerator left out of kLooks draws plain.
  return A_NORMAL;
}
