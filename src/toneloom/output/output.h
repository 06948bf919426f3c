// SPDX-License-Identifier: BSD-2-Clause
// What toneloom asks of a sound output. Each output (OSS first, others
// beside it) is one file behind this table of functions; nothing else in the
// program makes a device request.
#pragma once

#include <cstddef>
#include <string>

struct Settings;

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

// One output: what it is called, where its device is set, and the calls
// that play through it. Each output is one file that defines one of these;
// outputs.cc lists the ones built in.
struct OutputOps {
  const char* name = nullptr;            // the `output` setting's word: "oss"
  const char* sound_word = nullptr;      // what the form's header says plays: "OSS"
  const char* device_key = nullptr;      // the configuration key of its device: "dacfile"
  const char* device_default = nullptr;  // the device when that key is unset
  // The setting that key also fills (Settings::dac for OSS), or null.
  std::string Settings::*device_setting = nullptr;
  // Opens the device and asks for the settings. Returns a handle (>= 0) and
  // fills *grant, or returns -1 with errno set and *failed naming the step;
  // nothing is left open then.
  int (*open)(const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) = nullptr;
  // Whole fragments writable without blocking; 0 when full; -1 with errno.
  int (*room)(int handle) = nullptr;
  // Writes one fragment, or the rest of one; the count written, which can be
  // short (a signal came) or 0, or -1 with errno.
  long (*write)(int handle, const void* data, size_t bytes) = nullptr;
  void (*close)(int handle) = nullptr;
  // The message of a failed open at `step` (never OpenStep::grant) on device.
  const char* (*failure_text)(OpenStep step, const char* device) = nullptr;
  // The members below may be null.
  // Why the last call failed, in the output's own words (ALSA's text);
  // null or empty when errno says it all.
  const char* (*own_reason)() = nullptr;
  // Lines of the verbose report on standard output: after the granted
  // settings, and at the end.
  void (*report_grant)(int handle, const char* device) = nullptr;
  void (*report_end)(const char* device) = nullptr;
  // Bytes the device takes now without blocking, part of a fragment
  // counted, as of the last room query less what was written since (so the
  // loop can tell when the next fragment fits without asking the device
  // again); -1 when unknown. Null: the loop keeps a rhythm of 25 ms.
  long (*free_bytes)(int handle) = nullptr;
};

// The outputs built in, in the order `auto` tries them (OSS first).
struct OutputTable {
  const OutputOps* const* outputs;
  int count;
  const OutputOps* find(const char* name) const;
};
const OutputTable& built_in_outputs();
// Outputs this toneloom knows of but was built without, null-terminated;
// asking for one is refused with its own message.
struct OutputNotBuilt {
  const char* name;  // its `output` word
  const char* word;  // its name in the refusal: "ALSA"
};
extern const OutputNotBuilt outputs_not_built[];

extern const OutputOps oss_output;
