// SPDX-License-Identifier: BSD-2-Clause
// Channel modes: what a stereo device plays on its left and right from the
// mono mix. Every mode but mono asks the device for two channels.
//
// Each channel is the mono mix (level included) with the mode's operation
// applied exactly. In a stereo mode the mix is first held within +-32767
// (+-127 about 128 at 8 bits), so that it never holds -32768 or the byte 0
// and the right channel of antiphase is exactly the left one inverted.
#pragma once

#include <cstdint>
#include <vector>

#include "cachemix.h"
#include "level.h"

enum ChannelMode { kMono, kBoth, kLeft, kRight, kAlternate, kAntiphase, kBeat, kChannelModes };

// "mono", "both", ...: the `channelmode` key's words, in the order the form's
// key steps through them.
const char* channel_mode_name(int mode);
// The mode a word names, or -1.
int channel_mode_named(const char* word);

// The beat offset in hundredths of a hertz (the `beat` key): 0.01 to 40.00 Hz.
constexpr int kBeatLowest = 1;
constexpr int kBeatHighest = 4000;
constexpr int kBeatDefault = 400;
// Reads "4", "0.5", "12.25" (at most two decimals, blanks may follow) into
// hundredths within the range; false otherwise.
bool parse_beat(const char* text, int* hundredths);

// alternate: each channel plays for kAlternateSeconds, the first second on
// the left from the fragment the mode starts; each change is a linear
// crossfade over the first hundredth of a second of the new channel's turn.
constexpr int kAlternateSeconds = 1;
// Frames of the crossfade at `rate`: rate / 100, at least 1.
int alternate_fade_frames(unsigned rate);
// The right channel's weight, 0 .. fade, at frame t of the mode (the left's
// is fade minus it); a channel gets sample * weight / fade, truncated.
int alternate_right_weight(uint64_t t, unsigned rate);

// What the channel modes keep between fragments.
struct ChannelState {
  ChannelState() = default;
  ~ChannelState();
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  int mode = kMono;              // the mode of the last fragment
  uint64_t frames_in_mode = 0;   // frames played in it (alternate's clock)
  uint32_t* off = nullptr;       // the beat channel's own phases, as MixState's
  uint8_t* frac = nullptr;
  int harmonics = 0;
  MixCache cache;                // the beat channel's samples
  std::vector<int16_t> right;    // the right channel being made
  std::vector<uint8_t> left8, right8;
};

// What one stereo fragment is made from, as the mixer was asked for it.
struct StereoFragment {
  int mode;             // a ChannelMode other than mono
  int frames;           // frames of the fragment
  int format;           // bits per sample, 8 or 16
  const void* table;    // the base table: int16_t at 16 bits, else uint8_t
  unsigned rate;        // its length, samples per second
  const int* levels;    // the amplitudes
  int harmonics;
  int pitch;            // the left channel's fundamental in hundredths of a hertz
  int beat;             // the beat mode's offset, hundredths of a hertz
  int level;            // the output level and mute, as the mixer took them
  bool muted;
  const uint32_t* shift;  // each harmonic's own phase in whole entries (null: all 0)
};

// Makes the beat channel's phases fit the harmonics (new ones at 0); false
// when memory ran out.
bool size_beat_phases(ChannelState& channels, int harmonics);
// Beat: before the left channel is mixed, the fragment that enters the mode
// starts the right channel's harmonics where the left ones are (off, frac).
void channels_before_mix(ChannelState& channels, int mode, const uint32_t* off, const uint8_t* frac, int harmonics);
// Writes one fragment of frames into `frag` from the mono mix in `left`
// (level applied; ramp_before is the level's glide as it stood before it).
void fill_stereo(ChannelState& channels, unsigned char* frag, const StereoFragment& in, int16_t* left,
                 const LevelRamp& ramp_before);
