// SPDX-License-Identifier: BSD-2-Clause
// Running a program on the emulated OSS device and reading its request log.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

struct EmulatedRun {
  RunResult result;
  std::vector<std::string> log;  // request log lines, descriptors written as FD
};

// Replaces the descriptor numbers of a log line by FD and drops the underrun
// counts, so that expected lines do not depend on descriptor numbering.
inline std::string normalise_log_line(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  static const std::vector<std::string> fd_first = {"ioctl", "write", "read", "close", "exit", "underrun"};
  if (words.size() > 1 && std::find(fd_first.begin(), fd_first.end(), words[0]) != fd_first.end()) words[1] = "FD";
  if (words.size() > 1 && words[0] == "open" && std::all_of(words.back().begin(), words.back().end(), ::isdigit))
    words.back() = "FD";
  std::string result;
  for (const auto& word : words) {
    if (word.rfind("underruns=", 0) == 0) continue;
    result += (result.empty() ? "" : " ") + word;
  }
  return result;
}

// The command line that runs command under ossemu with the given emulator
// options (the instant clock unless they choose one), logging to log_path.
inline std::vector<std::string> emulated_command(const std::string& log_path,
                                                 std::vector<std::string> emulator_options,
                                                 const std::vector<std::string>& command) {
  std::vector<std::string> argv = {bin_path("ossemu"), "--log", log_path};
  if (std::find(emulator_options.begin(), emulator_options.end(), "--clock") == emulator_options.end())
    emulator_options.insert(emulator_options.begin(), {"--clock", "instant"});
  argv.insert(argv.end(), emulator_options.begin(), emulator_options.end());
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

inline std::vector<std::string> read_log(const std::string& log_path) {
  std::vector<std::string> log;
  for (const auto& line : split_lines(read_file(log_path))) log.push_back(normalise_log_line(line));
  return log;
}

// Runs command under ossemu to its end, with a fresh log at log_path.
inline EmulatedRun run_emulated(const std::string& log_path, const std::vector<std::string>& emulator_options,
                                const std::vector<std::string>& command, const RunOptions& options) {
  std::remove(log_path.c_str());
  RunResult result = run_process(emulated_command(log_path, emulator_options, command), options);
  return {result, read_log(log_path)};
}
