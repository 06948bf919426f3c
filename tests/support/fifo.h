// SPDX-License-Identifier: BSD-2-Clause
// A named pipe whose writer never stops, as a file that never ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

// Keeps writing line into the named pipe at path until its reader goes away.
class EndlessWriter {
 public:
  EndlessWriter(const std::string& path, const std::string& line)
      : thread_([path, line] {
          sigset_t pipe_signal;
          sigemptyset(&pipe_signal);
          sigaddset(&pipe_signal, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a write then fails with EPIPE
          const int fd = open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          while (write(fd, line.data(), line.size()) > 0) {
          }
          close(fd);
        }) {}
  ~EndlessWriter() { thread_.join(); }
  EndlessWriter(const EndlessWriter&) = delete;
  EndlessWriter& operator=(const EndlessWriter&) = delete;

 private:
  std::thread thread_;
};
