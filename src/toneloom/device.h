// Opens and sizes the sound device: the one place that picks the output,
// asks it for the settings and works out the fragment layout it granted.
#pragma once

#include "output.h"

// Everything the device granted.
struct Device {
  int handle;           // the output's handle (toneloom keeps it in DAC)
  int rate;             // samples per second
  int format;           // bits per sample
  int stereo;           // 0 mono, 1 stereo
  int fragment_bytes;   // one fragment in bytes
  int fragment_frames;  // samples per fragment (per channel)
  int fragment_us;      // one fragment in microseconds
};

// Opens the output with the asked settings. Returns the handle and fills
// *granted, or returns -1 with errno set and *failed naming the step that
// failed; nothing is left open then.
int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed);

// The output the device is opened with; the mixer writes through it and the
// program closes the handle with it.
const OutputOps& device_output();
