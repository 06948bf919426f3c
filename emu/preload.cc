// SPDX-License-Identifier: BSD-2-Clause
// The preload layer: takes the calls a program makes on the emulated device
// paths and their descriptors, and hands every other call to the next
// definition (the C library, or a sanitizer's interceptor in front of it).
// An emulated descriptor is a real one opened on /dev/null, so its number is
// unique and close() frees it.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dsp.h"
#include "log.h"
#include "mixer.h"
#include "options.h"
#include "requests.h"
#include "wav.h"

#define OSSEMU_EXPORT extern "C" __attribute__((visibility("default")))

namespace ossemu {
namespace {

// The next definitions ----------------------------------------------------------

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

// Looked up on first use: a call may come before this library's constructor.
template <typename Fn>
Fn next_definition(std::atomic<Fn>& slot, const char* name) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

std::atomic<OpenFn> g_open, g_open64;
std::atomic<OpenAtFn> g_openat, g_openat64;
std::atomic<Open2Fn> g_open_2, g_open64_2;
std::atomic<IoctlFn> g_ioctl;
std::atomic<ReadFn> g_read;
std::atomic<WriteFn> g_write;
std::atomic<CloseFn> g_close;

OpenFn real_open() { return next_definition(g_open, "open"); }
WriteFn real_write() { return next_definition(g_write, "write"); }
CloseFn real_close() { return next_definition(g_close, "close"); }

int missing() {
  errno = ENOSYS;
  return -1;
}

// Files of our own (log, captures) live at high descriptor numbers so that
// the program gets the numbers it would get without the emulator.
constexpr int kOwnFdFloor = 200;

int open_own_file(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const auto mode = va_arg(ap, mode_t);
  va_end(ap);
  const OpenFn open_fn = real_open();
  if (!open_fn) return missing();
  const int fd = open_fn(path, flags, mode);
  if (fd < 0 || fd >= kOwnFdFloor) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, kOwnFdFloor);
  if (high < 0) return fd;
  real_close()(fd);
  return high;
}

// State ---------------------------------------------------------------------

struct Device {
  uint64_t serial = 0;  // tells a reused descriptor number from this open
  std::string path;
  std::unique_ptr<Dsp> dsp;  // a DSP open, or else
  Mixer* mixer = nullptr;    // a mixer open
  std::unique_ptr<WavFile> wav;
};

struct State {
  Config config;
  FaultPlan faults;
  GrantPlan grants;
  int log_fd = -1;
  std::mutex mutex;
  std::map<int, Device> devices;
  std::map<std::string, Mixer> mixers;  // a mixer keeps its levels across opens
  MonotonicClock clock;
  int wav_files = 0;
  uint64_t next_serial = 1;
};

// Never destroyed: calls made while the process exits still find it.
State* g_state = nullptr;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Which descriptors are emulated, readable without the lock so that the
// program's other calls (and signal handlers) never wait for it.
constexpr int kFlaggedFds = 4096;
std::atomic<bool> g_flagged[kFlaggedFds];
std::atomic<int> g_unflagged{0};  // emulated descriptors above the table

void set_flag(int fd, bool on) {
  if (fd < kFlaggedFds)
    g_flagged[fd].store(on, std::memory_order_release);
  else
    g_unflagged.fetch_add(on ? 1 : -1);
}

bool maybe_emulated(int fd) {
  if (fd < 0) return false;
  if (fd < kFlaggedFds) return g_flagged[fd].load(std::memory_order_acquire);
  return g_unflagged.load() > 0;
}

void say(const std::string& message) {
  const std::string text = "ossemu: " + message + "\n";
  if (const WriteFn write_fn = real_write()) (void)!write_fn(2, text.data(), text.size());
}

void initialise() {
  auto* state = new State;
  const std::string why = load_config([](const char* name) -> const char* { return std::getenv(name); },
                                      state->config);
  if (!why.empty()) {
    say(why);
    _exit(2);
  }
  state->faults = FaultPlan(state->config.faults);
  state->grants = GrantPlan(state->config.grants);
  if (state->config.log == "-") {
    state->log_fd = 2;
  } else if (!state->config.log.empty()) {
    state->log_fd = open_own_file(state->config.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (state->log_fd < 0) {
      say(state->config.log + ": " + std::strerror(errno));
      _exit(2);
    }
  }
  g_state = state;
}

State& state() {
  pthread_once(&g_once, initialise);
  return *g_state;
}

__attribute__((constructor)) void on_load() { state(); }

// Called with the lock held.
void log_line(State& s, const std::string& line) {
  if (s.log_fd < 0) return;
  const std::string text = line + "\n";
  const WriteFn write_fn = real_write();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write_fn(s.log_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Device* find(State& s, int fd, uint64_t serial = 0) {
  const auto it = s.devices.find(fd);
  if (it == s.devices.end() || (serial != 0 && it->second.serial != serial)) return nullptr;
  return &it->second;
}

// Sleeps without the lock, at most a tenth of a second so that the caller
// looks at the device again; false when a signal handler interrupted it.
bool pause_unlocked(std::unique_lock<std::mutex>& lock, int64_t ns) {
  constexpr int64_t kLongest = 100'000'000;
  if (ns == kForever || ns > kLongest) ns = kLongest;
  const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  lock.unlock();
  const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
  lock.lock();
  return rc != EINTR;
}

bool nonblocking(int fd, const Dsp& dsp) { return dsp.nonblocking() || (fcntl(fd, F_GETFL) & O_NONBLOCK); }

Outcome failure(int err, bool injected = false) { return {-1, err, injected}; }

// Open ------------------------------------------------------------------------

// The descriptor (or -1) for an emulated path, nothing for another path.
[[gnu::noinline]] std::optional<int> open_emulated(const char* path, int flags) {
  if (!path) return std::nullopt;
  State& s = state();
  const PathKind kind = s.config.kind_of(path);
  if (kind == PathKind::none) return std::nullopt;

  std::lock_guard lock(s.mutex);
  Outcome outcome;
  if (const int err = s.faults.check(CallKind::open, path)) {
    outcome = failure(err, true);
  } else if (kind == PathKind::absent) {
    outcome = failure(ENOENT);
  } else {
    const OpenFn open_fn = real_open();
    const int fd = open_fn ? open_fn("/dev/null", (flags & O_ACCMODE) | (flags & (O_CLOEXEC | O_NONBLOCK))) : missing();
    if (fd < 0) {
      outcome = failure(errno);
    } else {
      Device device;
      device.serial = s.next_serial++;
      device.path = path;
      if (kind == PathKind::dsp)
        device.dsp = std::make_unique<Dsp>(s.config.dsp, s.config.clock, flags);
      else
        device.mixer = &s.mixers.try_emplace(path, s.config.mixer).first->second;
      s.devices[fd] = std::move(device);
      set_flag(fd, true);
      outcome.result = fd;
    }
  }
  log_line(s, open_line(path, flags, outcome));
  if (outcome.result < 0) errno = outcome.err;
  return static_cast<int>(outcome.result);
}

bool takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Requests ---------------------------------------------------------------------

// Waits until the queue has been played; 0 or EINTR, EBADF when closed meanwhile.
int drain(State& s, std::unique_lock<std::mutex>& lock, int fd, uint64_t serial) {
  for (;;) {
    Device* device = find(s, fd, serial);
    if (!device) return EBADF;
    const int64_t wait = device->dsp->wait_for_drain(s.clock.now_ns());
    if (wait == 0) return 0;
    if (!pause_unlocked(lock, wait)) return EINTR;
  }
}

std::optional<int> emulated_ioctl(int fd, unsigned long request, void* arg) {
  State& s = *g_state;
  std::unique_lock lock(s.mutex);
  Device* device = find(s, fd);
  if (!device) return std::nullopt;
  const uint64_t serial = device->serial;
  // The kernel takes the request as a 32-bit number.
  const unsigned long code = request & 0xffffffffUL;
  const RequestInfo info = describe_request(code);
  const bool has_arg = info.in != ArgKind::none || info.out != ArgKind::none;
  const std::string in = arg && info.in != ArgKind::none ? format_arg(info.in, arg) : "";

  Outcome outcome;
  const std::optional<int> granted = s.grants.check(code);
  if (const int injected = s.faults.check(CallKind::ioctl, device->path, code)) {
    outcome = failure(injected, true);
  } else {
    int err = 0;
    if (has_arg && !arg) {
      err = EFAULT;
    } else if (device->dsp) {
      if (code == ossemu::SNDCTL_DSP_SYNC) err = drain(s, lock, fd, serial);
      device = find(s, fd, serial);
      if (!err && device) err = device->dsp->request(code, arg, s.clock.now_ns());
    } else {
      err = device->mixer->request(code, arg);
    }
    if (err) outcome = failure(err);
    // The device keeps what it granted; only the program is told otherwise.
    else if (granted) *static_cast<int*>(arg) = *granted;
  }
  const std::string out = outcome.result == 0 && info.out != ArgKind::none ? format_arg(info.out, arg) : "";
  log_line(s, ioctl_line(fd, code, in, out, outcome));
  if (outcome.result < 0) errno = outcome.err;
  return static_cast<int>(outcome.result);
}

// Data ------------------------------------------------------------------------

void capture(State& s, Device& device, const unsigned char* data, int64_t size) {
  if (s.config.wav.empty() || size <= 0) return;
  const WavFormat format{device.dsp->rate(), device.dsp->channels(), device.dsp->format()};
  if (!capturable(format.format)) return;
  if (!device.wav || !(device.wav->format() == format)) {
    device.wav = std::make_unique<WavFile>(open_own_file, real_close());
    const std::string name = capture_name(s.config.wav, ++s.wav_files);
    if (!device.wav->begin(name, format)) say(name + ": " + std::strerror(errno));
  }
  device.wav->append(data, static_cast<size_t>(size));
}

// Moves count bytes a piece at a time, waiting like a driver for room or
// data between pieces; the descriptor may be closed while the lock is off.
// step moves what it can from offset done and says how much; wait says how
// long until want more bytes can move.
template <typename Step, typename Wait>
Outcome transfer(State& s, std::unique_lock<std::mutex>& lock, int fd, Device* device, size_t count, Step step,
                 Wait wait) {
  const uint64_t serial = device->serial;
  size_t done = 0;
  bool interrupted = false;
  while (device) {
    done += static_cast<size_t>(step(*device, done));
    if (done == count || nonblocking(fd, *device->dsp)) break;
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(count - done), device->dsp->fragment_size());
    const int64_t pause = wait(*device, want);
    if (pause != 0 && !pause_unlocked(lock, pause)) {
      interrupted = true;
      break;
    }
    device = find(s, fd, serial);
  }
  if (done > 0) return {static_cast<long long>(done)};
  if (interrupted) return failure(EINTR);
  return failure(device ? EAGAIN : EBADF);
}

Outcome play(State& s, std::unique_lock<std::mutex>& lock, int fd, Device* device, const unsigned char* data,
             size_t count) {
  if (device->dsp->begin_write(s.clock.now_ns())) log_line(s, underrun_line(fd));
  return transfer(
      s, lock, fd, device, count,
      [&](Device& d, size_t done) {
        const int64_t accepted = d.dsp->queue(static_cast<int64_t>(count - done), s.clock.now_ns());
        capture(s, d, data + done, accepted);
        return accepted;
      },
      [&](Device& d, int64_t want) { return d.dsp->wait_for_room(want, s.clock.now_ns()); });
}

Outcome record(State& s, std::unique_lock<std::mutex>& lock, int fd, Device* device, unsigned char* data,
               size_t count) {
  return transfer(
      s, lock, fd, device, count,
      [&](Device& d, size_t done) {
        const int64_t offset = d.dsp->taken();
        const int64_t taken = d.dsp->take(static_cast<int64_t>(count - done), s.clock.now_ns());
        for (int64_t i = 0; i < taken; ++i) data[done + static_cast<size_t>(i)] = silence_byte(d.dsp->format(), offset + i);
        return taken;
      },
      [&](Device& d, int64_t want) { return d.dsp->wait_for_data(want, s.clock.now_ns()); });
}

enum class Direction { out, in };

std::optional<ssize_t> emulated_transfer(Direction direction, int fd, void* buffer, size_t count) {
  State& s = *g_state;
  std::unique_lock lock(s.mutex);
  Device* device = find(s, fd);
  if (!device) return std::nullopt;
  const bool out = direction == Direction::out;
  Outcome outcome;
  if (const int err = s.faults.check(out ? CallKind::write : CallKind::read, device->path)) {
    outcome = failure(err, true);
  } else if (!device->dsp) {
    outcome = failure(EINVAL);
  } else if (out ? !device->dsp->writable() : !device->dsp->readable()) {
    outcome = failure(EBADF);
  } else if (count == 0) {
    outcome.result = 0;
  } else if (out) {
    outcome = play(s, lock, fd, device, static_cast<const unsigned char*>(buffer), count);
  } else {
    outcome = record(s, lock, fd, device, static_cast<unsigned char*>(buffer), count);
  }
  log_line(s, transfer_line(out ? "write" : "read", fd, count, outcome));
  if (outcome.result < 0) errno = outcome.err;
  return static_cast<ssize_t>(outcome.result);
}

std::optional<int> emulated_close(int fd) {
  State& s = *g_state;
  std::lock_guard lock(s.mutex);
  Device* device = find(s, fd);
  if (!device) return std::nullopt;
  const int injected = s.faults.check(CallKind::close, device->path);
  const std::optional<int> underruns = device->dsp ? std::optional(device->dsp->underruns()) : std::nullopt;
  // A failing close still releases the descriptor.
  s.devices.erase(fd);
  set_flag(fd, false);
  const CloseFn close_fn = real_close();
  const int rc = close_fn ? close_fn(fd) : missing();
  Outcome outcome;
  if (injected)
    outcome = failure(injected, true);
  else if (rc < 0)
    outcome = failure(errno);
  log_line(s, close_line(fd, outcome, underruns));
  if (outcome.result < 0) errno = outcome.err;
  return static_cast<int>(outcome.result);
}

__attribute__((destructor)) void report_opens_at_exit() {
  if (!g_state) return;
  std::lock_guard lock(g_state->mutex);
  for (const auto& [fd, device] : g_state->devices)
    log_line(*g_state, exit_line(fd, device.dsp ? std::optional(device.dsp->underruns()) : std::nullopt));
}

}  // namespace
}  // namespace ossemu

// The interposed functions ------------------------------------------------------

using namespace ossemu;

namespace ossemu {
namespace {

// One open call: the emulated device for its paths, else the next definition
// (with a directory first for the *at calls). The mode is there only when
// the flags create a file; ap is the caller's, started after flags.
template <typename Fn, typename... Dir>
int open_or_forward(std::atomic<Fn>& slot, const char* name, const char* path, int flags, va_list ap, Dir... dirfd) {
  const mode_t mode = takes_mode(flags) ? va_arg(ap, mode_t) : 0;
  if (const auto fd = open_emulated(path, flags)) return *fd;
  const Fn fn = next_definition(slot, name);
  return fn ? fn(dirfd..., path, flags, mode) : missing();
}

}  // namespace
}  // namespace ossemu

OSSEMU_EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = open_or_forward(g_open, "open", path, flags, ap);
  va_end(ap);
  return fd;
}

OSSEMU_EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = open_or_forward(g_open64, "open64", path, flags, ap);
  va_end(ap);
  return fd;
}

OSSEMU_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = open_or_forward(g_openat, "openat", path, flags, ap, dirfd);
  va_end(ap);
  return fd;
}

OSSEMU_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = open_or_forward(g_openat64, "openat64", path, flags, ap, dirfd);
  va_end(ap);
  return fd;
}

OSSEMU_EXPORT int __open_2(const char* path, int flags) {
  if (const auto fd = open_emulated(path, flags)) return *fd;
  const Open2Fn fn = next_definition(g_open_2, "__open_2");
  return fn ? fn(path, flags) : missing();
}

OSSEMU_EXPORT int __open64_2(const char* path, int flags) {
  if (const auto fd = open_emulated(path, flags)) return *fd;
  const Open2Fn fn = next_definition(g_open64_2, "__open64_2");
  return fn ? fn(path, flags) : missing();
}

OSSEMU_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (maybe_emulated(fd))
    if (const auto result = emulated_ioctl(fd, request, arg)) return *result;
  const IoctlFn fn = next_definition(g_ioctl, "ioctl");
  return fn ? fn(fd, request, arg) : missing();
}

OSSEMU_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
  if (maybe_emulated(fd))
    if (const auto result = emulated_transfer(Direction::out, fd, const_cast<void*>(buffer), count)) return *result;
  const WriteFn fn = real_write();
  return fn ? fn(fd, buffer, count) : missing();
}

OSSEMU_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
  if (maybe_emulated(fd))
    if (const auto result = emulated_transfer(Direction::in, fd, buffer, count)) return *result;
  const ReadFn fn = next_definition(g_read, "read");
  return fn ? fn(fd, buffer, count) : missing();
}

OSSEMU_EXPORT int close(int fd) {
  if (maybe_emulated(fd))
    if (const auto result = emulated_close(fd)) return *result;
  const CloseFn fn = real_close();
  return fn ? fn(fd) : missing();
}
