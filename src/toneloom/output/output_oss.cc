// SPDX-License-Identifier: BSD-2-Clause
// The OSS output: the suite's DSP device layer behind toneloom's table of
// output functions. The requests and their order are the device layer's.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dsp.h"
#include "output.h"

namespace {

// The bytes free at the last room query, less those written since: what
// the loop's wait is worked out from, without a request of its own.
long free_at_last_query = -1;
// The device's whole buffer and what has been written since the open: a
// layer that says its buffer is fuller than all that was ever written
// (padsp, while its stream starts) does not know how much it holds.
long buffer_bytes = 0;
long long written_since_open = 0;

// Closes the handle without losing the error number of the failure.
int fail_open(int handle, OpenStep step, OpenStep* failed) {
  const int saved = errno;
  close(handle);
  errno = saved;
  *failed = step;
  return -1;
}

int oss_open(const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  free_at_last_query = -1;
  written_since_open = 0;
  int rate = ask.rate;
  int format = ask.format;
  int stereo = ask.stereo;
  const int handle = DACopen(ask.device, "w", &rate, &format, &stereo);
  if (handle < 0) {
    *failed = OpenStep::device;
    return -1;
  }
  // Checked before the fragment request, so a refused format asks nothing more.
  // The mixer makes unsigned 8-bit and signed 16-bit samples only.
  if ((ask.exact_format && ask.format != 0 && format != ask.format) || (format != 8 && format != 16)) {
    errno = EINVAL;
    return fail_open(handle, OpenStep::format, failed);
  }
  const int bytes = setfragsize(handle, ask.fragments, ask.persec, rate, format, stereo);
  if (bytes < 0) return fail_open(handle, OpenStep::fragments, failed);
  // OSS takes the count as the most fragments to use and is not asked
  // again at start-up: the count asked for is the one shown.
  *grant = OutputGrant{rate, format, stereo, bytes, ask.fragments};
  buffer_bytes = static_cast<long>(bytes) * ask.fragments;
  return handle;
}

int oss_room(int handle) {
  int bytes = 0;
  const int fragments = getfreeospace(handle, &bytes);
  free_at_last_query = fragments < 0 ? -1 : bytes;
  return fragments;
}

long oss_write(int handle, const void* data, size_t bytes) {
  const long written = write(handle, data, bytes);
  if (written <= 0) return written;
  written_since_open += written;
  if (free_at_last_query >= 0) free_at_last_query = std::max(0L, free_at_last_query - written);
  return written;
}

long oss_free_bytes(int) {
  if (free_at_last_query >= 0 && buffer_bytes - free_at_last_query > written_since_open) return -1;
  return free_at_last_query;
}

void oss_close(int handle) { close(handle); }

// The OSS texts name no device: "DSP" is the device.
const char* oss_failure_text(OpenStep step, const char*) {
  switch (step) {
    case OpenStep::format: return "Sound card doesn't support format requested.";
    case OpenStep::fragments: return "Problem setting appropriate fragment size.";
    case OpenStep::device:
    case OpenStep::grant: break;
  }
  return "Opening DSP for output.";
}

}  // namespace

const OutputOps oss_output = {
    .name = "oss",
    .sound_word = "OSS",
    .device_key = "dacfile",
    .device_default = "/dev/dsp",
    .open = oss_open,
    .room = oss_room,
    .write = oss_write,
    .close = oss_close,
    .failure_text = oss_failure_text,
    .own_reason = nullptr,
    .report_grant = nullptr,
    .report_end = nullptr,
    .free_bytes = oss_free_bytes,
};
