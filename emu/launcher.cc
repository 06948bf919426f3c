// SPDX-License-Identifier: BSD-2-Clause
// ossemu: runs a command with the emulated OSS device preloaded. Checks the
// options, turns them into OSSEMU_* variables, puts the library first in
// LD_PRELOAD and execs the command, which keeps our process id. With
// --spectrogram it runs the command as a child instead and, once it ends,
// has sox draw what was captured.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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

// The full path of program as execvp would find it, or "".
std::string find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Not dir = ".": GCC 12 warns falsely (-Wrestrict) on that at -O3.
    if (dir.empty()) dir.assign(1, '.');
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// sox takes a name beginning with '-' for an option and one beginning with
// '|' for a command to run; "./" keeps the user's file a file.
std::string as_file_argument(const std::string& name) { return name.front() == '/' ? name : "./" + name; }

// What a shell would show: the exit status, or 128 + the signal.
int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

int wait_for(pid_t child) {
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return status_of(wait_status);
}

[[noreturn]] void exec_command(const std::vector<std::string>& words) {
  std::vector<char*> command;
  for (const auto& word : words) command.push_back(const_cast<char*>(word.c_str()));
  command.push_back(nullptr);
  execvp(command[0], command.data());
  const int err = errno;
  fail(words[0] + ": " + std::strerror(err));
  _exit(err == ENOENT ? 127 : 126);
}

struct Drawing {
  std::string sox;           // full path of sox
  std::string png;           // the user's output file
  std::string capture;       // the first WAV file of the capture
  std::string temporary;     // folder made for the capture, removed at the end; "" for the user's own
  std::optional<std::string> preload;  // LD_PRELOAD as the launcher found it
};

// A file's identity and last change, to tell a new capture from an old file
// left under the same name by an earlier run.
std::optional<struct stat> file_state(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool changed(const std::optional<struct stat>& before, const std::optional<struct stat>& after) {
  if (!after) return false;
  if (!before) return true;
  return before->st_ino != after->st_ino || before->st_size != after->st_size ||
         before->st_mtim.tv_sec != after->st_mtim.tv_sec || before->st_mtim.tv_nsec != after->st_mtim.tv_nsec;
}

// Runs sox on the capture with the environment the launcher was given, so
// that sox itself gets no emulated device. Returns whether it drew.
bool draw(const Drawing& d, const std::string& title) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (d.preload)
      setenv("LD_PRELOAD", d.preload->c_str(), 1);
    else
      unsetenv("LD_PRELOAD");
    for (const auto& setting : ossemu::settings()) unsetenv(setting.variable);
    exec_command({d.sox, "-q", as_file_argument(d.capture), "-n", "spectrogram", "-t", title, "-o",
                  as_file_argument(d.png)});
  }
  return wait_for(child) == 0;
}

// The command as a child; the launcher waits, leaving Ctrl-C and Ctrl-\ to
// the command as a shell does, then draws. The status is the command's, or
// 2 when it ended well but nothing could be drawn.
int run_and_draw(const std::vector<std::string>& command, const Drawing& d) {
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  const auto before = file_state(d.capture);
  const pid_t child = fork();
  if (child < 0) return fail(std::string("cannot start the command: ") + std::strerror(errno));
  if (child == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    exec_command(command);
  }
  const int status = wait_for(child);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);

  bool drawn = false;
  if (!changed(before, file_state(d.capture))) {
    fail("nothing was played, so no spectrogram");
  } else if (!(drawn = draw(d, command[0].substr(command[0].rfind('/') + 1)))) {
    fail("sox could not draw the spectrogram " + d.png);
  }
  if (!d.temporary.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(d.temporary, ignored);
  }
  return status == 0 && !drawn ? 2 : status;
}

}  // namespace

int main(int argc, char** argv) {
  const ossemu::LaunchRequest request = ossemu::parse_launcher_args({argv + 1, argv + argc});
  if (request.help) {
    std::fputs(ossemu::kUsage, stdout);
    return 0;
  }
  if (!request.error.empty()) return fail(request.error);

  Drawing drawing;
  if (!request.spectrogram.empty()) {
    drawing.sox = find_in_path("sox");
    if (drawing.sox.empty()) return fail("--spectrogram needs sox, which is not in PATH (Debian package sox)");
    drawing.png = request.spectrogram;
    if (const char* preload = std::getenv("LD_PRELOAD")) drawing.preload = preload;
  }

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

  if (!request.spectrogram.empty()) {
    // Without --wav the capture goes to a folder of our own.
    if (const char* wav = std::getenv("OSSEMU_WAV"); wav && *wav) {
      drawing.capture = wav;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/ossemu.XXXXXX";
      if (!mkdtemp(folder.data())) return fail(folder + ": " + std::strerror(errno));
      drawing.temporary = folder;
      drawing.capture = folder + "/capture.wav";
      setenv("OSSEMU_WAV", drawing.capture.c_str(), 1);
    }
    return run_and_draw(request.command, drawing);
  }
  exec_command(request.command);
}
