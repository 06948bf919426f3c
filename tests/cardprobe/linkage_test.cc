// SPDX-License-Identifier: BSD-2-Clause
// cardprobe depends on the C library alone and starts or loads nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "paths.h"
#include "process.h"

namespace {

// Examines the built cardprobe binary with readelf instead of running it. readelf() finds the tool
// on PATH, runs it with one option and returns its text, which the tests split into lines: -dW for
// the dynamic section, -sW for the symbol tables. The tests on libraries and forbidden symbols
// skip themselves in a sanitizer build, while the one on flag sizes and waveform names runs in
// both.
std::string readelf_path() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (std::filesystem::exists(dir + "/readelf")) return dir + "/readelf";
  return "";
}

std::string readelf(const std::string& option) {
  const std::string tool = readelf_path();
  // ADD_FAILURE records the failure without returning, so it can be used in a function that
  // returns a value, as FAIL cannot.
  if (tool.empty()) ADD_FAILURE() << "readelf not found on PATH";
  const RunResult r = run_process({tool, option, bin_path("cardprobe")});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  // The macro describes how this test was compiled, which is taken to hold for cardprobe as well.
  return true;
#else
  return false;
#endif
}

TEST(CardprobeLinkage, NeedsOnlyTheCLibrary) {
  if (sanitized_build()) GTEST_SKIP() << "sanitizer build: cardprobe links the sanitizer runtimes here; "
                                         "the C-library-only link is checked in the release build";
  std::vector<std::string> needed;
  for (const auto& line : split_lines(readelf("-dW"))) {
    const auto open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    // The library's name stands between brackets, as in "[libc.so.6]"; start is just past the
    // opening one.
    const auto start = line.find('[') + 1;
    needed.push_back(line.substr(start, line.find(']') - start));
  }
  // Compares the whole list, so an extra library fails, and so does an empty list from a static
  // link or unread output.
  EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

TEST(CardprobeLinkage, StartsAndLoadsNothingAndCarriesNoCxxRuntime) {
  if (sanitized_build()) GTEST_SKIP() << "sanitizer build: the sanitizer runtimes bring their own symbols; "
                                         "checked in the release build";
  const char* forbidden[] = {"fork",    "vfork",      "clone",       "execve",  "execv",  "execvp",
                             "execvpe", "execl",      "execlp",      "execle",  "system", "popen",
                             "posix_spawn", "posix_spawnp", "dlopen",  "__cxa_throw", "__gxx_personality_v0",
                             "_Znwm",   "_ZdlPv"};
  // Without this, empty readelf output would pass, as no forbidden name would be found in it.
  bool saw_ioctl = false;
  for (const auto& line : split_lines(readelf("-sW"))) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // A symbol row has eight columns, with size third, type fourth and name last; headings and
    // nameless symbols have fewer.
    if (words.size() < 8) continue;
    // Cuts off the symbol version that follows an '@', so that a versioned ioctl still compares
    // equal to "ioctl".
    const std::string symbol = words[7].substr(0, words[7].find('@'));
    saw_ioctl |= symbol == "ioctl";
    for (const char* name : forbidden) EXPECT_NE(symbol, name) << line;
    // Names mangled with _ZNSt or _ZSt belong to namespace std; rfind from position 0 matches them
    // only as prefixes.
    EXPECT_EQ(symbol.rfind("_ZNSt", 0), std::string::npos) << line;
    EXPECT_EQ(symbol.rfind("_ZSt", 0), std::string::npos) << line;
  }
  EXPECT_TRUE(saw_ioctl) << "the symbol tables were not read";
}

// The suite's library has an int vflg of its own for the waveform code;
// cardprobe's flags are 16-bit and its link must not pull that code in.
TEST(CardprobeLinkage, KeepsItsOwnSixteenBitFlagsAndNoWaveformCode) {
  std::map<std::string, std::string> object_sizes;
  for (const auto& line : split_lines(readelf("-sW"))) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 8) continue;
    if (words[3] == "OBJECT") object_sizes[words[7]] = words[2];
    // Searches inside the name rather than comparing it, so C++-mangled forms are caught too.
    for (const char* waveform : {"genAllWaveforms", "getWavNames", "WAVEFORMS", "WavNAMES", "wavbufs"})
      EXPECT_EQ(words[7].find(waveform), std::string::npos) << line;
  }
  // Sizes are in bytes, so "2" means 16 bits. A symbol that was not found yields an empty string
  // from the map and fails as well.
  EXPECT_EQ(object_sizes["vflg"], "2");
  EXPECT_EQ(object_sizes["debug"], "2");
}

}  // namespace
