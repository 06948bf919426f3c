#include "mixer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dsp.h"
#include "fastmix.h"
#include "fields.h"
#include "screen.h"
#include "settings.h"
#include "wavegen.h"

template <typename Sample>
bool mix_fragment(int16_t* frag, int n, const Sample* table, int bias, uint32_t N, int freq, const int* levels,
                  int channels, uint32_t* off) {
  if (N == 0) return false;
  // W is the weight of what the fragment already holds, D the factor by which
  // later amplitudes are scaled down once W had to be halved to stay small.
  int64_t W = 0, D = 1;
  for (int j = 1; j <= channels; ++j) {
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

uint32_t* off;           // next table index of each harmonic
unsigned char* frag;     // the fragment written to the device
int16_t* mono;           // mixing space when the device is not 16-bit mono
int fr_size;             // bytes frag was allocated with

// Fills frag with one fragment in the device's format. Only 16-bit mono is
// mixed in place; other formats are mixed as 16-bit mono first and then
// converted, so every format plays the same sound. A fragment into which no
// harmonic is mixed is silence.
void fill_fragment() {
  const int frames = fragsamplesize;
  const int wave = CHvals && CHvals[0] ? CHvals[0]->pos : 0;
  const bool wide = afmt == 16;
  int16_t* target = wide && !stereo ? reinterpret_cast<int16_t*>(frag) : mono;
  const bool mixed =
      wide ? fast_mix_fragment(target, frames, reinterpret_cast<const int16_t*>(wavbufs[wave]), 0, samplerate,
                               freq, levels, channels, off)
           : fast_mix_fragment(target, frames, reinterpret_cast<const uint8_t*>(wavbufs[wave]), 128, samplerate,
                               freq, levels, channels, off);
  if (!mixed) std::fill(target, target + frames, int16_t{0});
  if (target == reinterpret_cast<int16_t*>(frag)) return;

  const int per_frame = stereo ? 2 : 1;
  for (int l = 0; l < frames; ++l) {
    for (int c = 0; c < per_frame; ++c) {
      const int index = l * per_frame + c;
      if (wide)
        reinterpret_cast<int16_t*>(frag)[index] = mono[l];
      else
        frag[index] = static_cast<unsigned char>(std::clamp(mono[l] + 128, 0, 255));
    }
  }
}

bool allocate_fragment() {
  unsigned char* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(fragsize), 1));
  int16_t* space = static_cast<int16_t*>(std::calloc(static_cast<size_t>(fragsize), sizeof *space));
  if (!buffer || !space) {
    std::free(buffer);
    std::free(space);
    errno = ENOMEM;
    return false;
  }
  std::free(frag);
  std::free(mono);
  frag = buffer;
  mono = space;
  fr_size = fragsize;
  std::fill(off, off + channels, 0u);
  return true;
}

}  // namespace

int playsamples(int fd) {
  if (!off) {
    off = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(channels), sizeof *off));
    if (!off) {
      errno = ENOMEM;
      return -1;
    }
  }
  if (fd < 0) {
    std::fill(off, off + channels, 0u);
    return 0;
  }
  if (fr_size != fragsize && !allocate_fragment()) return -1;
  for (int written = 0; written < Nfragbufs; ++written) {
    const int free_fragments = getfreeobufs(fd);
    if (free_fragments <= 0) return free_fragments;
    fill_fragment();
    if (write(fd, frag, static_cast<size_t>(fragsize)) < 0) return -1;
  }
  return 0;
}
