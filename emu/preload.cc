// SPDX-License-Identifier: BSD-2-Clause
// The preload layer: takes the calls a program makes on the emulated device
// paths and their descriptors, and hands every other call to the next
// definition (the C library, or a sanitizer's interceptor in front of it).
// An emulated descriptor is a real one opened on /dev/null, so its number is
// unique and close() frees it.
//
// The lock is only ever held with the signals blocked, so that a signal
// handler may use the device as it may a driver's; waits let the signals in
// and restart after a handler installed with SA_RESTART, as the kernel does.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "own_file.h"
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
  dev_t dev = 0;        // the /dev/null file behind the descriptor, which
  ino_t ino = 0;        // tells it from a file the program put at its number
  dev_t rdev = 0;
  std::string path;
  std::unique_ptr<Dsp> dsp;  // a DSP open, or else
  Mixer* mixer = nullptr;    // a mixer open
  std::unique_ptr<WavFile> wav;
};

struct State {
  Config config;
  FaultPlan faults;
  GrantPlan grants;
  ShortWritePlan short_writes;
  bool log_to_stderr = false;
  std::unique_ptr<OwnFile> log_file;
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
  state->short_writes = ShortWritePlan(state->config.short_writes);
  if (state->config.log == "-") {
    state->log_to_stderr = true;
  } else if (!state->config.log.empty()) {
    state->log_file = std::make_unique<OwnFile>(open_own_file, real_close());
    if (!state->log_file->open(state->config.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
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
// Without a log no line is made: the records cost the program's own time.
bool logging(const State& s) { return s.log_to_stderr || s.log_file != nullptr; }

void log_line(State& s, const std::string& line) {
  const int log_fd = s.log_to_stderr ? 2 : s.log_file ? s.log_file->fd() : -1;
  if (log_fd < 0) return;
  const std::string text = line + "\n";
  const WriteFn write_fn = real_write();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write_fn(log_fd, text.data() + done, text.size() - done);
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

// The program may close an emulated descriptor where the emulator does not
// see it (a raw close system call, dup2 onto it) and get its number again
// for another file; the device is then gone.
void forget(State& s, int fd) {
  const auto it = s.devices.find(fd);
  if (it == s.devices.end()) return;
  const Device& device = it->second;
  log_line(s, lost_line(fd, device.dsp ? std::optional(device.dsp->underruns()) : std::nullopt));
  s.devices.erase(it);
  set_flag(fd, false);
}

// The device at fd, if fd still is the descriptor the emulator opened.
Device* find_current(State& s, int fd) {
  Device* device = find(s, fd);
  if (!device) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) == 0 && st.st_dev == device->dev && st.st_ino == device->ino && st.st_rdev == device->rdev)
    return device;
  forget(s, fd);
  return nullptr;
}

// Signals --------------------------------------------------------------------

// Blocked while the lock is held: every signal but those a fault raises.
sigset_t held_off_signals() {
  sigset_t set;
  sigfillset(&set);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&set, sig);
  return set;
}

// Whether sig ends an emulated wait as it would a driver's: it goes to a
// handler installed without SA_RESTART. After a handler with SA_RESTART the
// kernel restarts the call; a signal without a handler is ignored, or stops
// or ends the process.
bool interrupts(int sig) {
  struct sigaction action{};
  if (sigaction(sig, nullptr, &action) != 0) return false;
  const bool handled = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
  return handled && !(action.sa_flags & SA_RESTART);
}

// Queues a signal taken by sigtimedwait again for this thread, with its
// information, so that its handler gets it as it was sent.
void deliver_again(int sig, siginfo_t& info) {
  const pid_t pid = getpid();
  const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (syscall(SYS_rt_tgsigqueueinfo, pid, tid, sig, &info) != 0) syscall(SYS_tgkill, pid, tid, sig);
}

// The emulator's lock, held with the signals blocked: a handler that used
// the device while its thread held the lock would wait for itself.
class Locked {
 public:
  explicit Locked(State& s) : s_(s) {
    const sigset_t held_off = held_off_signals();
    pthread_sigmask(SIG_BLOCK, &held_off, &caller_mask_);
    s_.mutex.lock();
  }
  ~Locked() {
    s_.mutex.unlock();
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Waits without the lock, at most a tenth of a second so that the caller
  // looks at the device again, and runs the handlers of the signals that
  // come meanwhile. False when one of them ends the call (EINTR or a short
  // count); after a handler with SA_RESTART the call goes on.
  bool pause(int64_t ns) {
    constexpr int64_t kLongest = 100'000'000;
    if (ns == kForever || ns > kLongest) ns = kLongest;
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // The signals the caller lets in are waited for blocked, so that their
    // handlers can be looked at before they run.
    sigset_t watched = held_off_signals();
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&caller_mask_, sig) == 1) sigdelset(&watched, sig);
    s_.mutex.unlock();
    siginfo_t info{};
    const int sig = sigtimedwait(&watched, &info, &ts);
    bool interrupted = false;
    if (sig > 0) {
      interrupted = interrupts(sig);
      // Others that came meanwhile run now too.
      sigset_t pending;
      sigpending(&pending);
      for (int other = 1; other < NSIG; ++other)
        if (sigismember(&watched, other) == 1 && sigismember(&pending, other) == 1 && interrupts(other))
          interrupted = true;
      deliver_again(sig, info);
      sigset_t held_off;
      pthread_sigmask(SIG_SETMASK, &caller_mask_, &held_off);  // the handlers run here
      pthread_sigmask(SIG_SETMASK, &held_off, nullptr);
    }
    s_.mutex.lock();
    return !interrupted;
  }

 private:
  State& s_;
  sigset_t caller_mask_;
};

// Sets errno as the call returns, after the lock is off and the signals
// it held back have had their handlers run, as a system call does: the
// error number when the call failed, else the caller's, untouched (the
// emulator's own waits and logs set it on the way).
class ErrnoOnReturn {
 public:
  explicit ErrnoOnReturn(const Outcome& outcome) : outcome_(outcome), caller_errno_(errno) {}
  ~ErrnoOnReturn() { errno = outcome_.result < 0 ? outcome_.err : caller_errno_; }
  ErrnoOnReturn(const ErrnoOnReturn&) = delete;
  ErrnoOnReturn& operator=(const ErrnoOnReturn&) = delete;

 private:
  const Outcome& outcome_;
  int caller_errno_;
};

bool nonblocking(int fd, const Dsp& dsp) { return dsp.nonblocking() || (fcntl(fd, F_GETFL) & O_NONBLOCK); }

Outcome failure(int err, bool injected = false) { return {-1, err, injected}; }

// Open ------------------------------------------------------------------------

// The descriptor (or -1) for an emulated path, nothing for another path.
[[gnu::noinline]] std::optional<int> open_emulated(const char* path, int flags) {
  if (!path) return std::nullopt;
  State& s = state();
  const PathKind kind = s.config.kind_of(path);
  if (kind == PathKind::none) return std::nullopt;

  Outcome outcome;
  const ErrnoOnReturn errno_on_return(outcome);
  Locked lock(s);
  if (const int err = s.faults.check(CallKind::open, path)) {
    outcome = failure(err, true);
  } else if (kind == PathKind::absent) {
    outcome = failure(ENOENT);
  } else {
    const OpenFn open_fn = real_open();
    const int fd = open_fn ? open_fn("/dev/null", (flags & O_ACCMODE) | (flags & (O_CLOEXEC | O_NONBLOCK))) : missing();
    struct stat st{};
    if (fd < 0) {
      outcome = failure(errno);
    } else if (fstat(fd, &st) != 0) {
      outcome = failure(errno);
      real_close()(fd);
    } else {
      forget(s, fd);
      Device device;
      device.serial = s.next_serial++;
      device.dev = st.st_dev;
      device.ino = st.st_ino;
      device.rdev = st.st_rdev;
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
  return static_cast<int>(outcome.result);
}

bool takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Requests ---------------------------------------------------------------------

// Waits until the queue has been played; 0 or EINTR, EBADF when closed meanwhile.
int drain(State& s, Locked& lock, int fd, uint64_t serial) {
  for (;;) {
    Device* device = find(s, fd, serial);
    if (!device) return EBADF;
    const int64_t wait = device->dsp->wait_for_drain(s.clock.now_ns());
    if (wait == 0) return 0;
    if (!lock.pause(wait)) return EINTR;
  }
}

std::optional<int> emulated_ioctl(int fd, unsigned long request, void* arg) {
  State& s = *g_state;
  Outcome outcome;
  const ErrnoOnReturn errno_on_return(outcome);
  Locked lock(s);
  Device* device = find_current(s, fd);
  if (!device) return std::nullopt;
  const uint64_t serial = device->serial;
  // The kernel takes the request as a 32-bit number.
  const unsigned long code = request & 0xffffffffUL;
  const RequestInfo info = describe_request(code);
  const bool has_arg = info.in != ArgKind::none || info.out != ArgKind::none;
  const bool logged = logging(s);
  const std::string in = logged && arg && info.in != ArgKind::none ? format_arg(info.in, arg) : "";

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
  if (logged) {
    const std::string out = outcome.result == 0 && info.out != ArgKind::none ? format_arg(info.out, arg) : "";
    log_line(s, ioctl_line(fd, code, in, out, outcome));
  }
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
Outcome transfer(State& s, Locked& lock, int fd, Device* device, size_t count, Step step, Wait wait) {
  const uint64_t serial = device->serial;
  size_t done = 0;
  bool interrupted = false;
  while (device) {
    done += static_cast<size_t>(step(*device, done));
    if (done == count || nonblocking(fd, *device->dsp)) break;
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(count - done), device->dsp->fragment_size());
    const int64_t pause = wait(*device, want);
    if (pause != 0 && !lock.pause(pause)) {
      interrupted = true;
      break;
    }
    device = find(s, fd, serial);
  }
  if (done > 0) return {static_cast<long long>(done)};
  if (interrupted) return failure(EINTR);
  return failure(device ? EAGAIN : EBADF);
}

Outcome play(State& s, Locked& lock, int fd, Device* device, const unsigned char* data, size_t count) {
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

Outcome record(State& s, Locked& lock, int fd, Device* device, unsigned char* data, size_t count) {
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
  Outcome outcome;
  const ErrnoOnReturn errno_on_return(outcome);
  Locked lock(s);
  Device* device = find_current(s, fd);
  if (!device) return std::nullopt;
  const bool out = direction == Direction::out;
  if (const int err = s.faults.check(out ? CallKind::write : CallKind::read, device->path)) {
    outcome = failure(err, true);
  } else if (!device->dsp) {
    outcome = failure(EINVAL);
  } else if (out ? !device->dsp->writable() : !device->dsp->readable()) {
    outcome = failure(EBADF);
  } else if (count == 0) {
    outcome.result = 0;
  } else if (out) {
    // A write cut short on purpose still waits for room for what it takes.
    const std::optional<long long> most = s.short_writes.check();
    const bool cut = most && static_cast<unsigned long long>(*most) < count;
    const size_t taken = cut ? static_cast<size_t>(*most) : count;
    if (taken == 0)
      outcome.result = 0;
    else
      outcome = play(s, lock, fd, device, static_cast<const unsigned char*>(buffer), taken);
    if (cut && outcome.result >= 0) outcome.injected = true;
  } else {
    outcome = record(s, lock, fd, device, static_cast<unsigned char*>(buffer), count);
  }
  if (logging(s)) log_line(s, transfer_line(out ? "write" : "read", fd, count, outcome));
  return static_cast<ssize_t>(outcome.result);
}

std::optional<int> emulated_close(int fd) {
  State& s = *g_state;
  Outcome outcome;
  const ErrnoOnReturn errno_on_return(outcome);
  Locked lock(s);
  Device* device = find_current(s, fd);
  if (!device) return std::nullopt;
  const int injected = s.faults.check(CallKind::close, device->path);
  const std::optional<int> underruns = device->dsp ? std::optional(device->dsp->underruns()) : std::nullopt;
  // A failing close still releases the descriptor.
  s.devices.erase(fd);
  set_flag(fd, false);
  const CloseFn close_fn = real_close();
  const int rc = close_fn ? close_fn(fd) : missing();
  if (injected)
    outcome = failure(injected, true);
  else if (rc < 0)
    outcome = failure(errno);
  log_line(s, close_line(fd, outcome, underruns));
  return static_cast<int>(outcome.result);
}

__attribute__((destructor)) void report_opens_at_exit() {
  if (!g_state) return;
  State& s = *g_state;
  Locked lock(s);
  std::vector<int> open_fds;
  for (const auto& entry : s.devices) open_fds.push_back(entry.first);
  for (const int fd : open_fds)
    if (const Device* device = find_current(s, fd))
      log_line(s, exit_line(fd, device->dsp ? std::optional(device->dsp->underruns()) : std::nullopt));
}

// A descriptor an intercepted call handed out for another file: any device
// that had its number was closed behind the emulator's back.
void forget_reused(int fd) {
  if (!maybe_emulated(fd)) return;
  State& s = state();
  Locked lock(s);
  forget(s, fd);
}

// The emulated descriptors from first to last, for a call that closes them all.
std::vector<int> emulated_between(unsigned first, unsigned last) {
  State& s = state();
  Locked lock(s);
  std::vector<int> fds;
  for (const auto& entry : s.devices)
    if (static_cast<unsigned>(entry.first) >= first && static_cast<unsigned>(entry.first) <= last)
      fds.push_back(entry.first);
  return fds;
}

// stdio ---------------------------------------------------------------------------

// The C library's streams write to their descriptor with its own internal
// calls, which a preloaded library does not see: a stream on an emulated
// descriptor goes through the emulated calls instead.
int stream_fd(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

ssize_t stream_read(void* cookie, char* buffer, size_t size) { return read(stream_fd(cookie), buffer, size); }

// As a file stream writes: goes on after a short count, stops at an error.
ssize_t stream_write(void* cookie, const char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(stream_fd(cookie), buffer + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done > 0 || size == 0 ? static_cast<ssize_t>(done) : -1;
}

int stream_close(void* cookie) { return close(stream_fd(cookie)); }

FILE* device_stream(int fd, const char* mode) {
  const cookie_io_functions_t calls{stream_read, stream_write, nullptr, stream_close};
  FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, calls);
#ifdef __GLIBC__
  // So that fileno() gives the descriptor, for the program's requests.
  if (stream) stream->_fileno = fd;
#endif
  return stream;
}

// The open flags of a stdio mode, as the C library turns it; -1 for a bad one.
int stream_flags(const char* mode) {
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  for (const char* c = mode + 1; *c && *c != ','; ++c) {
    if (*c == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (*c == 'e') flags |= O_CLOEXEC;
    if (*c == 'x') flags |= O_EXCL;
  }
  return flags;
}

bool emulated_path(const char* path) { return path && state().config.kind_of(path) != PathKind::none; }

// A stream on an emulated path; the device is never created as a file.
FILE* open_stream(const char* path, const char* mode) {
  const int flags = mode ? stream_flags(mode) : -1;
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = *open_emulated(path, flags);
  if (fd < 0) return nullptr;
  FILE* stream = device_stream(fd, mode);
  if (!stream) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return stream;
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
  const int fd = fn ? fn(dirfd..., path, flags, mode) : missing();
  forget_reused(fd);
  return fd;
}

template <typename Fn>
int open2_or_forward(std::atomic<Fn>& slot, const char* name, const char* path, int flags) {
  if (const auto fd = open_emulated(path, flags)) return *fd;
  const Fn fn = next_definition(slot, name);
  const int fd = fn ? fn(path, flags) : missing();
  forget_reused(fd);
  return fd;
}

using CreatFn = int (*)(const char*, mode_t);
std::atomic<CreatFn> g_creat, g_creat64;

// creat is open with O_CREAT | O_WRONLY | O_TRUNC, which must not make a
// file of an emulated path.
int creat_or_forward(std::atomic<CreatFn>& slot, const char* name, const char* path, mode_t mode) {
  if (const auto fd = open_emulated(path, O_CREAT | O_WRONLY | O_TRUNC)) return *fd;
  const CreatFn fn = next_definition(slot, name);
  const int fd = fn ? fn(path, mode) : missing();
  forget_reused(fd);
  return fd;
}

using FopenFn = FILE* (*)(const char*, const char*);
using FreopenFn = FILE* (*)(const char*, const char*, FILE*);
using FdopenFn = FILE* (*)(int, const char*);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using CloseRangeFn = int (*)(unsigned, unsigned, int);
using CloseFromFn = void (*)(int);

std::atomic<FopenFn> g_fopen, g_fopen64;
std::atomic<FreopenFn> g_freopen, g_freopen64;
std::atomic<FdopenFn> g_fdopen;
std::atomic<Dup2Fn> g_dup2;
std::atomic<Dup3Fn> g_dup3;
std::atomic<CloseRangeFn> g_close_range;
std::atomic<CloseFromFn> g_closefrom;

FILE* fopen_or_forward(std::atomic<FopenFn>& slot, const char* name, const char* path, const char* mode) {
  if (emulated_path(path)) return open_stream(path, mode);
  const FopenFn fn = next_definition(slot, name);
  if (!fn) {
    errno = ENOSYS;
    return nullptr;
  }
  return fn(path, mode);
}

// A stream the C library reopens keeps its own descriptor calls, which
// would play nothing: refused, and the stream closed as a failed reopen
// closes it.
FILE* freopen_or_forward(std::atomic<FreopenFn>& slot, const char* name, const char* path, const char* mode,
                         FILE* stream) {
  if (emulated_path(path)) {
    if (stream) fclose(stream);
    State& s = state();
    Locked lock(s);
    log_line(s, open_line(path, mode ? std::max(stream_flags(mode), 0) : 0, failure(EOPNOTSUPP)));
    errno = EOPNOTSUPP;
    return nullptr;
  }
  const FreopenFn fn = next_definition(slot, name);
  if (!fn) {
    errno = ENOSYS;
    return nullptr;
  }
  return fn(path, mode, stream);
}

// Descriptors at or above first closed in one call.
void close_emulated_from(unsigned first, unsigned last) {
  for (const int fd : emulated_between(first, last)) close(fd);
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

OSSEMU_EXPORT int __open_2(const char* path, int flags) { return open2_or_forward(g_open_2, "__open_2", path, flags); }

OSSEMU_EXPORT int __open64_2(const char* path, int flags) {
  return open2_or_forward(g_open64_2, "__open64_2", path, flags);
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

OSSEMU_EXPORT int creat(const char* path, mode_t mode) { return creat_or_forward(g_creat, "creat", path, mode); }

OSSEMU_EXPORT int creat64(const char* path, mode_t mode) {
  return creat_or_forward(g_creat64, "creat64", path, mode);
}

OSSEMU_EXPORT FILE* fopen(const char* path, const char* mode) { return fopen_or_forward(g_fopen, "fopen", path, mode); }

OSSEMU_EXPORT FILE* fopen64(const char* path, const char* mode) {
  return fopen_or_forward(g_fopen64, "fopen64", path, mode);
}

OSSEMU_EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream) {
  return freopen_or_forward(g_freopen, "freopen", path, mode, stream);
}

OSSEMU_EXPORT FILE* freopen64(const char* path, const char* mode, FILE* stream) {
  return freopen_or_forward(g_freopen64, "freopen64", path, mode, stream);
}

OSSEMU_EXPORT FILE* fdopen(int fd, const char* mode) {
  if (maybe_emulated(fd)) {
    State& s = state();
    bool emulated;
    {
      Locked lock(s);
      emulated = find_current(s, fd) != nullptr;
    }
    if (emulated) return device_stream(fd, mode);
  }
  const FdopenFn fn = next_definition(g_fdopen, "fdopen");
  if (!fn) {
    errno = ENOSYS;
    return nullptr;
  }
  return fn(fd, mode);
}

// dup2 and dup3 close what was at the new number.
OSSEMU_EXPORT int dup2(int old_fd, int new_fd) {
  const Dup2Fn fn = next_definition(g_dup2, "dup2");
  const int fd = fn ? fn(old_fd, new_fd) : missing();
  if (fd >= 0 && old_fd != new_fd) forget_reused(fd);
  return fd;
}

OSSEMU_EXPORT int dup3(int old_fd, int new_fd, int flags) {
  const Dup3Fn fn = next_definition(g_dup3, "dup3");
  const int fd = fn ? fn(old_fd, new_fd, flags) : missing();
  if (fd >= 0) forget_reused(fd);
  return fd;
}

OSSEMU_EXPORT int close_range(unsigned first, unsigned last, int flags) noexcept {
  // CLOSE_RANGE_CLOEXEC (4) only marks them.
  if (!(flags & 4)) close_emulated_from(first, last);
  if (const CloseRangeFn fn = next_definition(g_close_range, "close_range")) return fn(first, last, flags);
  return static_cast<int>(syscall(SYS_close_range, first, last, flags));
}

OSSEMU_EXPORT void closefrom(int first) noexcept {
  if (first < 0) first = 0;
  close_emulated_from(static_cast<unsigned>(first), ~0U);
  if (const CloseFromFn fn = next_definition(g_closefrom, "closefrom")) fn(first);
}
