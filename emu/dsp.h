// SPDX-License-Identifier: BSD-2-Clause
// The emulated DSP device of one open: what it grants, its fragment layout,
// and its output and input queues paced by a clock. Pure logic: the caller
// supplies the time and does any waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "options.h"

namespace ossemu {

// Nanoseconds of a monotonic clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_ns() const = 0;
};

class MonotonicClock : public Clock {
 public:
  int64_t now_ns() const override;
};

// Bits per sample of a format code (8 for one the emulator does not know).
int bits_per_sample(int format);
// The byte at offset in a stream of silence in the format.
unsigned char silence_byte(int format, int64_t offset);

// Bytes moved by a device running at a steady rate since it started.
class Pacer {
 public:
  void start(int64_t now, int64_t bits_per_second);
  // Keeps the bytes moved so far and goes on at another rate.
  void change_rate(int64_t now, int64_t bits_per_second);
  int64_t bytes_at(int64_t now) const;
  // The earliest time at which bytes_at reaches bytes.
  int64_t time_of(int64_t bytes) const;

 private:
  int64_t origin_ = 0, base_ = 0, bits_per_second_ = 8;
};

constexpr int64_t kForever = -1;  // a wait that only a signal ends

class Dsp {
 public:
  // access is O_RDONLY, O_WRONLY or O_RDWR.
  Dsp(const DspProfile& profile, ClockKind clock, int access);

  // Carries out one request on arg (the caller's int or record, not null for
  // a request that has one); returns 0 or an error number.
  int request(unsigned long code, void* arg, int64_t now);

  // Output. begin_write is called once per write call with data and tells
  // whether the queue had run dry (an underrun, counted here).
  bool begin_write(int64_t now);
  int64_t queue(int64_t bytes, int64_t now);  // accepts what fits, returns that
  // Nanoseconds until bytes fit (at most a whole buffer is waited for), 0
  // when they do now, kForever when they never will.
  int64_t wait_for_room(int64_t bytes, int64_t now) const;
  int64_t wait_for_drain(int64_t now) const;
  int64_t queued(int64_t now) const;

  // Input: take removes up to bytes of what was recorded, returns how many.
  int64_t take(int64_t bytes, int64_t now);
  int64_t wait_for_data(int64_t bytes, int64_t now) const;
  int64_t taken() const { return consumed_; }

  bool readable() const;
  bool writable() const;
  bool nonblocking() const { return nonblock_; }
  int format() const { return format_; }
  int channels() const { return channels_; }
  int rate() const { return rate_; }
  int fragment_size() const { return layout().size; }
  // The fragment layout in effect: a layer's may follow the format in use.
  Layout layout() const;
  int underruns() const { return underruns_; }

 private:
  int frame_bits() const;
  int64_t bits_per_second() const;
  int64_t capacity() const;
  int64_t played(int64_t now) const;
  int64_t recorded(int64_t now) const;
  int64_t available(int64_t now) const;
  void start_recording(int64_t now);
  void rate_changed(int64_t now);
  int nearest_rate(int asked) const;
  int grant_channels(int asked) const;
  int set_fragment(int selector);
  int set_format(unsigned asked, int64_t now);
  audio_buf_info output_space(int64_t now);
  audio_buf_info input_space(int64_t now);
  count_info input_pointer(int64_t now);

  DspProfile profile_;
  ClockKind clock_;
  int access_;
  int format_ = AFMT_U8, channels_ = 1, rate_ = 8000;
  std::optional<Layout> granted_;         // by the last SETFRAGMENT
  std::optional<unsigned> aoss_selector_;  // aoss works its grant out anew from it
  bool written_ = false, nonblock_ = false, quirk_armed_ = false;
  // Output: bytes queued since playing began, of which the pacer played some.
  bool playing_ = false;
  Pacer out_;
  int64_t pending_ = 0;
  int underruns_ = 0;
  // Input: bytes recorded since recording began, of which consumed_ were read.
  bool recording_ = false;
  Pacer in_;
  int64_t consumed_ = 0, reported_blocks_ = 0;
};

}  // namespace ossemu
