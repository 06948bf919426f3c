// SPDX-License-Identifier: BSD-2-Clause
// The harmonic mixer: turns amplitudes into fragments of sound, reading the
// selected one-second base table at j x freq entries per sample for harmonic
// j, and writes them through a sound output. It knows nothing of the screen:
// everything it plays comes in as arguments.
#pragma once

#include <cstdint>

#include "cachemix.h"
#include "channels.h"
#include "level.h"
#include "sweepmix.h"

// Mixes one fragment of n samples into frag: the amplitude-weighted mean of
// harmonics 1..`harmonics` of freq, read from a table of N samples that holds
// one cycle, minus bias (128 for unsigned 8-bit tables, else 0).
// off[j - 1] is where harmonic j reads next; it moves on (modulo N) whether
// the harmonic is mixed or skipped. Harmonics with a zero amplitude or at
// half the rate and above are skipped. Returns false when nothing was mixed,
// which leaves frag as it was.
template <typename Sample>
bool mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                  int harmonics, uint32_t* off);

struct OutputOps;

// What one call of the mixer plays: the base table of the chosen waveform,
// the amplitudes, the output level and the settings the device was opened
// with.
struct MixInput {
  const void* table;    // one second at rate: int16_t at 16 bits, else uint8_t
  const int* levels;    // amplitude of harmonic j in levels[j - 1]
  int harmonics;        // how many: amplitudes in levels
  int freq;             // fundamental in Hz
  unsigned rate;        // samples per second, the table's length
  int format;           // bits per sample, 8 or 16
  int stereo;           // 0 mono, 1 stereo (the same sample on both sides)
  int fragment_bytes;   // one fragment as the device counts it
  int fragment_frames;  // samples per fragment and channel
  int fragments;        // at most this many fragments per call
  int level = 0;        // output level in tenths of a dB, -960..0 (0: the mix as it is)
  bool muted = false;   // silence at the same pace, every phase moving on
  int pitch = 0;        // fundamental in hundredths of a hertz; 0: freq, whole
  const int* phases = nullptr;  // harmonic j starts phases[j - 1] degrees (0..359) on; null: all 0
  int channel_mode = kMono;  // what a stereo device plays on each side (channels.h); mono: the same sample
  int beat = kBeatDefault;   // the beat mode's offset of the right channel, hundredths of a hertz
  // A sweep or steps playing (started with start_sweep on the state): the
  // fundamental follows it, not freq or pitch, until it is stopped or, played
  // once, ends and its end pitch is held. Null: no sweep.
  const Sweep* sweep = nullptr;
};

// Degrees 0..359 as a starting offset in a table of N entries (one cycle):
// degrees x N / 360, rounded to the nearest entry (halves up), modulo N. A
// fractional pitch takes the same whole entries, with no hundredths.
uint32_t phase_entries(int degrees, uint32_t N);

// What the mixer keeps from one call to the next.
struct MixState {
  MixState() = default;
  ~MixState();
  MixState(const MixState&) = delete;
  MixState& operator=(const MixState&) = delete;

  uint32_t* off = nullptr;        // next table index of each harmonic
  uint8_t* frac = nullptr;        // and the hundredths of an entry beyond it (pitch)
  uint32_t* shift = nullptr;      // entries each harmonic's phase puts it ahead (phase_entries)
  int harmonics = 0;              // harmonics off was allocated for
  unsigned char* frag = nullptr;  // the fragment written to the device
  int16_t* mono = nullptr;        // mixing space when the device is not 16-bit mono
  int size = 0;                   // bytes frag was allocated with
  int sent = 0;                   // bytes of frag the output has taken; below size, the rest is due first
  unsigned tables = 0;            // the base tables' generation the cache was mixed from
  int filled_bits = 0;            // sample size of what frag holds, 0 before the first fragment
  MixCache cache;                 // samples mixed so far, by the fundamental's offset
  LevelRamp ramp;                 // where the output level's glide has got to
  int filled_channels = 1;        // channels of what frag holds
  ChannelState channels;          // the channel modes' own
  SweepState sweep;               // where a sweep has got to
};

// Writes as many whole fragments as the output (with its context) takes
// without blocking, at most in.fragments: 0 when done or the output is full, -1 (errno set) when
// a query, a write or an allocation failed. A new fragment size restarts
// every harmonic at its own phase. A changed phase moves that harmonic
// alone by the difference, from the next fragment mixed. A write that takes only part of a fragment
// (a short count, or an interrupted write) goes on with the rest, so the
// stream never loses a byte or slips out of step with its samples; when the
// output takes nothing (0, EAGAIN) the rest is written first next time.
int mix_and_play(MixState& state, const MixInput& in, const OutputOps& out, void* context);

// The output was opened again: the rest of a fragment the old one did not
// take is dropped, so the new stream starts on a whole frame.
void output_reopened(MixState& state);

// Restarts every harmonic at its own phase (the phases last mixed with).
void restart_phases(MixState& state);

// The base tables were built again (they may reuse the old ones' memory):
// samples mixed from the old ones are thrown away, by this state now and by
// every other one (the panel's) at its next mix.
void tables_rebuilt(MixState& state);
