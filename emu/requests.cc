// SPDX-License-Identifier: BSD-2-Clause
#include "requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text.h"

namespace ossemu {

namespace {

// One row of the request table. describe_request searches the rows by code and request_code by
// name, while in and out pick the format_arg rendering for the argument in each direction.
struct NamedRequest {
  unsigned long code;
  const char* name;
  ArgKind in, out;
};

constexpr ArgKind none = ArgKind::none, dec = ArgKind::decimal, hex = ArgKind::hex;

// Both lookups scan from the top and stop at the first match, so a second row with the same code
// or name would never be reached. Adding a row here serves both directions at once.
const NamedRequest kRequests[] = {
    {SNDCTL_DSP_RESET, "SNDCTL_DSP_RESET", none, none},
    {SNDCTL_DSP_SYNC, "SNDCTL_DSP_SYNC", none, none},
    {SNDCTL_DSP_SPEED, "SNDCTL_DSP_SPEED", dec, dec},
    {SNDCTL_DSP_STEREO, "SNDCTL_DSP_STEREO", dec, dec},
    {SNDCTL_DSP_GETBLKSIZE, "SNDCTL_DSP_GETBLKSIZE", none, dec},
    {SNDCTL_DSP_SETFMT, "SNDCTL_DSP_SETFMT", dec, dec},
    {SNDCTL_DSP_CHANNELS, "SNDCTL_DSP_CHANNELS", dec, dec},
    {SNDCTL_DSP_POST, "SNDCTL_DSP_POST", none, none},
    {SNDCTL_DSP_SETFRAGMENT, "SNDCTL_DSP_SETFRAGMENT", hex, none},
    {SNDCTL_DSP_GETFMTS, "SNDCTL_DSP_GETFMTS", none, hex},
    {SNDCTL_DSP_GETOSPACE, "SNDCTL_DSP_GETOSPACE", none, ArgKind::buf_info},
    {SNDCTL_DSP_GETISPACE, "SNDCTL_DSP_GETISPACE", none, ArgKind::buf_info},
    {SNDCTL_DSP_NONBLOCK, "SNDCTL_DSP_NONBLOCK", none, none},
    {SNDCTL_DSP_GETCAPS, "SNDCTL_DSP_GETCAPS", none, hex},
    {SNDCTL_DSP_GETIPTR, "SNDCTL_DSP_GETIPTR", none, ArgKind::count_info},
    {SNDCTL_DSP_GETODELAY, "SNDCTL_DSP_GETODELAY", none, dec},
    {SOUND_PCM_READ_RATE, "SOUND_PCM_READ_RATE", none, dec},
    {SOUND_PCM_READ_BITS, "SOUND_PCM_READ_BITS", none, dec},
    {SOUND_PCM_READ_CHANNELS, "SOUND_PCM_READ_CHANNELS", none, dec},
    {SOUND_MIXER_INFO, "SOUND_MIXER_INFO", none, ArgKind::mixer_info},
    {SOUND_MIXER_READ_STEREODEVS, "SOUND_MIXER_READ_STEREODEVS", none, hex},
    {SOUND_MIXER_READ_CAPS, "SOUND_MIXER_READ_CAPS", none, hex},
    {SOUND_MIXER_READ_RECMASK, "SOUND_MIXER_READ_RECMASK", none, hex},
    {SOUND_MIXER_READ_DEVMASK, "SOUND_MIXER_READ_DEVMASK", none, hex},
    {SOUND_MIXER_READ_RECSRC, "SOUND_MIXER_READ_RECSRC", none, hex},
    {SOUND_MIXER_WRITE_RECSRC, "SOUND_MIXER_WRITE_RECSRC", hex, hex},
};

std::string hex32(int value) {
  char text[16];
  // %x expects an unsigned int, so a negative value prints as its bit pattern: -1 becomes
  // 0xffffffff. The result is always ten characters plus the NUL, which fits the buffer.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// A fixed-size text field up to its first NUL, quoted, with quotes,
// backslashes and unprintable bytes escaped so a log line stays one line.
std::string quoted(const char* field, size_t size) {
  std::string text = "\"";
  // The size test comes before the read, so a field filled to its last byte with no NUL still ends
  // at its boundary.
  for (size_t i = 0; i < size && field[i]; ++i) {
    // Without the cast, a byte such as 0xe9 would be negative where char is signed, and %02x would
    // print it as ffffffe9 instead of e9.
    const auto c = static_cast<unsigned char>(field[i]);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

}  // namespace

RequestInfo describe_request(unsigned long code) {
  for (const auto& r : kRequests)
    if (r.code == code) return {r.name, r.in, r.out};
  // Per-channel mixer requests have no table rows; their names are built from the channel number,
  // as in MIXER_READ(0). A code that matches nothing yields a default RequestInfo.
  for (int channel = 0; channel < SOUND_MIXER_NRDEVICES; ++channel) {
    if (code == MIXER_READ(channel)) return {"MIXER_READ(" + std::to_string(channel) + ")", none, hex};
    if (code == MIXER_WRITE(channel)) return {"MIXER_WRITE(" + std::to_string(channel) + ")", hex, hex};
  }
  return {};
}

// Inverse of describe_request, so the names built in both loops must stay spelled alike. The match
// is exact: MIXER_READ(4) is found, but MIXER_READ(04) is not.
std::optional<unsigned long> request_code(const std::string& name) {
  for (const auto& r : kRequests)
    if (name == r.name) return r.code;
  for (int channel = 0; channel < SOUND_MIXER_NRDEVICES; ++channel) {
    if (name == "MIXER_READ(" + std::to_string(channel) + ")") return MIXER_READ(channel);
    if (name == "MIXER_WRITE(" + std::to_string(channel) + ")") return MIXER_WRITE(channel);
  }
  return std::nullopt;
}

// The kind alone decides what type arg is read as, so arg must point to a complete object of that
// type. For none it is not touched and may be null.
std::string format_arg(ArgKind kind, const void* arg) {
  switch (kind) {
    case ArgKind::none:
      return "";
    case ArgKind::decimal:
      return std::to_string(*static_cast<const int*>(arg));
    case ArgKind::hex:
      return hex32(*static_cast<const int*>(arg));
    case ArgKind::buf_info: {
      const auto* info = static_cast<const audio_buf_info*>(arg);
      return "{fragments=" + std::to_string(info->fragments) + ",fragstotal=" + std::to_string(info->fragstotal) +
             ",fragsize=" + std::to_string(info->fragsize) + ",bytes=" + std::to_string(info->bytes) + "}";
    }
    case ArgKind::count_info: {
      const auto* info = static_cast<const count_info*>(arg);
      return "{bytes=" + std::to_string(info->bytes) + ",blocks=" + std::to_string(info->blocks) +
             ",ptr=" + std::to_string(info->ptr) + "}";
    }
    case ArgKind::mixer_info: {
      const auto* info = static_cast<const mixer_info*>(arg);
      // Both fields are arrays inside the struct, so sizeof gives their capacity, which quoted
      // needs as its limit.
      return "{id=" + quoted(info->id, sizeof info->id) + ",name=" + quoted(info->name, sizeof info->name) + "}";
    }
  }
  return "";
}

// strerrorname_np returns null for a number it doesn't know, which is then printed in decimal, a
// form errno_from_text also accepts.
std::string errno_name(int err) {
  const char* name = strerrorname_np(err);
  return name ? name : std::to_string(err);
}

std::optional<int> errno_from_text(const std::string& text) {
  if (const auto number = parse_number(text)) {
    // Linux reserves 1 to 4095 for error numbers. Numeric text outside that range, such as 0 or
    // 4096, is rejected here without being tried as a name.
    if (*number >= 1 && *number <= 4095) return static_cast<int>(*number);
    return std::nullopt;
  }
  // On Linux this is the same number as EAGAIN, and strerrorname_np reports only the EAGAIN
  // spelling, so the loop below could not find it.
  if (text == "EWOULDBLOCK") return EAGAIN;
  for (int err = 1; err <= 4095; ++err) {
    // Error numbers have gaps, so null names are skipped before the comparison.
    const char* name = strerrorname_np(err);
    if (name && text == name) return err;
  }
  return std::nullopt;
}

}  // namespace ossemu
