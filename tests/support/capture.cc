// SPDX-License-Identifier: BSD-2-Clause
#include "capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

std::string capture_fd(int fd, const std::function<void()>& body) {
  // Text buffered earlier must reach the real descriptor before it is redirected.
  std::fflush(nullptr);
  FILE* sink = std::tmpfile();
  if (!sink) throw std::runtime_error("tmpfile failed");
  const int saved = dup(fd);
  dup2(fileno(sink), fd);
  body();
  // Flushed while the sink is still in place, or the body's buffered text would miss the capture.
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string text;
  std::rewind(sink);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) text.append(buffer, n);
  std::fclose(sink);
  return text;
}
