// SPDX-License-Identifier: BSD-2-Clause
// The requests the emulated device knows beyond the shared OSS definitions,
// their names and how their arguments are shown, and errno names.
#pragma once

#include <optional>
#include <string>

#include "oss.h"

namespace ossemu {

// DSP requests the programs themselves do not use.
constexpr unsigned long SNDCTL_DSP_RESET = oss_request(OSS_NONE, 0, 'P', 0);
constexpr unsigned long SNDCTL_DSP_SYNC = oss_request(OSS_NONE, 0, 'P', 1);
constexpr unsigned long SNDCTL_DSP_CHANNELS = oss_request(OSS_INOUT, sizeof(int), 'P', 6);
constexpr unsigned long SNDCTL_DSP_POST = oss_request(OSS_NONE, 0, 'P', 8);
constexpr unsigned long SNDCTL_DSP_NONBLOCK = oss_request(OSS_NONE, 0, 'P', 14);
constexpr unsigned long SNDCTL_DSP_GETODELAY = oss_request(OSS_OUT, sizeof(int), 'P', 23);
constexpr unsigned long SOUND_PCM_READ_RATE = oss_request(OSS_OUT, sizeof(int), 'P', 2);
constexpr unsigned long SOUND_PCM_READ_BITS = oss_request(OSS_OUT, sizeof(int), 'P', 5);
constexpr unsigned long SOUND_PCM_READ_CHANNELS = oss_request(OSS_OUT, sizeof(int), 'P', 6);

// Mixer writes: MIXER_WRITE(n) sets the level of channel n.
constexpr unsigned long MIXER_WRITE(int channel) {
  return oss_request(OSS_INOUT, sizeof(int), 'M', static_cast<unsigned>(channel));
}
constexpr int SOUND_MIXER_RECSRC = 0xff;
constexpr unsigned long SOUND_MIXER_WRITE_RECSRC = MIXER_WRITE(SOUND_MIXER_RECSRC);

static_assert(MIXER_READ(0xfe) == SOUND_MIXER_READ_DEVMASK);
static_assert(SNDCTL_DSP_SETFRAGMENT == oss_request(OSS_INOUT, sizeof(int), 'P', 10));

// How a request's argument is shown in the log and by the test client.
enum class ArgKind {
  none,        // nothing passed or answered
  decimal,     // an int shown in decimal
  hex,         // an int shown as 0x and eight hex digits
  buf_info,    // audio_buf_info
  count_info,  // count_info
  mixer_info,  // mixer_info
};

struct RequestInfo {
  std::string name;  // empty for an unknown request
  ArgKind in = ArgKind::none;
  ArgKind out = ArgKind::none;
};

// The request's name and argument kinds; an unknown code gets an empty name.
RequestInfo describe_request(unsigned long code);
// The code of a request given by its full name, e.g. "MIXER_READ(11)".
std::optional<unsigned long> request_code(const std::string& name);

// Renders an argument of the given kind read from arg, e.g. "22050",
// "0x00000018" or "{fragments=3,...}".
std::string format_arg(ArgKind kind, const void* arg);

// "EINVAL" for 22; the number itself when it has no name.
std::string errno_name(int err);
// 22 for "EINVAL" or "22"; nothing for an unknown name or a number outside 1-4095.
std::optional<int> errno_from_text(const std::string& text);

}  // namespace ossemu
