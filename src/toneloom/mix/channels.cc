// SPDX-License-Identifier: BSD-2-Clause
#include "channels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pitchmix.h"
#include "sampleops.h"

namespace {

// Turns a mono mix into the left and right channels of one stereo fragment, and reads the words
// and numbers that choose how. For the beat mode the order matters: size_beat_phases makes room,
// channels_before_mix copies the left phases before the left mix moves them, and fill_stereo then
// mixes the right channel from its own phases. ChannelState carries the mode, its frame clock and
// those phases between fragments; fill_stereo records the mode, so channels_before_mix can still
// see a change of mode when it runs first. The names below are indexed by ChannelMode and must
// keep its order.
const char* const kModeNames[kChannelModes] = {"mono", "both", "left", "right", "alternate", "antiphase", "beat"};

// The mix held within the range whose negation stays in range.
void hold_symmetric(int16_t* samples, int n, int most) {
  for (int l = 0; l < n; ++l) samples[l] = static_cast<int16_t>(std::clamp<int>(samples[l], -most, most));
}

}  // namespace

const char* channel_mode_name(int mode) { return mode >= 0 && mode < kChannelModes ? kModeNames[mode] : "?"; }

int channel_mode_named(const char* word) {
  for (int mode = 0; mode < kChannelModes; ++mode)
    if (std::strcmp(word, kModeNames[mode]) == 0) return mode;
  return -1;
}

// Whole and fractional digits are gathered apart and joined as hundredths: "12.25" gives 12 * 100
// + 25 = 1225. Either side of the point may be empty, but not both. On failure *hundredths is left
// untouched.
bool parse_beat(const char* text, int* hundredths) {
  const char* p = text;
  long whole = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    whole = whole * 10 + (*p - '0');
    // Stops a long run of digits before it can overflow; the exact range is checked at the end.
    if (whole > kBeatHighest) return false;
  }
  int fraction = 0, decimals = 0;
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, ++decimals) {
      if (decimals == 2) return false;
      fraction = fraction * 10 + (*p - '0');
    }
    // A single decimal counts tenths: "0.5" gives 50.
    if (decimals == 1) fraction *= 10;
  }
  if (digits + decimals == 0) return false;
  p += std::strspn(p, " \t\r");
  if (*p != '\0') return false;
  const long value = whole * 100 + fraction;
  if (value < kBeatLowest || value > kBeatHighest) return false;
  *hundredths = static_cast<int>(value);
  return true;
}

// At least 1 because fill_stereo divides by it.
int alternate_fade_frames(unsigned rate) { return static_cast<int>(std::max(1u, rate / 100)); }

// At rate 8000 a turn is 8000 frames and the fade 80: the weight climbs from 1 at frame 8000 to 80
// at 8079, then falls from 79 at 16000 to 0 at 16079.
int alternate_right_weight(uint64_t t, unsigned rate) {
  const uint64_t turn = uint64_t{rate} * kAlternateSeconds;
  const int fade = alternate_fade_frames(rate);
  if (turn == 0) return 0;
  const uint64_t c = t % (2 * turn);
  if (c >= turn) return c - turn < static_cast<uint64_t>(fade) ? static_cast<int>(c - turn) + 1 : fade;
  // Back to the left; the very first turn starts there at once.
  if (t < turn || c >= static_cast<uint64_t>(fade)) return 0;
  return fade - static_cast<int>(c) - 1;
}

ChannelState::~ChannelState() {
  std::free(off);
  std::free(frac);
}

// Both new arrays are obtained before the old ones are freed, so a failure leaves the state as it
// was. Old phases are not carried over to a new size.
bool size_beat_phases(ChannelState& channels, int harmonics) {
  if (channels.harmonics == harmonics) return true;
  auto* off = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(std::max(harmonics, 1)), sizeof(uint32_t)));
  auto* frac = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(std::max(harmonics, 1)), sizeof(uint8_t)));
  if (!off || !frac) {
    std::free(off);
    std::free(frac);
    return false;
  }
  std::free(channels.off);
  std::free(channels.frac);
  channels.off = off;
  channels.frac = frac;
  channels.harmonics = harmonics;
  return true;
}

void channels_before_mix(ChannelState& channels, int mode, const uint32_t* off, const uint8_t* frac, int harmonics) {
  if (mode == kBeat && channels.mode != kBeat) {
    std::copy(off, off + harmonics, channels.off);
    std::copy(frac, frac + harmonics, channels.frac);
  }
}

void fill_stereo(ChannelState& channels, unsigned char* frag, const StereoFragment& in, int16_t* left,
                 const LevelRamp& ramp_before) {
  const int frames = in.frames;
  const bool wide = in.format == 16;
  const int mode = in.mode;
  // Must precede the store of the new mode, which would hide the change.
  if (mode != channels.mode) channels.frames_in_mode = 0;
  channels.mode = mode;
  hold_symmetric(left, frames, wide ? 32767 : 127);
  channels.right.resize(static_cast<size_t>(frames));
  int16_t* right = channels.right.data();

  switch (mode) {
    case kLeft:
      std::fill(right, right + frames, int16_t{0});
      break;
    case kRight:
      std::copy(left, left + frames, right);
      std::fill(left, left + frames, int16_t{0});
      break;
    case kAlternate: {
      const int fade = alternate_fade_frames(in.rate);
      for (int l = 0; l < frames; ++l) {
        const int w = alternate_right_weight(channels.frames_in_mode + static_cast<uint64_t>(l), in.rate);
        const int sample = left[l];
        // Each side truncates by itself, so the two can add up to less than the sample: 5 at
        // weight 1 of 4 gives 1 and 3.
        right[l] = static_cast<int16_t>(sample * w / fade);
        left[l] = static_cast<int16_t>(sample * (fade - w) / fade);
      }
      break;
    }
    case kBeat: {
      const int pitch = in.pitch + in.beat;
      const bool mixed =
          wide ? mix_pitch(channels.cache, right, frames, static_cast<const int16_t*>(in.table), 0, in.rate, pitch,
                           in.levels, in.harmonics, channels.off, channels.frac, in.shift)
               : mix_pitch(channels.cache, right, frames, static_cast<const uint8_t*>(in.table), 128, in.rate, pitch,
                           in.levels, in.harmonics, channels.off, channels.frac, in.shift);
      // The resized buffer can still hold the previous fragment's samples.
      if (!mixed) std::fill(right, right + frames, int16_t{0});
      // The same glide of the level as the left channel had.
      LevelRamp ramp = ramp_before;
      // Works on a copy of the earlier ramp; the right channel was mixed afresh, so it needs its
      // own level and clamp.
      apply_level_gliding(right, frames, in.level, in.muted, in.rate, ramp);
      hold_symmetric(right, frames, wide ? 32767 : 127);
      break;
    }
    default:  // both and antiphase: the left one's samples (antiphase inverts them below)
      std::copy(left, left + frames, right);
  }
  // Advanced only now, since alternate reads it as the fragment's first frame.
  channels.frames_in_mode += static_cast<uint64_t>(frames);

  if (wide) {
    if (mode == kAntiphase) {
      do_antiphase(reinterpret_cast<unsigned char*>(right), reinterpret_cast<const unsigned char*>(left), frames, 16);
    }
    mixplaybuf(frag, reinterpret_cast<const unsigned char*>(left), reinterpret_cast<const unsigned char*>(right),
               frames, 16);
    return;
  }
  channels.left8.resize(static_cast<size_t>(frames));
  channels.right8.resize(static_cast<size_t>(frames));
  for (int l = 0; l < frames; ++l) {
    // The clamp to +-127 makes this 1 to 255.
    channels.left8[static_cast<size_t>(l)] = static_cast<uint8_t>(left[l] + 128);
    channels.right8[static_cast<size_t>(l)] = static_cast<uint8_t>(right[l] + 128);
  }
  if (mode == kAntiphase) do_antiphase(channels.right8.data(), channels.left8.data(), frames, 8);
  mixplaybuf(frag, channels.left8.data(), channels.right8.data(), frames, 8);
}
