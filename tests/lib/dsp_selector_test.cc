// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <climits>

#include "dsp.h"
#include "oss.h"

namespace {

// Checks the number that fragment_selector computes for a fragment request, with no device
// involved. The upper 16 bits carry the count and the lower 16 an exponent of two for the size in
// bytes.
struct SelectorCase {
  int nbufs, persec, rate, format, stereo;
  int selector;
};

TEST(FragmentSelector, CountAndSizeExponentOfTheRequest) {
  const SelectorCase cases[] = {
      {3, 15, 22050, AFMT_S16_LE, 0, 0x0003000B},
      {3, 15, 8000, AFMT_U8, 0, 0x00030009},
      {3, 15, 44100, AFMT_S16_LE, 1, 0x0003000D},
      {3, 200, 8000, AFMT_U8, 0, 0x00030005},
      {1, 1, 64, AFMT_U8, 0, 0x00010005},   // q 64: 32 frames
      {1, 1, 65, AFMT_U8, 0, 0x00010006},
      {1, 1, 128, AFMT_U8, 0, 0x00010006},
      {1, 1, 129, AFMT_U8, 0, 0x00010007},
      {3, 1, 2048, AFMT_S16_LE, 1, 0x0003000C},  // e 10, 16-bit stereo
      {3, 1, 2048, 0x20, 2, 0x0003000B},         // any mode counts, only format 16 does
      {3, -15, 22050, AFMT_U8, 0, 0x00030005},   // negative q
      {3, 15, -22050, AFMT_U8, 0, 0x00030005},
      {1, -1, INT_MIN, AFMT_U8, 0, 0x0001001E},  // 2^31 frames, no overflow
  };
  // The frames are the largest power of two strictly below rate / persec, but at least 32: 64
  // gives 32 and 65 gives 64. Format 16 and a nonzero mode each add one to the exponent.
  for (const auto& c : cases)
    EXPECT_EQ(fragment_selector(c.nbufs, c.persec, c.rate, c.format, c.stereo), c.selector)
        << c.rate << "/" << c.persec << " format " << c.format << " stereo " << c.stereo;
}

}  // namespace
