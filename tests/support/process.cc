// SPDX-License-Identifier: BSD-2-Clause
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program with pipes on its three standard streams and gathers what it prints, beside small
// helpers for temporary directories and whole files. The environment and argument arrays are built
// before the fork, and the child then only rewires its descriptors and execs. The parent feeds
// input and drains both outputs in one poll loop, so neither side waits on a full pipe, and reaps
// the child last.
extern char** environ;

namespace {

// Inherited entries named in unset or env are dropped before env is appended, so HOME=/tmp/x
// replaces the old HOME instead of standing beside it. A name in both lists ends up set.
std::vector<std::string> build_environment(const RunOptions& options) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e, name = name_of(entry);
    bool dropped = false;
    for (const auto& u : options.unset) dropped |= (u == name);
    for (const auto& s : options.env) dropped |= (name_of(s) == name);
    if (!dropped) result.push_back(entry);
  }
  for (const auto& s : options.env) result.push_back(s);
  return result;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv, env = build_environment(options);
  std::vector<char*> c_args = c_strings(args), c_env = c_strings(env);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Only the standard streams: descriptors the test runner leaks (ctest
    // leaves its log on 3) would change the numbers the program is given.
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // No PATH search is made, so argv[0] must be a path. Failure here ends in status 127, a failed
    // chdir in 126.
    execve(c_args[0], c_args.data(), c_env.data());
    dprintf(2, "exec %s: %s\n", c_args[0], strerror(errno));
    _exit(127);
  }
  // While the parent held these write ends open, its reads would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  size_t input_done = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Input larger than the pipe holds would otherwise block the write while the program itself
    // waits for its output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // Writing to a program that has closed its input then fails with EPIPE instead of killing the
  // test.
  signal(SIGPIPE, SIG_IGN);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  int open_outputs = 2;
  while (open_outputs > 0) {
    // poll skips negative descriptors, so streams already closed stay in the array as -1.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_fd, options.input.data() + input_done, options.input.size() - input_done);
      if (n > 0) input_done += static_cast<size_t>(n);
      // The reader is gone: the rest of the input counts as written, so the pipe is closed below.
      if (n < 0 && errno != EAGAIN && errno != EINTR) input_done = options.input.size();
      if (input_done == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (err_pipe[0] >= 0) close(err_pipe[0]);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A program killed at the deadline gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonikit-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// "a\n\nb" gives "a", "" and "b"; a final line feed adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
