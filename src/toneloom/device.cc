// The device routine: picks the output and works out the fragment layout
// from what it granted.
#include "device.h"

namespace {

const OutputOps* output = &oss_output;

}  // namespace

const OutputOps& device_output() { return *output; }

int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed) {
  output = &oss_output;
  OutputGrant grant{};
  const int handle = output->open(ask, &grant, failed);
  if (handle < 0) return -1;
  const int frames = (grant.format == 16 ? grant.fragment_bytes >> 1 : grant.fragment_bytes) >> (grant.stereo ? 1 : 0);
  // A driver could grant a rate of 0: show a duration of 0 rather than divide.
  const int micros = grant.rate > 0 ? static_cast<int>(static_cast<long long>(frames) * 1000000 / grant.rate) : 0;
  *granted = Device{handle, grant.rate, grant.format, grant.stereo, grant.fragment_bytes, frames, micros};
  return handle;
}
