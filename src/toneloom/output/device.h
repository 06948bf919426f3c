// SPDX-License-Identifier: BSD-2-Clause
// Opens and sizes the sound device: the one place that picks the output,
// asks it for the settings and works out the fragment layout it granted.
#pragma once

#include "output.h"

// The highest rate played: the base tables hold one second each.
constexpr int kMaxRate = 1000000;

// Everything the device granted.
struct Device {
  int handle;           // the output's handle (toneloom keeps it in DAC)
  int rate;             // samples per second
  int format;           // bits per sample
  int stereo;           // 0 mono, 1 stereo
  int fragment_bytes;   // whole frames of the fragment the device granted
  int fragment_frames;  // samples per fragment (per channel)
  int fragment_us;      // one fragment in microseconds, at most INT_MAX
  int fragments;        // fragments in the device's buffer, as granted
  const char* refused;  // why a grant was refused (OpenStep::grant), else null
};

// Opens the output with the asked settings. Returns the handle and fills
// *granted, or returns -1 with errno set and *failed naming the step that
// failed; nothing is left open then. A grant that cannot be played is
// refused (EINVAL, OpenStep::grant, granted->refused says why): a rate below
// 1 or above kMaxRate, a mode other than mono or stereo, a fragment smaller
// than one frame. Other fragments are played in whole frames only.
int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed);

// The output the device is opened with; the mixer writes through it and the
// program closes the handle with it.
const OutputOps& device_output();

// The message for a failed open at `step`: the OSS device's texts, or texts
// that name the ALSA device when it was ALSA that failed; for a refused
// grant, why it was refused.
const char* open_failure_message(OpenStep step, const Device& granted);

// The message for a failed reopen in card settings: one for every step of
// the output, and why a grant was refused.
const char* reopen_failure_message(OpenStep step, const Device& granted);

// What the verbose report adds on ALSA. After a failed open: one line on
// standard error with ALSA's own text, when ALSA was tried. In the report
// of the granted settings: the period and buffer. At the end: the underruns
// and the largest delay ALSA reported. Nothing on OSS.
void report_open_failure_detail();
void report_output_grant();
void report_output_end();
