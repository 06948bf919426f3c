// The device routine: picks the output, refuses what cannot be played and
// works out the fragment layout from what it granted.
#include "device.h"

#include <cerrno>
#include <cstdio>

namespace {

const OutputOps* output = &oss_output;

// Why a grant cannot be played, written into text; false when it can.
bool unplayable(const OutputGrant& grant, char* text, size_t size) {
  const int frame_bytes = (grant.format == 16 ? 2 : 1) * (grant.stereo == 1 ? 2 : 1);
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

const OutputOps& device_output() { return *output; }

int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed) {
  output = &oss_output;
  OutputGrant grant{};
  const int handle = output->open(ask, &grant, failed);
  if (handle < 0) return -1;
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
  const int frame_bytes = (grant.format == 16 ? 2 : 1) * (grant.stereo ? 2 : 1);
  const int bytes = grant.fragment_bytes / frame_bytes * frame_bytes;
  const int frames = bytes / frame_bytes;
  const int micros = static_cast<int>(static_cast<long long>(frames) * 1000000 / grant.rate);
  *granted = Device{handle, grant.rate, grant.format, grant.stereo, bytes, frames, micros, nullptr};
  return handle;
}
