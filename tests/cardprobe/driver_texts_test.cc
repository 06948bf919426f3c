// SPDX-License-Identifier: BSD-2-Clause
// The mixer's identity texts come from the driver; one that fills its whole
// field without a terminator must not run into what follows it.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "capture.h"
#include "errors.h"
#include "oss.h"
#include "reports.h"

namespace {

constexpr int FAKE_MIXER = 1000;  // never open in this test; only the stand-in below answers it

int answer_fake_mixer(unsigned long request, void* arg) {
  if (request == SOUND_MIXER_INFO) {
    // Every byte set, the counters too, so an unbounded read would show.
    std::memset(arg, 'X', sizeof(mixer_info));
    auto* info = static_cast<mixer_info*>(arg);
    std::memset(info->id, 'I', sizeof info->id);
    std::memset(info->name, 'N', sizeof info->name);
    return 0;
  }
  int* value = static_cast<int*>(arg);
  if (request == SOUND_MIXER_READ_DEVMASK) *value = 1;
  else if (request == MIXER_READ(0)) *value = 0x6464;
  else *value = 0;
  return 0;
}

}  // namespace

// Stands in for the C library's ioctl in this test program: the fake mixer
// is answered here, every other descriptor goes to the kernel.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fd == FAKE_MIXER) return answer_fake_mixer(request, arg);
  return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

namespace {

TEST(CardprobeMixerReport, BoundsUnterminatedDriverTexts) {
  sys = "cardprobe";
  int result = -1;
  const std::string out = capture_stdout([&] { result = do_mix(FAKE_MIXER, "/dev/mixer"); });
  EXPECT_EQ(out,
            "MIXER DETAILS ......................\n"
            "           Mixer Id = IIIIIIIIIIIIIIII\n"
            "               Name = NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n"
            "           devmask  = 0x000000001\n"
            "           recmask  = 0x000000000\n"
            "           sources  = 0x000000000\n"
            "        stereodevs  = 0x000000000\n"
            "MIXER capabilities  = 0x000000000\n"
            "\n"
            "MIXER (/dev/mixer) has following channels, set as :-\n"
            "  [0x00000001]  0  Vol     100                          \n");
  EXPECT_EQ(result, 0);
}

}  // namespace
