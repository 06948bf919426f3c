// SPDX-License-Identifier: BSD-2-Clause
// The ALSA output (libasound), beside OSS behind output.h. Only built where
// ALSA is found (SONIKIT_ALSA).
#pragma once

#include "output.h"

extern const OutputOps alsa_output;

// ALSA's own text for the last failure: its message when it gave one,
// else the text of its error code. Empty before any failure.
const char* alsa_error_text();

// The granted buffer of an open stream in frames.
unsigned long alsa_buffer_frames(void* context);
