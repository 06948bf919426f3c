// SPDX-License-Identifier: BSD-2-Clause
// The sndio output (libsndio), beside OSS behind output.h. Only built where
// sndio is found (SONIKIT_SNDIO); one device is open at a time.
#pragma once

#include "output.h"

extern const OutputOps sndio_output;

// Underruns seen since the program started, over every reopen: each time
// the server had no more of the stream to play.
unsigned long sndio_underruns();

// The largest delay between writing a frame and hearing it, after every
// write since the program started, in microseconds.
long sndio_largest_delay_us();
