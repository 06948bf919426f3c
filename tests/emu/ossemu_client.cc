// SPDX-License-Identifier: BSD-2-Clause
// A small OSS client for the emulator's tests: runs the commands given as
// arguments, in order, on one device descriptor, and prints one line for
// each, so a test can drive any sequence of opens, requests and transfers.
//
//   open PATH MODE      MODE r, w or rw, with ",nonblock" for O_NONBLOCK;
//                       open64, openat, openat64, __open_2, __open64_2 alike;
//                       creat PATH MODE creates whatever MODE says
//   ioctl REQUEST [V]   a request by name or 0x code, with its int value
//   write BYTES         BYTES of a pattern: byte k of everything written is k % 251
//   tone HZ MS          a sine of HZ for MS in the granted format, rate and mode
//   read BYTES          prints the count and the first bytes read
//   use FD              later commands act on descriptor FD
//   close | sleep MS | alarm MS (a signal whose handler does nothing)
//   pace MS             blocking one-fragment writes for MS, then the count
//   die                 SIGKILL to itself
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oss.h"
#include "requests.h"

extern "C" int __open_2(const char*, int);
extern "C" int __open64_2(const char*, int);

namespace {

int fd = -1;
long long pattern_offset = 0;
// What the device granted, as this client last heard it.
int format = AFMT_U8, channels = 1, rate = 8000;

// "3", or "-1 EINVAL" with the error number saved right after the call.
int saved_errno = 0;
std::string result_text(long long result) {
  if (result >= 0) return std::to_string(result);
  return std::to_string(result) + " " + ossemu::errno_name(saved_errno);
}

int to_int(const std::string& text) {
  const bool hex = text.rfind("0x", 0) == 0;
  return static_cast<int>(std::strtoll(text.c_str(), nullptr, hex ? 16 : 10));
}

void do_open(const std::string& how, const std::string& path, const std::string& mode) {
  int flags = mode.rfind("rw", 0) == 0 ? O_RDWR : mode.rfind("w", 0) == 0 ? O_WRONLY : O_RDONLY;
  if (mode.find(",nonblock") != std::string::npos) flags |= O_NONBLOCK;
  int result;
  if (how == "open64")
    result = open64(path.c_str(), flags);
  else if (how == "openat")
    result = openat(AT_FDCWD, path.c_str(), flags);
  else if (how == "openat64")
    result = openat64(AT_FDCWD, path.c_str(), flags);
  else if (how == "__open_2")
    result = __open_2(path.c_str(), flags);
  else if (how == "__open64_2")
    result = __open64_2(path.c_str(), flags);
  else if (how == "creat")
    result = creat(path.c_str(), 0644);
  else
    result = open(path.c_str(), flags);
  saved_errno = errno;
  std::printf("%s = %s\n", how.c_str(), result_text(result).c_str());
  if (result >= 0) {
    fd = result;
    format = AFMT_U8;
    channels = 1;
    rate = 8000;
  }
}

void do_ioctl(const std::string& request, const std::vector<std::string>& values) {
  unsigned long code = 0;
  if (const auto named = ossemu::request_code(request))
    code = *named;
  else
    code = std::strtoul(request.c_str(), nullptr, 16);
  const ossemu::RequestInfo info = ossemu::describe_request(code);
  alignas(8) unsigned char arg[128] = {};
  if (!values.empty()) {
    const int value = to_int(values[0]);
    std::memcpy(arg, &value, sizeof value);
  }
  const int result = ioctl(fd, code, arg);
  saved_errno = errno;
  std::string text = request + " = " + result_text(result);
  if (result == 0 && info.out != ossemu::ArgKind::none) text += " out=" + ossemu::format_arg(info.out, arg);
  std::printf("%s\n", text.c_str());
  if (result != 0) return;
  int answer;
  std::memcpy(&answer, arg, sizeof answer);
  if (code == SNDCTL_DSP_SETFMT) format = answer;
  if (code == SNDCTL_DSP_SPEED) rate = answer;
  if (code == SNDCTL_DSP_STEREO) channels = answer + 1;
  if (code == ossemu::SNDCTL_DSP_CHANNELS) channels = answer;
}

void do_write(long long count) {
  std::vector<unsigned char> data(static_cast<size_t>(count));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((pattern_offset + static_cast<long long>(i)) % 251);
  const ssize_t result = write(fd, data.data(), data.size());
  saved_errno = errno;
  if (result > 0) pattern_offset += result;
  std::printf("write = %s\n", result_text(result).c_str());
}

void do_tone(double hz, long long ms) {
  const bool wide = format == AFMT_S16_LE;
  const long long frames = rate * ms / 1000;
  std::vector<unsigned char> data;
  for (long long i = 0; i < frames; ++i) {
    const double s = 0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    for (int c = 0; c < channels; ++c) {
      if (wide) {
        const auto v = static_cast<int16_t>(std::lrint(s * 32767));
        data.push_back(static_cast<unsigned char>(v & 0xff));
        data.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
      } else {
        data.push_back(static_cast<unsigned char>(128 + std::lrint(s * 127)));
      }
    }
  }
  long long total = 0;
  for (size_t done = 0; done < data.size();) {
    const size_t chunk = std::min<size_t>(1024, data.size() - done);
    const ssize_t n = write(fd, data.data() + done, chunk);
    saved_errno = errno;
    if (n < 0) {
      std::printf("tone = %s\n", result_text(n).c_str());
      return;
    }
    done += static_cast<size_t>(n);
    total += n;
  }
  std::printf("tone = %lld\n", total);
}

void do_read(long long count) {
  std::vector<unsigned char> data(static_cast<size_t>(count));
  const ssize_t result = read(fd, data.data(), data.size());
  saved_errno = errno;
  std::string text = "read = " + result_text(result);
  if (result > 0) {
    text += " first=";
    char hex[4];
    for (ssize_t i = 0; i < std::min<ssize_t>(result, 4); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", data[static_cast<size_t>(i)]);
      text += hex;
    }
  }
  std::printf("%s\n", text.c_str());
}

void do_pace(long long ms) {
  audio_buf_info info{};
  if (ioctl(fd, SNDCTL_DSP_GETOSPACE, &info) != 0) {
    saved_errno = errno;
    std::printf("pace = %s\n", result_text(-1).c_str());
    return;
  }
  const std::vector<unsigned char> fragment(static_cast<size_t>(info.fragsize), 0x80);
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::milliseconds(0);
  long long fragments = 0;
  while (elapsed.count() < ms) {
    if (write(fd, fragment.data(), fragment.size()) != static_cast<ssize_t>(fragment.size())) {
      saved_errno = errno;
      std::printf("pace = %s\n", result_text(-1).c_str());
      return;
    }
    ++fragments;
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  std::printf("pace fragments=%lld fragstotal=%d fragsize=%d ms=%lld\n", fragments, info.fragstotal, info.fragsize,
              static_cast<long long>(elapsed.count()));
}

void on_alarm(int) {}

void do_alarm(long long ms) {
  struct sigaction action{};
  action.sa_handler = on_alarm;  // no SA_RESTART: the signal ends a blocking call
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = ms / 1000;
  timer.it_value.tv_usec = ms % 1000 * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto value = [&](size_t i) -> const std::string& {
    if (i >= args.size()) {
      std::fprintf(stderr, "ossemu_client: missing value after %s\n", args[i - 1].c_str());
      std::exit(2);
    }
    return args[i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& command = args[i];
    if (command.rfind("open", 0) == 0 || command.rfind("__open", 0) == 0 || command == "creat") {
      do_open(command, value(i + 1), value(i + 2));
      i += 2;
    } else if (command == "ioctl") {
      std::vector<std::string> values;
      const std::string& request = value(++i);
      if (i + 1 < args.size() && (std::isdigit(static_cast<unsigned char>(args[i + 1][0])) || args[i + 1][0] == '-'))
        values.push_back(args[++i]);
      do_ioctl(request, values);
    } else if (command == "write") {
      do_write(to_int(value(++i)));
    } else if (command == "tone") {
      const double hz = std::atof(value(i + 1).c_str());
      do_tone(hz, to_int(value(i + 2)));
      i += 2;
    } else if (command == "read") {
      do_read(to_int(value(++i)));
    } else if (command == "use") {
      fd = to_int(value(++i));
    } else if (command == "close") {
      const int result = close(fd);
      saved_errno = errno;
      std::printf("close = %s\n", result_text(result).c_str());
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(to_int(value(++i))));
    } else if (command == "alarm") {
      do_alarm(to_int(value(++i)));
    } else if (command == "pace") {
      do_pace(to_int(value(++i)));
    } else if (command == "die") {
      std::fflush(stdout);
      raise(SIGKILL);
    } else {
      std::fprintf(stderr, "ossemu_client: unknown command %s\n", command.c_str());
      return 2;
    }
  }
  return 0;
}
