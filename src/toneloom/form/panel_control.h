// SPDX-License-Identifier: BSD-2-Clause
// The panel as the loop shows it: what the mixer plays now, beside the form
// on a wide screen, or in place of the harmonic rows when asked for on a
// narrow one.
#pragma once

#include "device.h"
#include "sound.h"

// The panel key: shows the panel where this screen size hides it, or hides
// it. The choice holds through resizes. The caller redraws the screen.
void panel_toggle();

// Draws the panel of `sound`, played at `device`'s rate and format, into stdscr when what it shows changed; with `repaint`
// also puts its cells back after the form drew over them. True when cells
// were written (the caller refreshes).
bool panel_refresh(const Sound& sound, const Device& device, bool repaint);

// Whether the panel lies over the form (in place of the harmonic rows), so
// that field drawing can cover it.
bool panel_over_form();

// Where the screen has room right of the form: the panel key's hint on the
// mode row, which the form's texts fill.
void panel_hint();

// The meter: peak and RMS of the fragment last written (`bits` 8 or 16, 0
// when none was; `channels` 1 or 2, a stereo one measured left and right
// apart), and the level. Measured and drawn at most four times a
// second, and only while the panel shows; `at_once` after a level key. The
// level is the sound's. True when cells were written (the caller refreshes).
bool panel_meter(const unsigned char* played, int bytes, int bits, int channels, const Sound& sound, bool at_once);
