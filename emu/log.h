// SPDX-License-Identifier: BSD-2-Clause
// The lines of the request log, one per intercepted call, without the line
// end. Results read "= 3", "= -1 ENOENT" or "= -1 EIO injected".
#pragma once

#include <optional>
#include <string>

namespace ossemu {

struct Outcome {
  long long result = 0;  // what the call returned
  int err = 0;           // its error number when it failed
  bool injected = false;
};

// "O_WRONLY|O_NONBLOCK": the access mode, then the other flags by name.
std::string open_flags_text(int flags);
// Path text with backslashes and unprintable bytes escaped.
std::string escaped_path(const std::string& path);

std::string open_line(const std::string& path, int flags, const Outcome& outcome);
// in and out are the rendered arguments, empty when not shown.
std::string ioctl_line(int fd, unsigned long request, const std::string& in, const std::string& out,
                       const Outcome& outcome);
std::string transfer_line(const char* call, int fd, size_t count, const Outcome& outcome);
std::string close_line(int fd, const Outcome& outcome, std::optional<int> underruns);
std::string underrun_line(int fd);
std::string exit_line(int fd, std::optional<int> underruns);
// An emulated descriptor found closed or replaced behind the emulator's back.
std::string lost_line(int fd, std::optional<int> underruns);

}  // namespace ossemu
