// SPDX-License-Identifier: BSD-2-Clause
// Opens and sizes the sound device: the one place that picks the output,
// asks it for the settings and works out the fragment layout it granted.
#pragma once

#include <string>
#include <vector>

#include "output.h"

// The highest rate played: the base tables hold one second each.
constexpr int kMaxRate = 1000000;

// Everything the device granted, and the stream open on it.
struct Device {
  void* stream;         // the open stream, device_sink()'s context; null once closed
  int rate;             // samples per second
  int format;           // bits per sample
  int stereo;           // 0 mono, 1 stereo
  int fragment_bytes;   // whole frames of the fragment the device granted
  int fragment_frames;  // samples per fragment (per channel)
  int fragment_us;      // one fragment in microseconds, at most INT_MAX
  int fragments;        // fragments in the device's buffer, as granted
  const char* refused;  // why a grant was refused (OpenStep::grant), else null
};

// Which outputs may play, chosen once at start-up: the table (the built-in
// one, or a test's), the `output` setting ("auto" or a name in the table)
// and each output's device, in table order.
struct OutputChoice {
  const OutputTable* table;
  std::string name;
  std::vector<std::string> devices;
};
void choose_outputs(OutputChoice choice);

// Opens the chosen output with the asked settings (ask.device is replaced
// by that output's device). With "auto" the outputs are tried in table
// order, the next only when the device of the one before does not exist
// (ENOENT, ENODEV, ENXIO); the first one's failure is the one returned.
// The first open that succeeds fixes the output: reopens use it alone.
// Returns 0 and fills *granted, or returns -1 with errno set and *failed
// naming the step that failed; nothing is left open then. A grant
// that cannot be played is refused (EINVAL, OpenStep::grant,
// granted->refused says why): a rate below 1 or above kMaxRate, a mode other
// than mono or stereo, a fragment smaller than one frame. Other fragments
// are played in whole frames only.
int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed);

// Closes the device through its output and marks it closed (stream null).
void close_device(Device& device);

// What the mixer writes through: the open output, with Device::stream as
// its context. Its answers are counted on the way: the underruns and the
// largest delay of the outputs that tell them.
const OutputOps& device_sink();
// Bytes the device takes now without blocking, part of a fragment counted,
// from what the output knows without a request of the device; -1 when
// unknown or closed.
long device_free_bytes(const Device& device);
// The verbose report's lines: the output's own after the granted settings,
// and at the end the underruns and the largest delay since the outputs
// were chosen, for an output that tells them.
void report_grant(const Device& device);
void report_end();
// Closes the device open now, if one is: the way out of a failure that has
// the device out of reach.
void close_open_device();

// The output that opened (or, before any open, the first in the table).
const OutputOps& device_output();
// Its device, as configured.
const char* device_name();

// The message for a failed open at `step`, naming the output's device
// (the OSS texts name none); for a refused grant, why it was refused.
const char* open_failure_message(OpenStep step, const Device& granted);
// The message for a failed reopen in card settings, whatever the step.
const char* reopen_failure_message(OpenStep step, const Device& granted);

// After a failed open under "auto": one line for each output tried after the
// first, with that output's own reason ("ALSA device \"default\": ...").
const std::vector<std::string>& other_failures();
// After a failed open of one output: its own reason, as a line like those
// above, or empty when it has none beyond the error number.
std::string own_failure_line();
