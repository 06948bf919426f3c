// SPDX-License-Identifier: BSD-2-Clause
#include "layers.h"

#include <algorithm>
#include <cerrno>

namespace ossemu {

namespace {

constexpr int64_t kMiB = 1 << 20;

// Any v below 2 gives 1; 2756 gives 2048.
int64_t floor_power_of_two(int64_t v) {
  int64_t p = 1;
  while (p * 2 <= v) p *= 2;
  return p;
}

// Multiplying before dividing keeps 4-bit frames: 8000 * 4 / 8 is 4000, while 4 / 8 first would
// give 0.
int64_t bytes_per_second(int rate, int frame_bits) { return int64_t{rate} * frame_bits / 8; }

// 2^shift, without computing a power beyond any buffer.
int64_t fragment_bytes(unsigned shift) { return int64_t{1} << std::min(shift, 40u); }

Layout layout_of(int64_t count, int64_t size) { return {static_cast<int>(count), static_cast<int>(size)}; }

// Fragments that share half a second, at least 1024 bytes each.
Layout padsp_half_second(int64_t count, int rate, int frame_bits) {
  // At 44100 Hz with 32-bit frames, half a second is 88200 bytes, so twelve fragments get 7350
  // each. count must not be 0.
  return layout_of(count, std::max<int64_t>(1024, bytes_per_second(rate, frame_bits) / 2 / count));
}

// MU_LAW, A_LAW, U8, S16_LE, S16_BE: what PulseAudio plays.
constexpr unsigned kPlayable = 0x3b;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is 0 only when no other
// bit is set.
bool single_format(unsigned asked) { return asked != 0 && (asked & (asked - 1)) == 0; }

}  // namespace

FormatGrant padsp_format(unsigned asked, int current) {
  if (asked == AFMT_QUERY) return {current, 0};
  if (single_format(asked) && (asked & kPlayable)) return {static_cast<int>(asked), 0};
  if (asked == AFMT_S8) return {AFMT_U8, 0};
  if (asked == AFMT_U16_BE) return {AFMT_S16_BE, 0};
  // Masks of several formats land here too, even when each one is playable.
  return {AFMT_S16_LE, 0};
}

FormatGrant aoss_format(unsigned asked, int current) {
  constexpr unsigned kRefused = AFMT_IMA_ADPCM | AFMT_S8 | AFMT_U16_LE | AFMT_U16_BE | AFMT_MPEG;
  if (asked == AFMT_QUERY) return {current, 0};
  if (single_format(asked) && (asked & kPlayable)) return {static_cast<int>(asked), 0};
  if (single_format(asked) && (asked & kRefused)) return {static_cast<int>(asked), EINVAL};
  return {AFMT_U8, 0};
}

Layout padsp_layout(int rate, int frame_bits) { return padsp_half_second(12, rate, frame_bits); }

Layout padsp_grant(unsigned selector, int rate, int frame_bits) {
  const unsigned count = selector >> 16;
  const int64_t size = int64_t{1} << std::min(selector & 0xffff, 24u);
  const bool any_count = count < 2 || count >= 0x7fff;
  // Compared in bits. Selector 0 asks for 1 byte, which is below a 32-bit frame but a whole frame
  // of 8-bit mono, where the count rules below apply instead.
  if (size * 8 < frame_bits) return padsp_half_second(any_count ? 12 : count, rate, frame_bits);
  if (count >= 0x7fff) return layout_of(12, size);
  if (count < 2) return layout_of(std::max<int64_t>(2, bytes_per_second(rate, frame_bits) / 2 / size), size);
  return layout_of(count, size);
}

Layout aoss_layout(int rate, int frame_bits) {
  // 44100 / 16 is 2756, rounded down to 2048 frames. 8000 Hz gives exactly 256 and still gets four
  // periods; 4000 Hz gives 128 and takes the 1024-period layout.
  const int64_t period = floor_power_of_two(std::max(1, rate / 16));
  if (period < 256) return layout_of(1024, int64_t{512} * frame_bits / 8);
  return layout_of(4, period * frame_bits / 8);
}

std::optional<Layout> aoss_grant(unsigned selector, int rate, int frame_bits) {
  const unsigned count = selector >> 16;
  if (count < 3) return std::nullopt;
  const int64_t asked = fragment_bytes(selector & 0xffff);
  int64_t buffer = std::min(16 * asked, 4 * kMiB);
  // A buffer under 1024 frames is refused by the layer below, which then
  // falls back to its largest.
  if (buffer * 8 < int64_t{1024} * frame_bits) buffer = 4 * kMiB;
  // The last term is 5 ms in whole frames: 220 frames, or 880 bytes, at 44100 Hz with 32-bit
  // frames.
  const int64_t shortest = std::max({asked, int64_t{128}, int64_t{rate / 200} * frame_bits / 8});
  // For 16 fragments of 256 bytes at that rate the buffer is 4096 and the shortest fragment 880,
  // so the count halves from 16 to 4 and each fragment gets 1024 bytes.
  int64_t fragments = floor_power_of_two(std::min(count, 1024u));
  while (fragments > 2 && buffer / fragments < shortest) fragments /= 2;
  return layout_of(fragments, buffer / fragments);
}

}  // namespace ossemu
