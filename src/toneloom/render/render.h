// SPDX-License-Identifier: BSD-2-Clause
// toneloom --render: the sound the settings would play, written to a file
// or a pipe as fast as it can be mixed, with no device and no form.
#pragma once

#include <string>

#include "settings.h"

struct RenderAsk {
  std::string path;  // "-" for standard output
  double seconds = 0;
  bool force = false;  // an existing file may be replaced
  bool raw = false;    // samples only, no header
};

// Writes the sound; 0, or the error number after its line through err_rpt.
// Nothing is left of a file that was not written whole.
int render_sound(const Settings& settings, const RenderAsk& ask);
