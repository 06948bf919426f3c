// SPDX-License-Identifier: BSD-2-Clause
// The ALSA output (libasound), beside OSS behind output.h. Only built where
// ALSA is found (SONIKIT_ALSA); one device is open at a time.
#pragma once

#include "output.h"

extern const OutputOps alsa_output;

// ALSA's own text for the last failure: its message when it gave one,
// else the text of its error code. Empty before any failure.
const char* alsa_error_text();

// Underruns recovered since the program started, over every reopen.
unsigned long alsa_underruns();

// The granted buffer of the open device in frames, or 0.
unsigned long alsa_buffer_frames(int handle);

// The largest delay ALSA reported between writing a frame and hearing it,
// asked after every write since the program started, in microseconds.
long alsa_largest_delay_us();
