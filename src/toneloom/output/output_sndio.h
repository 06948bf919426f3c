// SPDX-License-Identifier: BSD-2-Clause
// The sndio output (libsndio), beside OSS behind output.h. Only built where
// sndio is found (SONIKIT_SNDIO).
#pragma once

#include "output.h"

extern const OutputOps sndio_output;

