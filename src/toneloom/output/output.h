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

// What an output says of its stream. A field it cannot tell is -1.
struct OutputState {
  int free_fragments = -1;  // whole fragments writable without blocking, 0 when full; only when the device is asked
  long free_bytes = -1;     // bytes writable without blocking, part of a fragment counted
  long queued_bytes = -1;   // bytes written and not played yet
  long delay_us = -1;       // from writing a frame to hearing it, as measured at the last write
  unsigned ran_dry = 0;     // times the stream ran dry (and was brought back) since the last answer
};

// One output: what it is called, where its device is set, and the calls
// that play through it. Each output is one file that defines one of these;
// outputs.cc lists the ones built in. Every call but open's failure texts
// takes the output's context: context_size bytes that the device routine
// keeps for one open stream, which open fills and close empties.
struct OutputOps {
  const char* name = nullptr;            // the `output` setting's word: "oss"
  const char* sound_word = nullptr;      // what the form's header and its texts call it: "OSS", "ALSA"
  const char* device_key = nullptr;      // the configuration key of its device: "dacfile"
  const char* device_default = nullptr;  // the device when that key is unset
  // The setting that key also fills (Settings::dac for OSS), or null.
  std::string Settings::*device_setting = nullptr;
  // What its texts call a fragment ("period"); null: the OSS device
  // layer's own texts, which name no device.
  const char* fragment_word = nullptr;
  size_t context_size = 0;
  // Its answers say when the stream ran dry and how long the delay is: the
  // verbose report ends with the underruns and the largest delay.
  bool tells_underruns = false;
  // Its open and close may wait for a server with no time-out of their own
  // (a stalled sound server): the device routine bounds them.
  bool may_stall = false;
  // Opens the device and asks for the settings. Returns 0 and fills *grant,
  // or returns -1 with errno set and *failed naming the step; nothing is
  // left open then.
  int (*open)(void* context, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) = nullptr;
  // What the stream holds and takes now. With `ask` the device is asked,
  // as before each write; without, the answer comes from what the output
  // knows without a request of the device (free_fragments -1), for the
  // loop's wait. 0, or -1 with errno.
  int (*state)(void* context, bool ask, OutputState* state) = nullptr;
  // Writes one fragment, or the rest of one; the count written, which can be
  // short (a signal came) or 0, or -1 with errno.
  long (*write)(void* context, const void* data, size_t bytes) = nullptr;
  void (*close)(void* context) = nullptr;
  // The members below may be null.
  // Why the last call failed, in the output's own words (ALSA's text);
  // null or empty when errno says it all.
  const char* (*own_reason)() = nullptr;
  // Lines of the verbose report on standard output, after the granted
  // settings.
  void (*report_grant)(void* context, const char* device) = nullptr;
};

// Frames in one fragment of the OSS request for `rate`: its size exponent
// at one byte a frame. Outputs other than OSS ask for this much.
unsigned long asked_fragment_frames(const OutputAsk& ask, unsigned rate);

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
