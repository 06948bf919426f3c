// SPDX-License-Identifier: BSD-2-Clause
// The device routine: picks the output, refuses what cannot be played and
// works out the fragment layout from what it granted.
#include "device.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// How long an open and a close may take before they are given up. A close
// plays out what is queued for a little less than its bound.
constexpr std::chrono::milliseconds kOpenBound{3000};
constexpr std::chrono::milliseconds kCloseBound{450};

OutputChoice choice{&built_in_outputs(), "auto", {}};
int opened = -1;      // index of the output that opened; reopens keep it
int last_tried = 0;   // index of the output whose failure is reported
std::vector<std::string> others_failed;
// Why the last open failed when the output itself cannot say: it did not
// come back in time.
const char* late_reason = nullptr;

// An open stream: its output and the output's context.
struct Stream {
  const OutputOps* out;
  void* context;
};
Stream* open_stream = nullptr;  // the stream open now, for close_open_device()

// What the outputs that tell them said since start-up, over every reopen.
unsigned long underruns = 0;
long largest_delay_us = 0;

void count(const OutputState& state) {
  underruns += state.ran_dry;
  largest_delay_us = std::max(largest_delay_us, state.delay_us);
}

int sink_state(void* context, bool ask, OutputState* state) {
  const Stream& stream = *static_cast<Stream*>(context);
  const int result = stream.out->state(stream.context, ask, state);
  if (result == 0) count(*state);
  return result;
}

long sink_write(void* context, const void* data, size_t bytes) {
  const Stream& stream = *static_cast<Stream*>(context);
  return stream.out->write(stream.context, data, bytes);
}

const OutputOps kSink{.name = "device", .state = sink_state, .write = sink_write};

const OutputOps& output_at(int i) { return *choice.table->outputs[i]; }

const char* device_of(int i) {
  if (i < static_cast<int>(choice.devices.size())) return choice.devices[i].c_str();
  return output_at(i).device_default;
}

bool does_not_exist(int err) { return err == ENOENT || err == ENODEV || err == ENXIO; }

// Calls to an output that may block on a stalled server (libsndio and
// ALSA's pulse plugin wait for its answers with no time-out) run in a
// helper thread, and the caller waits for them until a deadline. A call
// that does not come back by then is given up: it goes on alone, and what
// it works on is let go when it returns, if ever. Each stream has its own
// context, so a call given up disturbs no later stream.
struct BoundedCall {
  BoundedCall(std::function<void()> call_, std::function<void()> when_late_)
      : call(std::move(call_)), when_late(std::move(when_late_)) {}
  std::function<void()> call;
  std::function<void()> when_late;  // after a call that was given up returns
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool given_up = false;
};

// The calls given up, kept reachable for as long as the program runs (one
// still blocked at exit is no leak).
std::vector<BoundedCall*>* given_up_calls = new std::vector<BoundedCall*>;

void run_call(BoundedCall* job) {
  job->call();
  std::unique_lock lock(job->mutex);
  job->done = true;
  if (!job->given_up) {
    job->finished.notify_one();
    return;
  }
  lock.unlock();
  job->when_late();
}

// Runs call and waits for it for at most `bound`; false when it was given
// up. An output that cannot stall is called here, unbounded.
bool run_within(const OutputOps& out, std::chrono::milliseconds bound, std::function<void()> call,
                std::function<void()> when_late) {
  if (!out.may_stall) {
    call();
    return true;
  }
  auto* job = new BoundedCall(std::move(call), std::move(when_late));
  // The stop signals stay with the main thread, whose loop looks for them.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  std::thread helper;
  try {
    helper = std::thread(run_call, job);
  } catch (const std::system_error&) {
    // No thread to be had: the call is made here, unbounded.
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!helper.joinable()) {
    job->call();
    delete job;
    return true;
  }
  std::unique_lock lock(job->mutex);
  if (job->finished.wait_for(lock, bound, [job] { return job->done; })) {
    lock.unlock();
    helper.join();
    delete job;
    return true;
  }
  job->given_up = true;
  given_up_calls->push_back(job);
  lock.unlock();
  helper.detach();
  return false;
}

// One output's own reason for failing, as a line: its device and its text,
// or the C library's text of err when it has none.
std::string failure_line(int i, int err) {
  const OutputOps& out = output_at(i);
  const char* reason = late_reason ? late_reason : out.own_reason ? out.own_reason() : nullptr;
  if (!reason || !*reason) reason = std::strerror(err);
  char device[160];
  std::snprintf(device, sizeof device, "%s device \"%s\": ", out.sound_word, device_of(i));
  return device + std::string(reason);
}

// Opens output i into a new stream; null with errno set and *failed naming
// the step when it fails.
Stream* open_one(int i, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  OutputAsk asked = ask;
  asked.device = device_of(i);
  last_tried = i;
  late_reason = nullptr;
  const OutputOps& out = output_at(i);
  auto* stream = new (std::nothrow) Stream{&out, nullptr};
  if (stream) stream->context = std::malloc(std::max<size_t>(out.context_size, 1));
  if (!stream || !stream->context) {
    delete stream;
    *failed = OpenStep::device;
    errno = ENOMEM;
    return nullptr;
  }
  // What the open leaves, kept with the call: a call given up writes it late.
  struct Opening {
    OutputAsk ask;
    std::string device;
    OutputGrant grant{};
    OpenStep failed{};
    int result = -1;
    int err = 0;
  };
  auto opening = std::make_shared<Opening>(Opening{asked, asked.device});
  opening->ask.device = opening->device.c_str();
  // An output may have standard error turned aside while it opens (sndio):
  // given up, the open must not keep it.
  const int saved_stderr = dup(STDERR_FILENO);
  const bool came_back = run_within(
      out, kOpenBound,
      [opening, stream] {
        opening->result = stream->out->open(stream->context, opening->ask, &opening->grant, &opening->failed);
        opening->err = errno;
      },
      [opening, stream] {
        if (opening->result == 0) stream->out->close(stream->context);
        std::free(stream->context);
        delete stream;
      });
  if (!came_back) {
    if (saved_stderr >= 0) dup2(saved_stderr, STDERR_FILENO);
    if (saved_stderr >= 0) close(saved_stderr);
    late_reason = "no answer within 3 seconds; the server may be stalled";
    *failed = OpenStep::device;
    errno = ETIMEDOUT;
    return nullptr;
  }
  if (saved_stderr >= 0) close(saved_stderr);
  *failed = opening->failed;
  *grant = opening->grant;
  if (opening->result < 0) {
    std::free(stream->context);
    delete stream;
    errno = opening->err;
    return nullptr;
  }
  return stream;
}

int index_of(const char* name) {
  for (int i = 0; i < choice.table->count; ++i)
    if (std::strcmp(output_at(i).name, name) == 0) return i;
  return -1;
}

// auto: each output in order, the next only when the device of the one
// before does not exist; when all fail, the first one's failure counts.
Stream* choose_and_open(const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  others_failed.clear();
  if (choice.name != "auto") {
    const int fixed = index_of(choice.name.c_str());
    if (fixed < 0) {
      errno = EINVAL;
      *failed = OpenStep::device;
      return nullptr;
    }
    return open_one(fixed, ask, grant, failed);
  }
  Stream* first = open_one(0, ask, grant, failed);
  const int err = errno;
  if (first || *failed != OpenStep::device || !does_not_exist(err)) return first;
  const OpenStep first_failed = *failed;
  for (int i = 1; i < choice.table->count; ++i) {
    OpenStep step{};
    if (Stream* next = open_one(i, ask, grant, &step)) {
      others_failed.clear();
      return next;
    }
    const int next_err = errno;
    others_failed.push_back(failure_line(i, next_err));
    if (step != OpenStep::device || !does_not_exist(next_err)) break;
  }
  last_tried = 0;
  *failed = first_failed;
  errno = err;
  return nullptr;
}

// Closes a stream and lets it go. A close that does not come back in time
// is given up, and the stream is let go when it does.
void release(Stream* stream) {
  if (stream == open_stream) open_stream = nullptr;
  const auto let_go = [stream] {
    std::free(stream->context);
    delete stream;
  };
  if (run_within(*stream->out, kCloseBound, [stream] { stream->out->close(stream->context); }, let_go)) let_go();
}

// Closes a stream that played: what its output said last is counted first.
void close_stream(Stream* stream) {
  if (stream->out->tells_underruns) {
    OutputState last;
    if (stream->out->state(stream->context, false, &last) == 0) count(last);
  }
  release(stream);
}

// Bytes of one frame of the granted format and mode.
int frame_bytes_of(const OutputGrant& grant) { return (grant.format == 16 ? 2 : 1) * (grant.stereo == 1 ? 2 : 1); }

// Why a grant cannot be played, written into text; false when it can.
bool unplayable(const OutputGrant& grant, char* text, size_t size) {
  const int frame_bytes = frame_bytes_of(grant);
  if (grant.rate < 1 || grant.rate > kMaxRate)
    std::snprintf(text, size, "Sound card granted %d samples/sec, which cannot be played.", grant.rate);
  else if (grant.stereo != 0 && grant.stereo != 1)
    std::snprintf(text, size, "Sound card granted neither mono nor stereo (%d).", grant.stereo);
  else if (grant.fragment_bytes < frame_bytes)
    std::snprintf(text, size, "Sound card granted a fragment of %d bytes, less than one frame.", grant.fragment_bytes);
  else
    return false;
  return true;
}

}  // namespace

void choose_outputs(OutputChoice chosen) {
  choice = std::move(chosen);
  opened = -1;
  last_tried = 0;
  others_failed.clear();
  underruns = 0;
  largest_delay_us = 0;
}

const OutputOps& device_output() { return output_at(opened >= 0 ? opened : last_tried); }

const char* device_name() { return device_of(opened >= 0 ? opened : last_tried); }

int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed) {
  OutputGrant grant{};
  Stream* stream = opened >= 0 ? open_one(opened, ask, &grant, failed) : choose_and_open(ask, &grant, failed);
  if (!stream) return -1;
  opened = last_tried;
  static char refusal[96];
  if (unplayable(grant, refusal, sizeof refusal)) {
    release(stream);
    *granted = Device{};
    granted->refused = refusal;
    *failed = OpenStep::grant;
    errno = EINVAL;
    return -1;
  }
  // A fragment that is not a whole number of frames would shift every later
  // sample out of place: write whole frames only.
  const int frame_bytes = frame_bytes_of(grant);
  const int bytes = grant.fragment_bytes / frame_bytes * frame_bytes;
  const int frames = bytes / frame_bytes;
  const int micros = static_cast<int>(std::min<long long>(static_cast<long long>(frames) * 1000000 / grant.rate, INT_MAX));
  *granted = Device{stream, grant.rate, grant.format, grant.stereo, bytes, frames, micros, grant.fragments, nullptr};
  open_stream = stream;
  return 0;
}

void close_device(Device& device) {
  if (!device.stream) return;
  close_stream(static_cast<Stream*>(device.stream));
  device.stream = nullptr;
}

void close_open_device() {
  if (open_stream) close_stream(open_stream);
}

const OutputOps& device_sink() { return kSink; }

long device_free_bytes(const Device& device) {
  OutputState state;
  if (!device.stream || sink_state(device.stream, false, &state) < 0) return -1;
  return state.free_bytes;
}

void report_grant(const Device& device) {
  const auto* stream = static_cast<const Stream*>(device.stream);
  if (stream && stream->out->report_grant) stream->out->report_grant(stream->context, device_name());
}

void report_end() {
  const OutputOps& out = device_output();
  if (!out.tells_underruns) return;
  std::printf("%s device \"%s\": underruns %lu, largest delay %ld ms.\n", out.sound_word, device_name(), underruns,
              largest_delay_us / 1000);
}

namespace {

const char* failure_text(const OutputOps& out, OpenStep step, const char* device) {
  static char text[200];
  if (!out.fragment_word) {
    switch (step) {
      case OpenStep::format: return "Sound card doesn't support format requested.";
      case OpenStep::fragments: return "Problem setting appropriate fragment size.";
      case OpenStep::device:
      case OpenStep::grant: return "Opening DSP for output.";
    }
  }
  const char* word = out.sound_word;
  switch (step) {
    case OpenStep::format:
      std::snprintf(text, sizeof text, "%s device \"%s\" doesn't support format requested.", word, device);
      break;
    case OpenStep::fragments:
      std::snprintf(text, sizeof text, "Problem setting appropriate %s size on %s device \"%s\".", out.fragment_word,
                    word, device);
      break;
    case OpenStep::device:
    case OpenStep::grant:
      std::snprintf(text, sizeof text, "Opening %s device \"%s\" for output.", word, device);
      break;
  }
  return text;
}

}  // namespace

const char* open_failure_message(OpenStep step, const Device& granted) {
  if (step == OpenStep::grant) return granted.refused;
  return failure_text(output_at(last_tried), step, device_of(last_tried));
}

const char* reopen_failure_message(OpenStep step, const Device& granted) {
  return open_failure_message(step == OpenStep::grant ? step : OpenStep::device, granted);
}

const std::vector<std::string>& other_failures() { return others_failed; }

std::string own_failure_line() {
  const OutputOps& out = output_at(last_tried);
  const char* reason = late_reason ? late_reason : out.own_reason ? out.own_reason() : nullptr;
  if (!reason || !*reason) return {};
  return failure_line(last_tried, 0);
}
