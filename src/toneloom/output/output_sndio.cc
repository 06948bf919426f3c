// SPDX-License-Identifier: BSD-2-Clause
// The sndio output: a non-blocking stream asked for the same rate, format,
// mode and fragments as the OSS device, used as granted. The server's
// position callback says what has been played; poll says when the server
// takes more. One fragment is written at a time; what the server cannot
// take at once is kept and sent before room is reported again, so the loop
// never waits on the server.
#include "output_sndio.h"

#include <fcntl.h>
#include <poll.h>
#include <sndio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct Stream {
  sio_hdl* hdl = nullptr;
  unsigned block = 0;    // frames of one fragment
  unsigned buffer = 0;   // frames the server keeps for the stream (appbufsz)
  unsigned round = 0;    // the server's block
  unsigned bufsz = 0;    // frames end to end
  unsigned rate = 0;
  size_t frame_bytes = 0;
  long long written = 0;  // frames the server has taken
  long long played = 0;   // frames the position callback reported
  bool moving = false;    // the server's last cycle played some of the stream
  bool healthy = false;   // nothing failed since the open
  unsigned ran_dry = 0;   // silences the server played for want of the stream, since the last state
  long delay_us = -1;     // after the last write
  std::vector<unsigned char> pending;  // the end of a fragment not yet taken
};

Stream& stream_of(void* context) { return *static_cast<Stream*>(context); }

char error_text[200];

int fail(int err, const char* reason) {
  std::snprintf(error_text, sizeof error_text, "%s", reason);
  errno = err;
  return -1;
}

int fail_at(OpenStep step, OpenStep* failed, int err, const char* reason) {
  *failed = step;
  return fail(err, reason);
}

int failed_io(Stream& stream, const char* reason) {
  stream.healthy = false;
  return fail(EIO, reason);
}

// The server reports each of its cycles. One that played nothing of the
// stream (it was starved, and the server played silence in its place) moves
// the position by 0: the first such cycle after the stream moved is one
// underrun, however many follow it.
void moved(void* context, int delta) {
  Stream& stream = stream_of(context);
  if (delta == 0 && stream.moving) ++stream.ran_dry;
  stream.moving = delta != 0;
  stream.played += delta;
}

// Frames the server still holds for the stream, beyond what its device
// holds: the position counts from the start of the device's buffer
// (bufsz - appbufsz frames before the first frame is heard).
long long queued(const Stream& stream) { return stream.written - stream.played - (stream.bufsz - stream.buffer); }

// The bits of a granted encoding toneloom plays (8-bit unsigned, 16-bit
// signed little-endian), or 0.
int playable_bits(const sio_par& par) {
  if (par.bits == 8 && par.bps == 1 && !par.sig) return 8;
  if (par.bits == 16 && par.bps == 2 && par.sig && par.le) return 16;
  return 0;
}

int negotiate(Stream& stream, sio_hdl* hdl, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  if (ask.fragments < 1 || ask.persec == 0 || ask.rate < 1)
    return fail_at(OpenStep::fragments, failed, EINVAL, "no block size for these settings");
  sio_par par;
  sio_initpar(&par);
  par.bits = ask.format == 8 ? 8 : 16;
  par.bps = SIO_BPS(par.bits);
  par.sig = par.bits == 16 ? 1 : 0;
  par.le = 1;
  par.pchan = ask.stereo == 0 ? 1 : 2;
  par.rate = static_cast<unsigned>(ask.rate);
  const unsigned asked_block = static_cast<unsigned>(asked_fragment_frames(ask, par.rate));
  par.round = asked_block;
  par.appbufsz = asked_block * static_cast<unsigned>(ask.fragments);
  par.xrun = SIO_IGNORE;  // paused while starved, as ALSA's recovery does
  if (!sio_setpar(hdl, &par) || !sio_getpar(hdl, &par))
    return fail_at(OpenStep::device, failed, EIO, "the server refused the settings");

  const int bits = playable_bits(par);
  if (bits == 0 || (ask.exact_format && ask.format != 0 && bits != ask.format))
    return fail_at(OpenStep::format, failed, EINVAL, "the granted encoding cannot be played");
  if (par.pchan != 1 && par.pchan != 2)
    return fail_at(OpenStep::device, failed, EINVAL, "granted neither mono nor stereo");
  const size_t frame_bytes = par.pchan * par.bps;
  if (par.rate == 0 || par.round == 0 || par.appbufsz == 0)
    return fail_at(OpenStep::fragments, failed, EINVAL, "the server granted no block");
  // The fragment asked for, in whole blocks of the server.
  const unsigned block = std::max(1u, (asked_block + par.round / 2) / par.round) * par.round;
  if (block * frame_bytes > 0x7fffffff)
    return fail_at(OpenStep::fragments, failed, EINVAL, "the block is too large");

  sio_onmove(hdl, moved, &stream);
  if (!sio_start(hdl)) return fail_at(OpenStep::device, failed, EIO, "the stream could not be started");
  stream.hdl = hdl;
  stream.block = block;
  stream.buffer = par.appbufsz;
  stream.round = par.round;
  stream.bufsz = par.bufsz;
  stream.rate = par.rate;
  stream.frame_bytes = frame_bytes;
  stream.written = stream.played = 0;
  stream.moving = false;
  stream.healthy = true;
  stream.pending.clear();
  // Whole fragments in the buffer the server keeps for the stream.
  const int fragments = static_cast<int>(std::max(1u, par.appbufsz / block));
  *grant = OutputGrant{static_cast<int>(par.rate), bits, par.pchan == 2 ? 1 : 0, static_cast<int>(block * frame_bytes),
                       fragments};
  return 0;
}

// libsndio prints why a device it falls back on failed (its ALSA backend,
// for rsnd/0) on standard error, which would land on the form or beside the
// program's own error line: the open runs with standard error into a pipe,
// and the last line kept is the reason.
sio_hdl* open_quietly(const char* device, char* reason, size_t size) {
  reason[0] = '\0';
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return sio_open(device, SIO_PLAY, 1);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  if (saved >= 0) dup2(pipe_fds[1], STDERR_FILENO);
  close(pipe_fds[1]);
  errno = 0;
  sio_hdl* hdl = sio_open(device, SIO_PLAY, 1);
  const int err = errno;
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  char said[1024];
  const ssize_t got = read(pipe_fds[0], said, sizeof said - 1);
  close(pipe_fds[0]);
  if (got > 0) {
    said[got] = '\0';
    char* end = said + got;
    while (end > said && (end[-1] == '\n' || end[-1] == '\r')) *--end = '\0';
    const char* line = std::strrchr(said, '\n');
    const char* last = line ? line + 1 : said;
    const size_t length = std::min(std::strlen(last), size - 1);
    std::memcpy(reason, last, length);
    reason[length] = '\0';
  }
  errno = err;
  return hdl;
}

int sndio_open(void* context, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  error_text[0] = '\0';
  Stream& stream = *new (context) Stream{};
  char said[sizeof error_text];
  sio_hdl* hdl = open_quietly(ask.device, said, sizeof said);
  if (!hdl) {
    // libsndio sets no error number of its own; a server or device that is
    // not there is the usual reason, and lets `auto` go on.
    const int err = errno == ENOENT || errno == ECONNREFUSED || errno == 0 ? ENOENT : errno;
    stream.~Stream();
    return fail_at(OpenStep::device, failed, err, said[0] ? said : "no sndio server or device answered");
  }
  if (negotiate(stream, hdl, ask, grant, failed) < 0) {
    const int saved = errno;
    sio_close(hdl);
    stream.~Stream();
    errno = saved;
    return -1;
  }
  return 0;
}

// Reads what the server sent (positions, room) without waiting; the poll
// events, or -1 when the server is gone.
int take_news(const Stream& stream, int wait_ms) {
  pollfd fds[8];
  const int count = std::min(sio_nfds(stream.hdl), 8);
  const int used = sio_pollfd(stream.hdl, fds, POLLOUT);
  if (used < 0 || used > count) return -1;
  if (poll(fds, static_cast<nfds_t>(used), wait_ms) < 0 && errno != EINTR) return -1;
  const int events = sio_revents(stream.hdl, fds);
  if ((events & POLLHUP) || sio_eof(stream.hdl)) return -1;
  return events;
}

void note_delay(Stream& stream) {
  const long long delay = stream.written - stream.played;
  if (delay > 0) stream.delay_us = static_cast<long>(delay * 1000000 / stream.rate);
}

// Sends what is left of the last fragment; true when nothing is left.
bool send_pending(Stream& stream) {
  if (stream.pending.empty()) return true;
  const size_t sent = sio_write(stream.hdl, stream.pending.data(), stream.pending.size());
  stream.pending.erase(stream.pending.begin(), stream.pending.begin() + static_cast<long>(sent));
  stream.written += static_cast<long long>(sent / stream.frame_bytes);
  return stream.pending.empty();
}

int room(Stream& stream) {
  int events = take_news(stream, 0);
  // The library asks for POLLOUT only while the server has granted room, and
  // the grant may be in the messages this call just read: then ask again,
  // or the room waits a whole turn.
  if (events >= 0 && !(events & POLLOUT)) events = take_news(stream, 0);
  if (events < 0) return failed_io(stream, "the server went away");
  if (!send_pending(stream)) return sio_eof(stream.hdl) ? failed_io(stream, "the server went away") : 0;
  if (!(events & POLLOUT)) return 0;
  // The server takes at least part of a fragment now; how much it holds is
  // its own, so room is one fragment at a time.
  return 1;
}

// Asked: the room, from what the server sent. The bytes free are what the
// library lets the stream write now, from the positions last read: its
// whole buffer less what the server has not played, less the end of a
// fragment still to send. No call to the server for those.
int sndio_state(void* context, bool ask, OutputState* state) {
  Stream& stream = stream_of(context);
  *state = OutputState{};
  if (ask) {
    state->free_fragments = room(stream);
    if (state->free_fragments < 0) return -1;
  }
  const long long held = stream.written - stream.played;
  const long long free_frames = std::max(0LL, static_cast<long long>(stream.bufsz) - held);
  const long long free_bytes = free_frames * static_cast<long long>(stream.frame_bytes);
  const long long pending = static_cast<long long>(stream.pending.size());
  state->free_bytes = static_cast<long>(std::max(0LL, free_bytes - pending));
  state->queued_bytes = static_cast<long>(std::max(0LL, held) * static_cast<long long>(stream.frame_bytes) + pending);
  state->delay_us = stream.delay_us;
  state->ran_dry = stream.ran_dry;
  stream.ran_dry = 0;
  return 0;
}

long sndio_write(void* context, const void* data, size_t bytes) {
  Stream& stream = stream_of(context);
  const size_t whole = bytes - bytes % stream.frame_bytes;
  // Room was asked first, so nothing is pending; if something is, wait at
  // most one block for the server to take it.
  for (int tries = 0; !send_pending(stream); ++tries) {
    if (tries > 0 || take_news(stream, static_cast<int>(stream.block * 1000 / stream.rate) + 1) < 0)
      return failed_io(stream, "the server took nothing for a whole block");
  }
  const auto* first = static_cast<const unsigned char*>(data);
  const size_t sent = sio_write(stream.hdl, first, whole);
  if (sent < whole && sio_eof(stream.hdl)) return failed_io(stream, "the server went away");
  stream.written += static_cast<long long>(sent / stream.frame_bytes);
  stream.pending.assign(first + sent, first + whole);
  note_delay(stream);
  return static_cast<long>(whole);
}

void sndio_close(void* context) {
  Stream& stream = stream_of(context);
  // Closing lets what is queued play out, as closing an OSS device does, but
  // for 0.4 s at most, within the device routine's bound on a close, so that
  // quitting with a long buffer is not a wait; then the rest is dropped
  // (sio_close alone would play all of it). After a failure the server is
  // not waited for.
  if (stream.healthy) {
    for (int waited_ms = 0; waited_ms < 400 && (!stream.pending.empty() || queued(stream) > 0); waited_ms += 10) {
      send_pending(stream);
      if (take_news(stream, 10) < 0) break;
    }
    sio_flush(stream.hdl);
  }
  sio_close(stream.hdl);
  stream.~Stream();
}

const char* sndio_error_text() { return error_text; }

void sndio_report_grant(void* context, const char* device) {
  const Stream& stream = stream_of(context);
  std::printf("sndio device \"%s\": blocks of %u frames (the server's %u), buffer of %u frames (%u end to end).\n",
              device, stream.block, stream.round, stream.buffer, stream.bufsz);
}

}  // namespace

const OutputOps sndio_output = {
    .name = "sndio",
    .sound_word = "sndio",
    .device_key = "sndiodevice",
    .device_default = SIO_DEVANY,
    .fragment_word = "block",
    .context_size = sizeof(Stream),
    .tells_underruns = true,
    .may_stall = true,
    .open = sndio_open,
    .state = sndio_state,
    .write = sndio_write,
    .close = sndio_close,
    .own_reason = sndio_error_text,
    .report_grant = sndio_report_grant,
};
