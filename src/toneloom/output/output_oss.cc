// SPDX-License-Identifier: BSD-2-Clause
// The OSS output: the suite's DSP device layer behind toneloom's table of
// output functions. The requests and their order are the device layer's.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "dsp.h"
#include "output.h"
#include "settings.h"

namespace {

struct Stream {
  int fd = -1;
  // The bytes free at the last query, less those written since: what the
  // loop's wait is worked out from, without a request of its own.
  long free_at_last_query = -1;
  // The device's whole buffer and what has been written since the open: a
  // layer that says its buffer is fuller than all that was ever written
  // (padsp, while its stream starts) does not know how much it holds.
  long buffer_bytes = 0;
  long long written_since_open = 0;
};

Stream& stream_of(void* context) { return *static_cast<Stream*>(context); }

// Closes the device without losing the error number of the failure.
int fail_open(Stream& stream, OpenStep step, OpenStep* failed) {
  const int saved = errno;
  close(stream.fd);
  stream.~Stream();
  errno = saved;
  *failed = step;
  return -1;
}

int oss_open(void* context, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  Stream& stream = *new (context) Stream{};
  int rate = ask.rate;
  int format = ask.format;
  int stereo = ask.stereo;
  stream.fd = DACopen(ask.device, "w", &rate, &format, &stereo);
  if (stream.fd < 0) {
    stream.~Stream();
    *failed = OpenStep::device;
    return -1;
  }
  // Checked before the fragment request, so a refused format asks nothing more.
  // The mixer makes unsigned 8-bit and signed 16-bit samples only.
  if ((ask.exact_format && ask.format != 0 && format != ask.format) || (format != 8 && format != 16)) {
    errno = EINVAL;
    return fail_open(stream, OpenStep::format, failed);
  }
  const int bytes = setfragsize(stream.fd, ask.fragments, ask.persec, rate, format, stereo);
  if (bytes < 0) return fail_open(stream, OpenStep::fragments, failed);
  // OSS takes the count as the most fragments to use and is not asked
  // again at start-up: the count asked for is the one shown.
  *grant = OutputGrant{rate, format, stereo, bytes, ask.fragments};
  stream.buffer_bytes = static_cast<long>(bytes) * ask.fragments;
  return 0;
}

// Asked, one request of the free space; else from the last answer. The
// device layer tells no delay and no underrun.
int oss_state(void* context, bool ask, OutputState* state) {
  Stream& stream = stream_of(context);
  *state = OutputState{};
  if (ask) {
    int bytes = 0;
    state->free_fragments = getfreeospace(stream.fd, &bytes);
    stream.free_at_last_query = state->free_fragments < 0 ? -1 : bytes;
    if (state->free_fragments < 0) return -1;
  }
  const long free = stream.free_at_last_query;
  if (free >= 0 && stream.buffer_bytes - free > stream.written_since_open) return 0;
  state->free_bytes = free;
  if (free >= 0) state->queued_bytes = std::max(0L, stream.buffer_bytes - free);
  return 0;
}

long oss_write(void* context, const void* data, size_t bytes) {
  Stream& stream = stream_of(context);
  const long written = write(stream.fd, data, bytes);
  if (written <= 0) return written;
  stream.written_since_open += written;
  if (stream.free_at_last_query >= 0) stream.free_at_last_query = std::max(0L, stream.free_at_last_query - written);
  return written;
}

void oss_close(void* context) {
  Stream& stream = stream_of(context);
  close(stream.fd);
  stream.~Stream();
}

}  // namespace

const OutputOps oss_output = {
    .name = "oss",
    .sound_word = "OSS",
    .device_key = "dacfile",
    .device_default = "/dev/dsp",
    .device_setting = &Settings::dac,
    .fragment_word = nullptr,
    .context_size = sizeof(Stream),
    .tells_underruns = false,
    .open = oss_open,
    .state = oss_state,
    .write = oss_write,
    .close = oss_close,
    .own_reason = nullptr,
    .report_grant = nullptr,
};
