// SPDX-License-Identifier: BSD-2-Clause
#include "mixer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "level.h"
#include "output.h"
#include "pitchmix.h"

template <typename Sample>
bool mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                  int harmonics, uint32_t* off) {
  if (N == 0) return false;
  // W is the weight of what the fragment already holds, D the factor by which
  // later amplitudes are scaled down once W had to be halved to stay small.
  int64_t W = 0, D = 1;
  for (int j = 1; j <= harmonics; ++j) {
    const int64_t a = levels[j - 1];
    const uint64_t e = static_cast<uint64_t>(j) * static_cast<uint32_t>(freq);
    uint32_t& p = off[j - 1];
    if (a <= 0 || e >= N / 2) {
      p = static_cast<uint32_t>((p + (e % N) * static_cast<uint64_t>(n)) % N);
      continue;
    }
    const int64_t F = W + a / D;
    for (int l = 0; l < n; ++l) {
      const int64_t sample = static_cast<int64_t>(table[p]) - bias;
      // Amplitudes scaled down by D lose their remainder in F but not in the
      // numerator, so a full-scale mix can come out one or two steps past
      // the 16-bit range: saturate rather than wrap into a full-scale click.
      frag[l] = static_cast<int16_t>(std::clamp<int64_t>((W * frag[l] + a * sample / D) / F, -32768, 32767));
      p = static_cast<uint32_t>((p + e) % N);
    }
    W = F;
    while (W > 32000) {
      W >>= 1;
      D *= 2;
    }
  }
  return W != 0;
}

template bool mix_fragment<int16_t>(int16_t*, int, const int16_t*, int, uint32_t, int, const int*, int, uint32_t*);
template bool mix_fragment<uint8_t>(int16_t*, int, const uint8_t*, int, uint32_t, int, const int*, int, uint32_t*);

namespace {

void finish_fragment(MixState& state, const MixInput& in, int16_t* target, bool mixed, int pitch);

// Fills state.frag with one fragment in the device's format. Only 16-bit
// mono is mixed in place; other formats are mixed as 16-bit mono first and
// then converted, so every format plays the same sound. A fragment into which
// no harmonic is mixed is silence. The level's gain comes after the mix, on
// the centred samples, gliding to a new level over a few milliseconds.
void fill_fragment(MixState& state, const MixInput& in) {
  const int frames = in.fragment_frames;
  const bool wide = in.format == 16;
  int16_t* target = wide && !in.stereo ? reinterpret_cast<int16_t*>(state.frag) : state.mono;
  if (in.sweep && state.sweep.running && !state.sweep.ended) {
    const bool sounded =
        wide ? mix_sweep(target, frames, static_cast<const int16_t*>(in.table), 0, in.rate, in.levels, in.harmonics,
                         *in.sweep, state.sweep, state.shift)
             : mix_sweep(target, frames, static_cast<const uint8_t*>(in.table), 128, in.rate, in.levels,
                         in.harmonics, *in.sweep, state.sweep, state.shift);
    if (state.sweep.ended) hand_over_phase(state.sweep, in.rate, in.harmonics, state.off, state.frac, state.shift);
    // The beat channel follows a sweep fragment by fragment.
    finish_fragment(state, in, target, sounded, sweep_pitch(state.sweep, in.rate));
    return;
  }
  // A fundamental in hundredths goes through mix_pitch (whole hertz still
  // through the cache); one in whole hertz as it always went. An ended
  // sweep's end is held so.
  const int pitch = in.sweep && state.sweep.running ? state.sweep.end_pitch : in.pitch;
  if (pitch <= 0 && std::any_of(state.frac, state.frac + in.harmonics, [](uint8_t q) { return q != 0; }))
    settle_phases(in.rate, in.harmonics, state.off, state.frac, state.shift);
  if (in.stereo && in.channel_mode != kMono)
    channels_before_mix(state.channels, in.channel_mode, state.off, state.frac, in.harmonics);
  const bool mixed =
      pitch > 0
          ? (wide ? mix_pitch(state.cache, target, frames, static_cast<const int16_t*>(in.table), 0, in.rate, pitch,
                              in.levels, in.harmonics, state.off, state.frac, state.shift)
                  : mix_pitch(state.cache, target, frames, static_cast<const uint8_t*>(in.table), 128, in.rate, pitch,
                              in.levels, in.harmonics, state.off, state.frac, state.shift))
      : wide ? state.cache.mix(target, frames, static_cast<const int16_t*>(in.table), 0, in.rate, in.freq, in.levels,
                               in.harmonics, state.off, state.shift)
             : state.cache.mix(target, frames, static_cast<const uint8_t*>(in.table), 128, in.rate, in.freq,
                               in.levels, in.harmonics, state.off, state.shift);
  // Just after a sweep, its level glides to the steady mixer's.
  const int played = pitch > 0 ? pitch : in.freq * 100;
  settle_level(target, frames, mixed, in.rate, in.levels, in.harmonics, played, state.sweep);
  finish_fragment(state, in, target, mixed, played);
}

// The level's gain, then the device's format and channels; pitch is the
// fundamental in hundredths, for the beat channel.
void finish_fragment(MixState& state, const MixInput& in, int16_t* target, bool mixed, int pitch) {
  const int frames = in.fragment_frames;
  const bool wide = in.format == 16;
  const bool stereo_mode = in.stereo && in.channel_mode != kMono;
  if (!mixed) std::fill(target, target + frames, int16_t{0});
  const LevelRamp ramp_before = state.ramp;
  apply_level_gliding(target, frames, in.level, in.muted, in.rate, state.ramp);
  state.filled_bits = in.format;
  state.filled_channels = in.stereo ? 2 : 1;
  if (stereo_mode) {
    const StereoFragment stereo{in.channel_mode, frames,       in.format,  in.table,
                                in.rate,         in.levels,    in.harmonics, pitch,
                                in.beat,         in.level,     in.muted,     state.shift};
    fill_stereo(state.channels, state.frag, stereo, target, ramp_before);
    return;
  }
  state.channels.mode = kMono;
  if (target == reinterpret_cast<int16_t*>(state.frag)) return;

  const int per_frame = in.stereo ? 2 : 1;
  for (int l = 0; l < frames; ++l) {
    for (int c = 0; c < per_frame; ++c) {
      const int index = l * per_frame + c;
      if (wide)
        reinterpret_cast<int16_t*>(state.frag)[index] = state.mono[l];
      else
        state.frag[index] = static_cast<unsigned char>(std::clamp(state.mono[l] + 128, 0, 255));
    }
  }
}

bool allocate_fragment(MixState& state, int bytes) {
  unsigned char* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bytes), 1));
  int16_t* space = static_cast<int16_t*>(std::calloc(static_cast<size_t>(bytes), sizeof *space));
  if (!buffer || !space) {
    std::free(buffer);
    std::free(space);
    errno = ENOMEM;
    return false;
  }
  std::free(state.frag);
  std::free(state.mono);
  state.frag = buffer;
  state.mono = space;
  state.size = bytes;
  state.sent = bytes;
  state.filled_bits = 0;
  restart_phases(state);
  return true;
}

// Writes what the output has not taken of state.frag yet: 1 when all of it
// is written, 0 when the output takes nothing now (the rest waits for the
// next call), -1 with errno on a failure.
int write_rest(MixState& state, const OutputOps& out, void* context) {
  while (state.sent < state.size) {
    const long n = out.write(context, state.frag + state.sent, static_cast<size_t>(state.size - state.sent));
    if (n > 0) {
      state.sent += static_cast<int>(std::min<long>(n, state.size - state.sent));
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return 1;
}

// Each harmonic moved to the phase `in` asks for, by the difference from
// the phase it was mixed with: the others go on as they were.
void follow_phases(MixState& state, const MixInput& in) {
  const uint32_t N = in.rate;
  if (N == 0) return;
  for (int j = 1; j <= in.harmonics; ++j) {
    const uint32_t wanted = in.phases ? phase_entries(in.phases[j - 1], N) : 0;
    uint32_t& shift = state.shift[j - 1];
    if (shift == wanted) continue;
    // The beat channel's harmonic jumps by the same step.
    for (uint32_t* phases : {state.off, state.channels.off}) {
      uint32_t& off = phases[j - 1];
      off = static_cast<uint32_t>((uint64_t{off % N} + (N - shift % N) + wanted) % N);
    }
    shift = wanted;
  }
}

// Bumped whenever the base tables are rebuilt; each state compares it with
// the generation its cache was filled from.
unsigned tables_generation = 0;

}  // namespace

MixState::~MixState() {
  std::free(off);
  std::free(frac);
  std::free(shift);
  std::free(frag);
  std::free(mono);
}

uint32_t phase_entries(int degrees, uint32_t N) {
  const int64_t turn = ((degrees % 360) + 360) % 360;
  return static_cast<uint32_t>((static_cast<uint64_t>(turn) * N + 180) / 360 % std::max<uint32_t>(N, 1));
}

void restart_phases(MixState& state) {
  if (state.off) std::copy(state.shift, state.shift + state.harmonics, state.off);
  if (state.frac) std::fill(state.frac, state.frac + state.harmonics, uint8_t{0});
  ChannelState& channels = state.channels;
  if (channels.off && state.shift && channels.harmonics == state.harmonics)
    std::copy(state.shift, state.shift + state.harmonics, channels.off);
  else if (channels.off)
    std::fill(channels.off, channels.off + channels.harmonics, 0u);
  if (channels.frac) std::fill(channels.frac, channels.frac + channels.harmonics, uint8_t{0});
  state.sweep.phase = 0;
}

void tables_rebuilt(MixState& state) {
  ++tables_generation;
  state.cache.forget();
  state.channels.cache.forget();
  state.tables = tables_generation;
}

void output_reopened(MixState& state) { state.sent = state.size; }

int mix_and_play(MixState& state, const MixInput& in, const OutputOps& out, void* context) {
  if (state.harmonics != in.harmonics) {
    auto* off = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(in.harmonics), sizeof *state.off));
    auto* frac = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(in.harmonics), sizeof *state.frac));
    auto* shift = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(in.harmonics), sizeof *state.shift));
    if (!off || !frac || !shift) {
      std::free(off);
      std::free(frac);
      std::free(shift);
      errno = ENOMEM;
      return -1;
    }
    std::free(state.off);
    std::free(state.frac);
    std::free(state.shift);
    state.off = off;
    state.frac = frac;
    state.shift = shift;
    state.harmonics = in.harmonics;
  }
  if (!size_beat_phases(state.channels, in.harmonics)) {
    errno = ENOMEM;
    return -1;
  }
  follow_phases(state, in);
  if (state.size != in.fragment_bytes && !allocate_fragment(state, in.fragment_bytes)) return -1;
  if (state.tables != tables_generation) {
    state.cache.forget();
    state.channels.cache.forget();
    state.tables = tables_generation;
  }
  for (int written = 0; written < in.fragments; ++written) {
    // Room for a whole fragment is room for the rest of one, too.
    OutputState now;
    if (out.state(context, true, &now) < 0) return -1;
    if (now.free_fragments <= 0) return 0;
    if (state.sent == state.size) {
      fill_fragment(state, in);
      state.sent = 0;
    }
    const int done = write_rest(state, out, context);
    if (done <= 0) return done;
  }
  return 0;
}
