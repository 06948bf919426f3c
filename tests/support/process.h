// SPDX-License-Identifier: BSD-2-Clause
// Runs a program to completion with pipes for its standard streams, for
// end-to-end tests of the real binaries.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::vector<std::string> env;    // "NAME=value" added to (or replacing in) the test's environment
  std::vector<std::string> unset;  // names removed from the environment
  std::string input;               // written to the program's standard input, which is then closed
  std::string cwd;                 // working directory, empty for the test's own
  int timeout_ms = 20000;          // the program is killed after this long
};

struct RunResult {
  int status = -1;         // exit status, or 128 + signal number when killed by a signal
  bool timed_out = false;  // killed because it ran past timeout_ms
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);  // whole content; empty when unreadable
void write_file(const std::string& path, const std::string& content);
std::vector<std::string> split_lines(const std::string& text);  // without the line ends
