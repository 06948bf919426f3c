// SPDX-License-Identifier: BSD-2-Clause
// What the OSS layers of Linux grant, as measured on them: the format SETFMT
// sets, the layout a fresh open reports and what SETFRAGMENT grants. Sizes
// are in bytes; a frame is given in bits so that 4-bit samples count too.
#pragma once

#include <cstdint>
#include <optional>

#include "options.h"

namespace ossemu {

struct FormatGrant {
  int format;  // the format in use afterwards
  int err;     // 0 or EINVAL
};
// padsp sets a format it cannot play to the nearest it can: S8 to U8,
// U16_BE to S16_BE, any other code to S16_LE.
FormatGrant padsp_format(unsigned asked, int current);
// aoss refuses the formats ALSA's PulseAudio plugin cannot play (IMA ADPCM,
// S8, U16_LE, U16_BE, MPEG) with EINVAL but keeps them; any other code that
// is not a format it plays sets U8.
FormatGrant aoss_format(unsigned asked, int current);

// padsp: twelve fragments sharing half a second, at least 1024 bytes each,
// for the format, rate and mode in use.
Layout padsp_layout(int rate, int frame_bits);
// padsp grants the size and the count exactly, but for the count 0x7fff ("no
// limit": twelve) and counts below 2 (as many as make half a second, at
// least 2). A size below one frame means "any": the count shares half a
// second as on a fresh open (twelve for 0, 1 or 0x7fff).
Layout padsp_grant(unsigned selector, int rate, int frame_bits);

// aoss: four periods filling at most a quarter of a second, or 1024 periods
// of 512 frames when such a period would be shorter than 256 frames.
Layout aoss_layout(int rate, int frame_bits);
// aoss: a buffer of 16 fragments of the size asked for, shared by the count
// asked for rounded down to a power of two, but fragments no shorter than
// asked, than 128 bytes or than 5 ms. Nothing (EINVAL) for a count below 3.
std::optional<Layout> aoss_grant(unsigned selector, int rate, int frame_bits);

}  // namespace ossemu
