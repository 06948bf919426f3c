// SPDX-License-Identifier: BSD-2-Clause
// The ALSA output: a non-blocking PCM asked for the same rate, format, mode
// and fragments as the OSS device, used strictly as granted. Room is counted
// in whole periods and one period is written at a time, so the loop never
// waits on ALSA; an underrun is recovered and counted, not fatal.
#include "output_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

struct Stream {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;  // frames
  snd_pcm_uframes_t buffer = 0;  // frames
  unsigned rate = 0;
  size_t frame_bytes = 0;
  bool healthy = false;  // nothing failed since the open: closing may let the queue play out
  unsigned ran_dry = 0;  // underruns recovered since the last state
  long delay_us = -1;    // as ALSA reported it after the last write
};

Stream& stream_of(void* context) { return *static_cast<Stream*>(context); }

constexpr unsigned kOssOpenRate = 8000;  // the rate an OSS device opens with
// Closing lets the queue play out for at most this long, then drops the rest:
// quitting never waits for a long buffer.
constexpr long kPlayOutMs = 400;  // within the device routine's bound on a close
char error_text[256];
bool error_noted;  // error_text holds the first message of the current call

// ALSA prints its messages on standard error by default, which would land
// on the form or beside the program's own error line; they are kept for the
// verbose report instead. The first message of a call is the cause.
void keep_message(const char*, int, const char*, int err, const char* fmt, ...) {
  if (error_noted) return;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(error_text, sizeof error_text, fmt, args);
  va_end(args);
  if (err != 0) {
    const size_t used = std::strlen(error_text);
    std::snprintf(error_text + used, sizeof error_text - used, ": %s", snd_strerror(err));
  }
  error_noted = error_text[0] != '\0';
}

void begin_call() {
  static bool quiet = false;
  if (!quiet) quiet = snd_lib_error_set_handler(keep_message) == 0;
  error_noted = false;
}

// ALSA's negative results are -errno for system errors; its own codes (from
// SND_ERROR_BEGIN on) have no errno and count as input/output errors.
int fail(int err) {
  if (!error_noted) std::snprintf(error_text, sizeof error_text, "%s", snd_strerror(err));
  error_noted = true;
  const int number = -err;
  errno = number > 0 && number < SND_ERROR_BEGIN ? number : EIO;
  return -1;
}

int fail_at(OpenStep step, OpenStep* failed, int err) {
  *failed = step;
  return fail(err);
}

snd_pcm_format_t wanted_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, int format) {
  if (format == 8) return SND_PCM_FORMAT_U8;
  if (format == 16) return SND_PCM_FORMAT_S16_LE;
  // As on OSS: 16 bits when offered, else what the device has.
  return snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0 ? SND_PCM_FORMAT_S16_LE
                                                                            : SND_PCM_FORMAT_U8;
}

int negotiate(Stream& stream, snd_pcm_t* pcm, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err < 0) return fail_at(OpenStep::device, failed, err);

  // The other of the two formats when the one asked for is refused, as an
  // OSS driver grants the format it can.
  const snd_pcm_format_t asked = wanted_format(pcm, hw, ask.format);
  const snd_pcm_format_t other = asked == SND_PCM_FORMAT_U8 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
  if (snd_pcm_hw_params_set_format(pcm, hw, asked) < 0) {
    err = snd_pcm_hw_params_set_format(pcm, hw, other);
    if (err < 0) return fail_at(OpenStep::format, failed, err);
  }
  snd_pcm_format_t format;
  snd_pcm_hw_params_get_format(hw, &format);
  const int bits = format == SND_PCM_FORMAT_S16_LE ? 16 : 8;
  if (ask.exact_format && ask.format != 0 && bits != ask.format) return fail_at(OpenStep::format, failed, -EINVAL);

  unsigned channels = ask.stereo == 0 ? 1 : 2;
  if (ask.stereo < 0 && snd_pcm_hw_params_test_channels(pcm, hw, 2) < 0) channels = 1;
  err = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels);
  if (err < 0) return fail_at(OpenStep::device, failed, err);
  if (channels > 2) return fail_at(OpenStep::device, failed, -EINVAL);  // the mixer makes mono or stereo

  // A rate of 0 asks nothing of an OSS device, which goes on at the rate it
  // opened with; ALSA is asked for that rate, never for 0 or 1 Hz.
  unsigned rate = ask.rate > 0 ? static_cast<unsigned>(ask.rate) : kOssOpenRate;
  err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
  if (err < 0) return fail_at(OpenStep::device, failed, err);

  if (ask.fragments < 1 || ask.persec == 0) return fail_at(OpenStep::fragments, failed, -EINVAL);
  snd_pcm_uframes_t period = asked_fragment_frames(ask, rate);
  err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  snd_pcm_uframes_t buffer = period * static_cast<snd_pcm_uframes_t>(ask.fragments);
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (err < 0) return fail_at(OpenStep::fragments, failed, err);

  err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return fail_at(OpenStep::device, failed, err);

  // What was granted, read back from the device's final choice.
  int dir = 0;
  snd_pcm_hw_params_get_rate(hw, &rate, &dir);
  snd_pcm_hw_params_get_channels(hw, &channels);
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  const size_t frame_bytes = channels * (bits / 8);
  if (rate == 0 || period == 0 || period * frame_bytes > 0x7fffffff) return fail_at(OpenStep::fragments, failed, -EINVAL);

  stream = Stream{pcm, period, buffer, rate, frame_bytes, true, 0, -1};
  const snd_pcm_uframes_t periods = std::clamp<snd_pcm_uframes_t>(buffer / period, 1, 0x7fffffff);
  *grant = OutputGrant{static_cast<int>(rate), bits, channels == 2 ? 1 : 0, static_cast<int>(period * frame_bytes),
                       static_cast<int>(periods)};
  return 0;
}

int alsa_open(void* context, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  begin_call();
  Stream& stream = *new (context) Stream{};
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, ask.device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    stream.~Stream();
    return fail_at(OpenStep::device, failed, err);
  }
  if (negotiate(stream, pcm, ask, grant, failed) < 0) {
    const int saved = errno;
    snd_pcm_close(pcm);
    stream.~Stream();
    errno = saved;
    return -1;
  }
  return 0;
}

// Brings the device back after an underrun or a suspend: 0, -EAGAIN while
// it is still suspended (no room yet, asked again next turn), or the error
// that keeps it from playing (a device gone away cannot be prepared again).
// A suspend is not left to snd_pcm_recover, which sleeps until the device
// wakes: the loop must go on reading keys meanwhile.
int recover(Stream& stream, int err) {
  int result = err;
  if (err == -EPIPE) {
    result = snd_pcm_recover(stream.pcm, err, 1);
  } else if (err == -ESTRPIPE) {
    result = snd_pcm_resume(stream.pcm);
    if (result == -EAGAIN) return result;
    if (result < 0) result = snd_pcm_prepare(stream.pcm);
  } else {
    return err;
  }
  if (result >= 0) ++stream.ran_dry;
  return result < 0 ? result : 0;
}

int failed_io(Stream& stream, int err) {
  stream.healthy = false;
  return fail(err);
}

// Whole periods of room, recovering an underrun or a suspend on the way.
int room(Stream& stream) {
  snd_pcm_sframes_t avail = snd_pcm_avail_update(stream.pcm);
  const snd_pcm_state_t state = snd_pcm_state(stream.pcm);
  if (avail >= 0 && state == SND_PCM_STATE_XRUN) avail = -EPIPE;
  if (avail >= 0 && state == SND_PCM_STATE_SUSPENDED) avail = -ESTRPIPE;
  if (avail < 0) {
    const int err = recover(stream, static_cast<int>(avail));
    if (err == -EAGAIN) return 0;
    if (err < 0) return failed_io(stream, err);
    avail = snd_pcm_avail_update(stream.pcm);
    if (avail < 0) return failed_io(stream, static_cast<int>(avail));
  }
  return static_cast<int>(static_cast<snd_pcm_uframes_t>(avail) / stream.period);
}

// Asked: the room in periods. Either way the bytes free are asked live:
// ALSA's avail costs no request the tests log, and a server that pulls in
// bursts is seen as it is.
int alsa_state(void* context, bool ask, OutputState* state) {
  begin_call();
  Stream& stream = stream_of(context);
  *state = OutputState{};
  if (ask) {
    state->free_fragments = room(stream);
    if (state->free_fragments < 0) return -1;
  }
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(stream.pcm);
  if (avail >= 0) {
    state->free_bytes = static_cast<long>(static_cast<size_t>(avail) * stream.frame_bytes);
    const snd_pcm_sframes_t held = static_cast<snd_pcm_sframes_t>(stream.buffer) - avail;
    state->queued_bytes = static_cast<long>(std::max<snd_pcm_sframes_t>(held, 0)) * static_cast<long>(stream.frame_bytes);
  }
  state->delay_us = stream.delay_us;
  state->ran_dry = stream.ran_dry;
  stream.ran_dry = 0;
  return 0;
}

long alsa_write(void* context, const void* data, size_t bytes) {
  begin_call();
  Stream& stream = stream_of(context);
  const auto* first = static_cast<const unsigned char*>(data);
  const auto* next = first;
  snd_pcm_uframes_t left = bytes / stream.frame_bytes;
  // Room was asked first, so the period normally goes in at once; an
  // underrun in between is recovered and the period written again, a few
  // times at most. Whatever ALSA does not take now is left for a later
  // call (a short count), never waited for.
  for (int tries = 0; left > 0;) {
    const snd_pcm_sframes_t written = snd_pcm_writei(stream.pcm, next, left);
    if (written > 0) {
      next += static_cast<size_t>(written) * stream.frame_bytes;
      left -= static_cast<snd_pcm_uframes_t>(written);
      continue;
    }
    if (written == 0 || written == -EAGAIN) {
      // Full after all. A buffer that was never started (its start
      // threshold not reached) is started here, so that it drains.
      if (snd_pcm_state(stream.pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(stream.pcm);
      break;
    }
    if (++tries > 3) return failed_io(stream, static_cast<int>(written));
    const int err = recover(stream, static_cast<int>(written));
    if (err == -EAGAIN) break;  // still suspended
    if (err < 0) return failed_io(stream, err);
  }
  snd_pcm_sframes_t delay = 0;
  if (next != first && snd_pcm_delay(stream.pcm, &delay) == 0 && delay > 0)
    stream.delay_us = static_cast<long>(delay * 1000000 / stream.rate);
  return static_cast<long>(next - first);
}

// Lets what is queued play out, as closing an OSS device does, but for a
// fraction of a second at most: a long buffer, a slow rate or a stalled
// server must not keep the program from ending. The rest is dropped.
void play_out(const Stream& stream) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_state(stream.pcm) != SND_PCM_STATE_RUNNING || snd_pcm_delay(stream.pcm, &delay) < 0 || delay <= 0)
      return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent_ms >= kPlayOutMs) return;
    const long wait_ms = std::clamp(static_cast<long>(delay * 1000 / stream.rate), 1L, 10L);
    const timespec pause{0, wait_ms * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void alsa_close(void* context) {
  begin_call();
  Stream& stream = stream_of(context);
  if (stream.healthy) play_out(stream);
  snd_pcm_drop(stream.pcm);
  snd_pcm_close(stream.pcm);
  stream.~Stream();
}

void alsa_report_grant(void* context, const char* device) {
  const Stream& stream = stream_of(context);
  std::printf("ALSA device \"%s\": periods of %lu frames, buffer of %lu frames.\n", device,
              static_cast<unsigned long>(stream.period), static_cast<unsigned long>(stream.buffer));
}

}  // namespace

const OutputOps alsa_output = {
    .name = "alsa",
    .sound_word = "ALSA",
    .device_key = "alsadevice",
    .device_default = "default",
    .fragment_word = "period",
    .context_size = sizeof(Stream),
    .tells_underruns = true,
    .may_stall = true,
    .open = alsa_open,
    .state = alsa_state,
    .write = alsa_write,
    .close = alsa_close,
    .own_reason = alsa_error_text,
    .report_grant = alsa_report_grant,
};

const char* alsa_error_text() { return error_text; }

unsigned long alsa_buffer_frames(void* context) { return stream_of(context).buffer; }
