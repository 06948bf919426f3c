// ossemu: runs a command with the emulated OSS device preloaded. Checks the
// options, turns them into OSSEMU_* variables, puts the library first in
// LD_PRELOAD and execs the command, which keeps our process id.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "ossemu: %s\n", message.c_str());
  return 2;
}

// Where an installation puts the library, relative to the installed launcher.
#ifndef OSSEMU_INSTALLED_LIBRARY
#define OSSEMU_INSTALLED_LIBRARY "../lib/libossemu.so"
#endif

// $OSSEMU_LIBRARY, else ../lib/libossemu.so beside this program (the build
// tree), else the installed place relative to it.
std::string library_path() {
  std::string path;
  if (const char* given = std::getenv("OSSEMU_LIBRARY"); given && *given) {
    path = given;
  } else {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    dir.resize(dir.rfind('/'));
    path = dir + "/../lib/libossemu.so";
    if (access(path.c_str(), R_OK) != 0) path = dir + "/" OSSEMU_INSTALLED_LIBRARY;
  }
  // The command may change directory before it loads the library.
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

}  // namespace

int main(int argc, char** argv) {
  const ossemu::LaunchRequest request = ossemu::parse_launcher_args({argv + 1, argv + argc});
  if (request.help) {
    std::fputs(ossemu::kUsage, stdout);
    return 0;
  }
  if (!request.error.empty()) return fail(request.error);

  for (const auto& [name, value] : request.variables) setenv(name.c_str(), value.c_str(), 1);
  ossemu::Config config;
  const std::string why = ossemu::load_config([](const char* name) -> const char* { return std::getenv(name); }, config);
  if (!why.empty()) return fail(why);

  const std::string library = library_path();
  if (access(library.c_str(), R_OK) != 0) return fail("cannot find the preload library " + library);
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string preloads = preload && *preload ? library + ":" + preload : library;
  setenv("LD_PRELOAD", preloads.c_str(), 1);
  // A program built with AddressSanitizer refuses to start when a library is
  // preloaded ahead of its runtime, unless told this order is fine.
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (!asan || !std::strstr(asan, "verify_asan_link_order")) {
    const std::string options = asan && *asan ? std::string(asan) + ":verify_asan_link_order=0" : "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  std::vector<char*> command;
  for (const auto& arg : request.command) command.push_back(const_cast<char*>(arg.c_str()));
  command.push_back(nullptr);
  execvp(command[0], command.data());
  const int err = errno;
  fail(request.command[0] + ": " + std::strerror(err));
  return err == ENOENT ? 127 : 126;
}
