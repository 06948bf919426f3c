// SPDX-License-Identifier: BSD-2-Clause
// What toneloom asks of a sound output. Each output (OSS first, others
// beside it) is one file behind this table of functions; nothing else in the
// program makes a device request.
#pragma once

#include <cstddef>

// The settings asked for.
struct OutputAsk {
  const char* device;  // device path or name
  int rate;            // samples per second
  int format;          // bits per sample, 8 or 16; 0 lets the device choose
  int stereo;          // 0 mono, 1 stereo, -1 stereo when the device has it
  int fragments;       // fragments in the device's buffer
  int persec;          // fragments per second wanted
  bool exact_format;   // a granted format other than a non-zero asked one fails
};

// The settings granted, as the device reports them.
struct OutputGrant {
  int rate;
  int format;
  int stereo;
  int fragment_bytes;  // one fragment as the device counts it
  int fragments;       // fragments in the device's buffer
};

// Where an open failed; each step has its own message at start-up. grant is
// set by the device routine, not by an output: the device granted settings
// that toneloom cannot play.
enum class OpenStep { device, format, fragments, grant };

struct OutputOps {
  const char* name;
  // Opens the device and asks for the settings. Returns a handle (>= 0) and
  // fills *grant, or returns -1 with errno set and *failed naming the step;
  // nothing is left open then.
  int (*open)(const OutputAsk& ask, OutputGrant* grant, OpenStep* failed);
  // Whole fragments writable without blocking; 0 when full; -1 with errno.
  int (*room)(int handle);
  // Writes one fragment, or the rest of one; the count written, which can be
  // short (a signal came) or 0, or -1 with errno.
  long (*write)(int handle, const void* data, size_t bytes);
  void (*close)(int handle);
};

extern const OutputOps oss_output;
