// SPDX-License-Identifier: BSD-2-Clause
// The device routine: picks the output, refuses what cannot be played and
// works out the fragment layout from what it granted.
#include "device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

OutputChoice choice{&built_in_outputs(), "auto", {}};
int opened = -1;      // index of the output that opened; reopens keep it
int last_tried = 0;   // index of the output whose failure is reported
int open_handle = -1; // the handle of the device open now, for close_open_device()
std::vector<std::string> others_failed;

const OutputOps& output_at(int i) { return *choice.table->outputs[i]; }

const char* device_of(int i) {
  if (i < static_cast<int>(choice.devices.size())) return choice.devices[i].c_str();
  return output_at(i).device_default;
}

bool does_not_exist(int err) { return err == ENOENT || err == ENODEV || err == ENXIO; }

// One output's own reason for failing, as a line: its device and its text,
// or the C library's text of err when it has none.
std::string failure_line(int i, int err) {
  const OutputOps& out = output_at(i);
  const char* reason = out.own_reason ? out.own_reason() : nullptr;
  if (!reason || !*reason) reason = std::strerror(err);
  char device[160];
  std::snprintf(device, sizeof device, "%s device \"%s\": ", out.sound_word, device_of(i));
  return device + std::string(reason);
}

int open_one(int i, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  OutputAsk asked = ask;
  asked.device = device_of(i);
  last_tried = i;
  return output_at(i).open(asked, grant, failed);
}

int index_of(const char* name) {
  for (int i = 0; i < choice.table->count; ++i)
    if (std::strcmp(output_at(i).name, name) == 0) return i;
  return -1;
}

// auto: each output in order, the next only when the device of the one
// before does not exist; when all fail, the first one's failure counts.
int choose_and_open(const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  others_failed.clear();
  if (choice.name != "auto") {
    const int fixed = index_of(choice.name.c_str());
    if (fixed < 0) {
      errno = EINVAL;
      *failed = OpenStep::device;
      return -1;
    }
    return open_one(fixed, ask, grant, failed);
  }
  const int handle = open_one(0, ask, grant, failed);
  const int err = errno;
  if (handle >= 0 || *failed != OpenStep::device || !does_not_exist(err)) return handle;
  const OpenStep first_failed = *failed;
  for (int i = 1; i < choice.table->count; ++i) {
    OpenStep step{};
    const int next = open_one(i, ask, grant, &step);
    if (next >= 0) {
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
  return -1;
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
  open_handle = -1;
  others_failed.clear();
}

const OutputOps& device_output() { return output_at(opened >= 0 ? opened : last_tried); }

const char* device_name() { return device_of(opened >= 0 ? opened : last_tried); }

int open_device(const OutputAsk& ask, Device* granted, OpenStep* failed) {
  OutputGrant grant{};
  const int handle = opened >= 0 ? open_one(opened, ask, &grant, failed) : choose_and_open(ask, &grant, failed);
  if (handle < 0) return -1;
  opened = last_tried;
  static char refusal[96];
  if (unplayable(grant, refusal, sizeof refusal)) {
    output_at(opened).close(handle);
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
  *granted = Device{handle, grant.rate, grant.format, grant.stereo, bytes, frames, micros, grant.fragments, nullptr};
  open_handle = handle;
  return handle;
}

void close_device(Device& device) {
  if (device.handle < 0) return;
  device_output().close(device.handle);
  if (device.handle == open_handle) open_handle = -1;
  device.handle = -1;
}

void close_open_device() {
  if (open_handle < 0) return;
  Device open{};
  open.handle = open_handle;
  close_device(open);
}

const char* open_failure_message(OpenStep step, const Device& granted) {
  if (step == OpenStep::grant) return granted.refused;
  return output_at(last_tried).failure_text(step, device_of(last_tried));
}

const char* reopen_failure_message(OpenStep step, const Device& granted) {
  return open_failure_message(step == OpenStep::grant ? step : OpenStep::device, granted);
}

const std::vector<std::string>& other_failures() { return others_failed; }

std::string own_failure_line() {
  const OutputOps& out = output_at(last_tried);
  const char* reason = out.own_reason ? out.own_reason() : nullptr;
  if (!reason || !*reason) return {};
  return failure_line(last_tried, 0);
}
