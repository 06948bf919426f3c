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

// The message for a failed open at `step`: the OSS device's texts, or texts
// that name the ALSA device when it was ALSA that failed.
const char* open_failure_message(OpenStep step);

// The message for a failed reopen in card settings (one for every step).
const char* reopen_failure_message();

// What the verbose report adds on ALSA. After a failed open: one line on
// standard error with ALSA's own text, when ALSA was tried. In the report
// of the granted settings: the period and buffer. At the end: the underruns
// and the largest delay ALSA reported. Nothing on OSS.
void report_open_failure_detail();
void report_output_grant();
void report_output_end();
