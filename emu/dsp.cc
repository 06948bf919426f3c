// SPDX-License-Identifier: BSD-2-Clause
#include "dsp.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "layers.h"
#include "requests.h"

namespace ossemu {

namespace {

// Models an OSS sound device as byte counts set against a clock: no samples are kept here.
// Requests change format, channels, rate and fragment layout; Pacer turns elapsed time into bytes
// and back, once for playback and once for recording. The caller passes in the time, and does the
// waiting itself for the nanoseconds the wait methods return. For a write, begin_write has to come
// before queue, so that a stream that ran dry is started anew.
constexpr int64_t kNanos = 1'000'000'000;

// v & (v - 1) clears the lowest set bit: 0x10 leaves 0 and passes, 0x18 leaves 0x10 and fails.
bool single_bit(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

int64_t MonotonicClock::now_ns() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanos + ts.tv_nsec;
}

int bits_per_sample(int format) {
  switch (format) {
    case AFMT_IMA_ADPCM:
      return 4;
    case AFMT_S16_LE:
    case AFMT_S16_BE:
    case AFMT_U16_LE:
    case AFMT_U16_BE:
      return 16;
    default:
      return 8;
  }
}

// The offset matters only for unsigned 16-bit samples, whose middle is 0x8000: its high byte sits
// at odd offsets in little-endian order and at even ones in big-endian.
unsigned char silence_byte(int format, int64_t offset) {
  switch (format) {
    case AFMT_U8:
      return 0x80;
    case AFMT_MU_LAW:
      return 0xff;
    case AFMT_A_LAW:
      return 0xd5;
    case AFMT_U16_LE:
      return offset % 2 ? 0x80 : 0x00;
    case AFMT_U16_BE:
      return offset % 2 ? 0x00 : 0x80;
    default:
      return 0;
  }
}

// Pacer ----------------------------------------------------------------------

void Pacer::start(int64_t now, int64_t bits_per_second) {
  origin_ = now;
  base_ = 0;
  bits_per_second_ = bits_per_second;
}

// The bytes so far are banked at the old rate first; moving origin_ or the rate before that would
// recount past time at the new rate.
void Pacer::change_rate(int64_t now, int64_t bits_per_second) {
  base_ = bytes_at(now);
  origin_ = now;
  bits_per_second_ = bits_per_second;
}

// Rounds down to whole bytes. The product needs 128 bits: at 1536000 bits per second, two hours of
// nanoseconds already give about 1.1e19, beyond int64_t.
int64_t Pacer::bytes_at(int64_t now) const {
  if (now <= origin_) return base_;
  const __int128 bits = static_cast<__int128>(now - origin_) * bits_per_second_;
  return base_ + static_cast<int64_t>(bits / (8 * kNanos));
}

// Rounds up, so that bytes_at of the answer has reached the count. At 705600 bits per second one
// byte takes 11337.87 ns: 11338 is returned, as 11337 would still give 0 bytes. The rate must not
// be zero.
int64_t Pacer::time_of(int64_t bytes) const {
  if (bytes <= base_) return origin_;
  const __int128 bits = static_cast<__int128>(bytes - base_) * 8 * kNanos;
  return origin_ + static_cast<int64_t>((bits + bits_per_second_ - 1) / bits_per_second_);
}

// Dsp ------------------------------------------------------------------------

Dsp::Dsp(const DspProfile& profile, ClockKind clock, int access)
    : profile_(profile), clock_(clock), access_(access & O_ACCMODE) {
  // A fresh open plays 8-bit unsigned mono at 8000 Hz, or the nearest the
  // profile offers.
  if (!(profile_.formats & AFMT_U8) && profile_.formats != 0)
    format_ = static_cast<int>(profile_.formats & (~profile_.formats + 1));
  if (profile_.modes == Modes::stereo) channels_ = 2;
  rate_ = nearest_rate(8000);
}

bool Dsp::readable() const { return access_ == O_RDONLY || access_ == O_RDWR; }
bool Dsp::writable() const { return access_ == O_WRONLY || access_ == O_RDWR; }

int Dsp::frame_bits() const { return channels_ * bits_per_sample(format_); }

int64_t Dsp::bits_per_second() const { return static_cast<int64_t>(rate_) * frame_bits(); }

// Worked out afresh at each call, because the layers' layouts depend on the current rate and frame
// size. An aoss selector comes first, and if it yields no grant at the present format the search
// goes on to the stored grant, the profile's rule and last its plain layout.
Layout Dsp::layout() const {
  if (aoss_selector_) {
    if (const auto grant = aoss_grant(*aoss_selector_, rate_, frame_bits())) return *grant;
  }
  if (granted_) return *granted_;
  switch (profile_.layout_rule) {
    case Layer::none:
      break;
    case Layer::padsp:
      return padsp_layout(rate_, frame_bits());
    case Layer::aoss:
      return aoss_layout(rate_, frame_bits());
  }
  return profile_.layout;
}

int64_t Dsp::capacity() const {
  const Layout l = layout();
  return static_cast<int64_t>(l.count) * l.size;
}

// Clamps the request into each range and keeps the closest result. With the single rates 8000 and
// 11025, asking 9000 gives distances 1000 and 2025, so 8000. Without any ranges the current rate
// stays.
int Dsp::nearest_rate(int asked) const {
  int best = rate_;
  int64_t best_distance = -1;
  for (const RateRange& r : profile_.rates) {
    const int candidate = std::clamp(asked, r.low, r.high);
    const int64_t distance = std::abs(static_cast<int64_t>(candidate) - asked);
    // Ties go to the lower rate: ranges are sorted, so the first one wins.
    if (best_distance < 0 || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

int Dsp::grant_channels(int asked) const {
  if (profile_.modes == Modes::mono) return 1;
  if (profile_.modes == Modes::stereo) return 2;
  return asked >= 2 ? 2 : 1;
}

// Call this after the new format, channels or rate is stored, since bits_per_second reads those
// fields. Both streams keep the bytes they have counted.
void Dsp::rate_changed(int64_t now) {
  if (playing_) out_.change_rate(now, bits_per_second());
  if (recording_) in_.change_rate(now, bits_per_second());
}

int Dsp::set_fragment(int selector) {
  if (written_ && !profile_.setfragment_after_write) return EINVAL;
  const auto word = static_cast<unsigned>(selector);
  // 0x0004000a asks for 4 fragments of 2^10 = 1024 bytes.
  const unsigned count = word >> 16, shift = word & 0xffff;
  // 2^shift compared without computing a huge power.
  const int64_t asked_size = shift >= 40 ? (int64_t{1} << 40) : (int64_t{1} << shift);
  if (profile_.fixed) {
    if (asked_size > profile_.size_max) return EINVAL;
    granted_ = *profile_.fixed;
    return 0;
  }
  switch (profile_.grant_rule) {
    case Layer::none:
      break;
    case Layer::padsp:
      granted_ = padsp_grant(word, rate_, frame_bits());
      return 0;
    case Layer::aoss:
      // Only the count is checked now; the layout follows the format in use.
      if (!aoss_grant(word, rate_, frame_bits())) return EINVAL;
      aoss_selector_ = word;
      return 0;
  }
  granted_ = Layout{static_cast<int>(std::clamp<int64_t>(count, profile_.count_min, profile_.count_max)),
                    static_cast<int>(std::clamp<int64_t>(asked_size, profile_.size_min, profile_.size_max))};
  return 0;
}

// Under the plain rule a format that is not offered, several bits at once or 0 is no error: the
// format in use stays, and request reports it back to the caller.
int Dsp::set_format(unsigned asked, int64_t now) {
  FormatGrant grant{format_, 0};
  switch (profile_.format_rule) {
    case Layer::none:
      if (single_bit(asked) && (asked & profile_.formats)) grant.format = static_cast<int>(asked);
      break;
    case Layer::padsp:
      grant = padsp_format(asked, format_);
      break;
    case Layer::aoss:
      grant = aoss_format(asked, format_);
      break;
  }
  if (grant.format != format_) {
    format_ = grant.format;
    rate_changed(now);
  }
  return grant.err;
}

// Bytes played since the stream last started. The instant clock counts all that was accepted as
// played, so its queue is always empty; the stalled one never plays, so its buffer can only fill.
int64_t Dsp::played(int64_t now) const {
  switch (clock_) {
    case ClockKind::realtime:
      return out_.bytes_at(now);
    case ClockKind::instant:
      return pending_;
    case ClockKind::stalled:
      return 0;
  }
  return 0;
}

// pending_ is the total accepted since the start, not what is left. The clock runs on after the
// last byte, hence the floor at 0.
int64_t Dsp::queued(int64_t now) const { return playing_ ? std::max<int64_t>(0, pending_ - played(now)) : 0; }

// Returns true if the queue ran dry since the last write. Stopping the stream makes queue restart
// the pace; otherwise the silent gap would count as played. With 8000 bytes at 8000 bytes per
// second and the next write at 3 s, 24000 bytes would seem played and the new data would vanish at
// once.
bool Dsp::begin_write(int64_t now) {
  bool underrun = false;
  if (clock_ == ClockKind::realtime && playing_ && queued(now) == 0) {
    ++underruns_;
    underrun = true;
    playing_ = false;
  }
  if (!written_ && profile_.negative_ospace) quirk_armed_ = true;
  written_ = true;
  return underrun;
}

// May accept less than offered, and 0 when the buffer is full. The pace starts with the first
// bytes accepted, not with the open.
int64_t Dsp::queue(int64_t bytes, int64_t now) {
  const int64_t room = std::max<int64_t>(0, capacity() - queued(now));
  const int64_t accepted = clock_ == ClockKind::instant ? bytes : std::min(bytes, room);
  if (accepted == 0) return 0;
  if (!playing_) {
    playing_ = true;
    pending_ = 0;
    out_.start(now, bits_per_second());
  }
  pending_ += accepted;
  return accepted;
}

int64_t Dsp::wait_for_room(int64_t bytes, int64_t now) const {
  // A write larger than the buffer waits only for an empty buffer, as more room than that never
  // comes.
  const int64_t want = std::min(bytes, capacity());
  if (clock_ == ClockKind::instant || capacity() - queued(now) >= want) return 0;
  if (clock_ == ClockKind::stalled) return kForever;
  // Room for want once played reaches pending - capacity + want.
  return std::max<int64_t>(0, out_.time_of(pending_ - capacity() + want) - now);
}

int64_t Dsp::wait_for_drain(int64_t now) const {
  if (queued(now) == 0) return 0;
  if (clock_ == ClockKind::stalled) return kForever;
  return std::max<int64_t>(0, out_.time_of(pending_) - now);
}

// Does nothing on a running stream, so reads and space queries can both call it, and whichever
// comes first starts the recording.
void Dsp::start_recording(int64_t now) {
  if (recording_ || !readable()) return;
  recording_ = true;
  consumed_ = 0;
  reported_blocks_ = 0;
  in_.start(now, bits_per_second());
}

int64_t Dsp::recorded(int64_t now) const {
  if (!recording_) return 0;
  switch (clock_) {
    case ClockKind::realtime:
      return in_.bytes_at(now);
    case ClockKind::instant:
      // Keeps exactly one full buffer ahead of the reader, so a read is never short of data up to
      // the capacity.
      return consumed_ + capacity();
    case ClockKind::stalled:
      return 0;
  }
  return 0;
}

// Can be negative after a reset: recorded then answers 0 while consumed_ keeps its old count until
// the next start.
int64_t Dsp::available(int64_t now) const { return std::min(recorded(now) - consumed_, capacity()); }

int64_t Dsp::take(int64_t bytes, int64_t now) {
  start_recording(now);
  // What did not fit in the buffer was lost (an overrun).
  consumed_ = std::max(consumed_, recorded(now) - capacity());
  // With 10000 recorded, 2000 consumed and a capacity of 4096, consumed_ has just moved to 5904,
  // leaving the newest 4096 bytes to take.
  const int64_t taken = std::min(bytes, available(now));
  consumed_ += taken;
  return taken;
}

// Call take first: it starts the recording, and without one the realtime clock has no moment to
// wait for and the answer is kForever.
int64_t Dsp::wait_for_data(int64_t bytes, int64_t now) const {
  const int64_t want = std::min(bytes, capacity());
  if (clock_ == ClockKind::instant || available(now) >= want) return 0;
  if (clock_ == ClockKind::stalled || !recording_) return kForever;
  const int64_t start = std::max(consumed_, recorded(now) - capacity());
  return std::max<int64_t>(0, in_.time_of(start + want) - now);
}

// A partly free fragment counts in bytes but not in fragments: 5000 bytes of room with 2048-byte
// fragments gives 2 fragments and 5000 bytes.
audio_buf_info Dsp::output_space(int64_t now) {
  const Layout l = layout();
  const int64_t room = std::max<int64_t>(0, capacity() - queued(now));
  audio_buf_info info{static_cast<int>(room / l.size), l.count, l.size, static_cast<int>(room)};
  if (quirk_armed_) {
    // Right after the first write some layers answer a negative count.
    quirk_armed_ = false;
    info.fragments = -2;
    info.bytes = -2 * l.size;
  }
  return info;
}

audio_buf_info Dsp::input_space(int64_t now) {
  const Layout l = layout();
  // Has to be read before start_recording, which sets recording_.
  const bool starts = !recording_ && readable();
  start_recording(now);
  // padsp answers -1 while its record stream is still connecting.
  if (starts && profile_.negative_ispace) return {0, l.count, l.size, -1};
  const int64_t ready = recording_ ? std::max<int64_t>(0, available(now)) : 0;
  return {static_cast<int>(ready / l.size), l.count, l.size, static_cast<int>(ready)};
}

// blocks counts the fragments completed since the previous call, so each query changes the next
// answer. With 4 fragments of 1024 bytes, 10240 recorded and 7 blocks reported before, it gives
// blocks 3 and ptr 2048.
count_info Dsp::input_pointer(int64_t now) {
  const int64_t bytes = recorded(now);
  const int64_t blocks = bytes / layout().size;
  count_info info{};
  // The byte count wraps like a driver's int counter.
  info.bytes = static_cast<int>(static_cast<uint32_t>(bytes));
  info.blocks = static_cast<int>(blocks - reported_blocks_);
  info.ptr = static_cast<int>(bytes % capacity());
  reported_blocks_ = blocks;
  return info;
}

// Returns 0 or a positive errno value. arg must point to what the code calls for, an int or one of
// the OSS structs; the granted value is written back through it and may differ from the one asked.
int Dsp::request(unsigned long code, void* arg, int64_t now) {
  int* value = static_cast<int*>(arg);
  switch (code) {
    case SNDCTL_DSP_SETFMT: {
      const int err = set_format(static_cast<unsigned>(*value), now);
      if (!err) *value = format_;
      return err;
    }
    case SNDCTL_DSP_GETFMTS:
      *value = static_cast<int>(profile_.formats);
      return 0;
    case SNDCTL_DSP_STEREO:
      // This request speaks of 0 and 1 where channels_ holds 1 and 2, so a mono-only profile asked
      // for 1 answers 0.
      channels_ = grant_channels(*value != 0 ? 2 : 1);
      rate_changed(now);
      *value = channels_ - 1;
      return 0;
    case SNDCTL_DSP_CHANNELS:
      if (*value > 0) {
        channels_ = grant_channels(*value);
        rate_changed(now);
      }
      *value = channels_;
      return 0;
    case SNDCTL_DSP_SPEED:
      // Zero or a negative value changes nothing and just reads the current rate.
      if (*value > 0) {
        rate_ = nearest_rate(*value);
        rate_changed(now);
      }
      *value = rate_;
      return 0;
    case SNDCTL_DSP_SETFRAGMENT:
      return set_fragment(*value);
    case SNDCTL_DSP_GETBLKSIZE:
      *value = layout().size;
      return 0;
    case SNDCTL_DSP_GETOSPACE:
      if (profile_.checks_direction && !writable()) return EINVAL;
      *static_cast<audio_buf_info*>(arg) = output_space(now);
      return 0;
    case SNDCTL_DSP_GETISPACE:
      if (profile_.checks_direction && !readable()) return EINVAL;
      *static_cast<audio_buf_info*>(arg) = input_space(now);
      return 0;
    case SNDCTL_DSP_GETCAPS: {
      unsigned caps = profile_.caps;
      if (profile_.duplex_needs_read_write && access_ != O_RDWR) caps &= ~static_cast<unsigned>(DSP_CAP_DUPLEX);
      *value = static_cast<int>(caps);
      return 0;
    }
    case SNDCTL_DSP_GETIPTR:
      if (!profile_.answers_iptr || (profile_.checks_direction && !readable())) return EINVAL;
      *static_cast<count_info*>(arg) = input_pointer(now);
      return 0;
    case SNDCTL_DSP_GETODELAY:
      *value = static_cast<int>(queued(now));
      return 0;
    case SNDCTL_DSP_RESET:
      // A reset drops the recording too, then shares the playback part with SYNC. As playback ends
      // up stopped, the next write is not counted as an underrun.
      recording_ = false;
      [[fallthrough]];
    case SNDCTL_DSP_SYNC:
      // The caller waits for the queue to drain before a SYNC.
      playing_ = false;
      pending_ = 0;
      return 0;
    // Nothing to push out: queued bytes are already paced from the moment the stream started.
    case SNDCTL_DSP_POST:
      return 0;
    case SNDCTL_DSP_NONBLOCK:
      nonblock_ = true;
      return 0;
    case SOUND_PCM_READ_RATE:
      *value = rate_;
      return 0;
    case SOUND_PCM_READ_BITS:
      *value = bits_per_sample(format_);
      return 0;
    case SOUND_PCM_READ_CHANNELS:
      *value = channels_;
      return 0;
    default:
      return EINVAL;
  }
}

}  // namespace ossemu
