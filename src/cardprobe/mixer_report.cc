// SPDX-License-Identifier: BSD-2-Clause
// cardprobe's mixer report: the mixer's identity and masks, then one line for
// each channel it has, its level read as the line is printed.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "errors.h"
#include "oss.h"
#include "reports.h"

namespace {

struct MixerAnswers {
  mixer_info info{};
  int devmask = 0;
  int recmask = 0;
  int recsrc = 0;
  int stereodevs = 0;
  int caps = 0;
};

unsigned hex(int value) { return static_cast<unsigned>(value); }

void print_heading(const MixerAnswers& a, const char* name) {
  // The driver's texts are bounded by their fields even when it leaves out the terminator.
  const mixer_info& info = a.info;
  std::puts("MIXER DETAILS ......................");
  std::printf("           Mixer Id = %.*s\n               Name = %.*s\n", static_cast<int>(sizeof info.id), info.id,
              static_cast<int>(sizeof info.name), info.name);
  std::printf("           devmask  = 0x%09X\n           recmask  = 0x%09X\n", hex(a.devmask), hex(a.recmask));
  std::printf("           sources  = 0x%09X\n        stereodevs  = 0x%09X\n", hex(a.recsrc), hex(a.stereodevs));
  std::printf("MIXER capabilities  = 0x%09X\n", hex(a.caps));
  if (a.caps & SOUND_CAP_EXCL_INPUT) std::puts("      Only one sound source can be selected at a time.");
  std::printf("\nMIXER (%s) has following channels, set as :-\n", name);
}

// One line per channel present; a level that cannot be read is reported
// and leaves its channel out. Returns 0 or the last error reported.
int print_channels(int fd, const MixerAnswers& a) {
  int last_error = 0;
  for (int c = 0; c < SOUND_MIXER_NRDEVICES; ++c) {
    const unsigned bit = 1U << c;
    if (!(hex(a.devmask) & bit)) continue;
    const char* label = SOUND_DEVICE_LABELS[c];
    int level = 0;
    if (ioctl(fd, MIXER_READ(c), &level) < 0) {
      char message[80];
      std::snprintf(message, sizeof message, "Problem reading current level of mixer channel %s.", label);
      last_error = err_rpt(ENODEV, message);
      continue;
    }
    const unsigned left = hex(level) & 0xff, right = (hex(level) >> 8) & 0xff;
    std::printf("  [0x%08X] %2d  %-6s  %3u", bit, c, label, left);
    if (hex(a.stereodevs) & bit)
      std::printf("/%3u ", right);
    else
      std::fputs("     ", stdout);
    std::printf("%9s ", (hex(a.recmask) & bit) ? "source" : "");
    std::printf("%10s ", (hex(a.recsrc) & bit) ? "selected" : "");
    std::putchar('\n');
  }
  return last_error;
}

}  // namespace

int do_mix(int fd, const char* name) {
  MixerAnswers a;
  int last_error = 0;
  if (ioctl(fd, SOUND_MIXER_INFO, &a.info) < 0) {
    last_error = err_rpt(errno, "Getting mixer_info details.");
    a.info = mixer_info{};
  }
  if (ioctl(fd, SOUND_MIXER_READ_DEVMASK, &a.devmask) < 0) return err_rpt(errno, "Reading Mixer Channels.");
  if (a.devmask == 0) return err_rpt(ENODEV, "Mixer has no Channels!");
  if (ioctl(fd, SOUND_MIXER_READ_RECMASK, &a.recmask) < 0) return err_rpt(errno, "Reading Recording Mask.");
  if (ioctl(fd, SOUND_MIXER_READ_RECSRC, &a.recsrc) < 0) return err_rpt(errno, "Reading Recording Devices.");
  if (ioctl(fd, SOUND_MIXER_READ_STEREODEVS, &a.stereodevs) < 0) return err_rpt(errno, "Reading Stereo Devices.");
  if (ioctl(fd, SOUND_MIXER_READ_CAPS, &a.caps) < 0) return err_rpt(errno, "Reading Mixer Capabilities.");
  print_heading(a, name);
  const int channel_error = print_channels(fd, a);
  return channel_error ? channel_error : last_error;
}
