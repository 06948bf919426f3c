// SPDX-License-Identifier: BSD-2-Clause
// The device routine: picks the output, refuses what cannot be played and
// works out the fragment layout from what it granted.
#include "device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "errors.h"
#include "settings.h"
#ifdef SONIKIT_ALSA
#include "output_alsa.h"
#endif

namespace {

const OutputOps* output = nullptr;  // chosen by the first open; reopens keep it
const OutputOps* last_tried = &oss_output;  // the output last opened, or that failed
#ifdef SONIKIT_ALSA
bool alsa_failed_too = false;  // auto tried ALSA after the OSS device, in vain
#endif
char message[200];

bool is_alsa(const OutputOps* which) {
#ifdef SONIKIT_ALSA
  return which == &alsa_output;
#else
  (void)which;
  return false;
#endif
}

// Opens one output: OSS on dacfile (the ask's device), ALSA on alsadevice.
int open_on(const OutputOps& with, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  OutputAsk asked = ask;
  if (is_alsa(&with)) asked.device = alsadev;
  last_tried = &with;
  return with.open(asked, grant, failed);
}

// auto: the OSS device first, exactly as oss; ALSA only when that device does
// not exist. When both fail, the OSS device's failure is the one reported.
int choose_and_open(const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
#ifdef SONIKIT_ALSA
  if (outputsel == OUTPUT_ALSA) return open_on(alsa_output, ask, grant, failed);
#endif
  const int handle = open_on(oss_output, ask, grant, failed);
#ifdef SONIKIT_ALSA
  const int err = errno;
  if (handle < 0 && outputsel == OUTPUT_AUTO && *failed == OpenStep::device &&
      (err == ENOENT || err == ENODEV || err == ENXIO)) {
    OpenStep alsa_failed{};
    const int alsa = open_on(alsa_output, ask, grant, &alsa_failed);
    if (alsa >= 0) return alsa;
    alsa_failed_too = true;
    last_tried = &oss_output;
    errno = err;
  }
#endif
  return handle;
}

// Bytes of one frame of the granted format and mode.
int frame_bytes_of(const OutputGrant& grant) { return (grant.format == 16 ? 2 : 1) * (grant.stereo == 1 ? 2 : 1); }

// Why a grant cannot be played, written into text; false when it can.
bool unplayable(const OutputGrant& grant, char* text, size_t size) {
  const int frame_bytes = frame_bytes_of(grant);
  if (grant.rate < 1 || grant.rate > kMaxRate)
    std::snprintf(text, size, "Sound card granted %d samples/sec, which cannot be played.", grant.rate);
  else if (grant.stereo != 0 && grant.stereo != 1)
    std::snprintf(text, size, "Sound card granted neither mono nor stereo (%d).", grant.stereo);
  else if (grant.fragment_bytes < frame_bytes)
    std::snprintf(text, size, "Sound card granted a fragment of %d bytes, less than one frame.", grant.fragment_bytes);
  else
    return false;
  return true;
}

}  // namespace

const OutputOps& device_output() { return output ? *output : oss_output; }

int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed) {
  OutputGrant grant{};
  const int handle = output ? open_on(*output, ask, &grant, failed) : choose_and_open(ask, &grant, failed);
  if (handle < 0) return -1;
  output = last_tried;
  static char refusal[96];
  if (unplayable(grant, refusal, sizeof refusal)) {
    output->close(handle);
    *granted = Device{};
    granted->refused = refusal;
    *failed = OpenStep::grant;
    errno = EINVAL;
    return -1;
  }
  // A fragment that is not a whole number of frames would shift every later
  // sample out of place: write whole frames only.
  const int frame_bytes = frame_bytes_of(grant);
  const int bytes = grant.fragment_bytes / frame_bytes * frame_bytes;
  const int frames = bytes / frame_bytes;
  const int micros = static_cast<int>(std::min<long long>(static_cast<long long>(frames) * 1000000 / grant.rate, INT_MAX));
  *granted = Device{handle, grant.rate, grant.format, grant.stereo, bytes, frames, micros, grant.fragments, nullptr};
  return handle;
}

const char* open_failure_message(OpenStep step, const Device& granted) {
  if (step == OpenStep::grant) return granted.refused;
  if (!is_alsa(last_tried)) {
    switch (step) {
      case OpenStep::device: return "Opening DSP for output.";
      case OpenStep::format: return "Sound card doesn't support format requested.";
      case OpenStep::fragments: return "Problem setting appropriate fragment size.";
      case OpenStep::grant: break;
    }
  }
  switch (step) {
    case OpenStep::device:
      std::snprintf(message, sizeof message, "Opening ALSA device \"%s\" for output.", alsadev);
      break;
    case OpenStep::format:
      std::snprintf(message, sizeof message, "ALSA device \"%s\" doesn't support format requested.", alsadev);
      break;
    case OpenStep::fragments:
      std::snprintf(message, sizeof message, "Problem setting appropriate period size on ALSA device \"%s\".",
                    alsadev);
      break;
    case OpenStep::grant: break;
  }
  return message;
}

const char* reopen_failure_message(OpenStep step, const Device& granted) {
  if (step == OpenStep::grant) return granted.refused;
  return is_alsa(last_tried) ? open_failure_message(OpenStep::device, granted) : "Opening DSP for output.";
}

void report_open_failure_detail() {
#ifdef SONIKIT_ALSA
  if (is_alsa(last_tried) || alsa_failed_too)
    std::fprintf(stderr, "[%s] ALSA device \"%s\": %s\n", sys, alsadev, alsa_error_text());
#endif
}

void report_output_grant() {
#ifdef SONIKIT_ALSA
  if (!is_alsa(output) || DAC < 0) return;
  const unsigned long buffer = alsa_buffer_frames(DAC);
  std::printf("ALSA device \"%s\": periods of %d frames, buffer of %lu frames.\n", alsadev, fragsamplesize, buffer);
#endif
}

void report_output_end() {
#ifdef SONIKIT_ALSA
  if (!is_alsa(output)) return;
  std::printf("ALSA device \"%s\": underruns %lu, largest delay %ld ms.\n", alsadev, alsa_underruns(),
              alsa_largest_delay_us() / 1000);
#endif
}
