// SPDX-License-Identifier: BSD-2-Clause
#include "terminfo.h"

#include <curses.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace harness {
namespace {

// Loads `term` as the current terminal for the look-up and frees it after,
// so that nothing of it stays behind in the test process.
template <typename Lookup>
auto with_terminal(const std::string& term, Lookup lookup) {
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int error = 0;
  TERMINAL* previous = cur_term;
  int rc = setupterm(term.c_str(), null_fd, &error);
  if (null_fd >= 0) ::close(null_fd);
  if (rc != OK) {
    set_curterm(previous);
    throw std::runtime_error("terminfo has no terminal type '" + term + "'");
  }
  TERMINAL* loaded = cur_term;
  auto release = [&] {
    set_curterm(previous);
    del_curterm(loaded);
  };
  try {
    auto result = lookup();
    release();
    return result;
  } catch (...) {
    release();
    throw;
  }
}

}  // namespace

std::optional<std::string> terminfo_string(const std::string& term, const std::string& capname) {
  // Results are cached: setupterm reads and parses a file each time.
  static std::map<std::pair<std::string, std::string>, std::optional<std::string>> cache;
  auto key = std::make_pair(term, capname);
  if (auto found = cache.find(key); found != cache.end()) return found->second;

  auto value = with_terminal(term, [&]() -> std::optional<std::string> {
    const char* s = tigetstr(capname.c_str());
    if (s == reinterpret_cast<const char*>(-1))
      throw std::runtime_error("'" + capname + "' is not a terminfo string capability");
    if (s == nullptr) return std::nullopt;
    return std::string(s);
  });
  cache.emplace(key, value);
  return value;
}

int terminfo_number(const std::string& term, const std::string& capname) {
  return with_terminal(term, [&] {
    int n = tigetnum(capname.c_str());
    if (n == -2) throw std::runtime_error("'" + capname + "' is not a terminfo number capability");
    return n < 0 ? -1 : n;
  });
}

}  // namespace harness
