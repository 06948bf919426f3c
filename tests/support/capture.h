// SPDX-License-Identifier: BSD-2-Clause
// Captures what a piece of code writes to standard output or standard error.
#pragma once

#include <functional>
#include <string>

std::string capture_fd(int fd, const std::function<void()>& body);
inline std::string capture_stderr(const std::function<void()>& body) { return capture_fd(2, body); }
inline std::string capture_stdout(const std::function<void()>& body) { return capture_fd(1, body); }
