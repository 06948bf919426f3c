// SPDX-License-Identifier: BSD-2-Clause
#include "log.h"

#include <fcntl.h>

#include <cstdio>

#include "requests.h"

namespace ossemu {

namespace {

// The error name is added only for a negative result, so err is ignored on success.
std::string result_text(const Outcome& outcome) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) at -O3 on
  // a literal + a temporary string.
  std::string text = "= ";
  text += std::to_string(outcome.result);
  if (outcome.result < 0) {
    text += ' ';
    text += errno_name(outcome.err);
  }
  if (outcome.injected) text += " injected";
  return text;
}

// The leading space belongs to the field, so callers can append the text as it is. A count of 0 is
// still printed; only a missing count leaves the field out.
std::string underruns_text(std::optional<int> underruns) {
  return underruns ? " underruns=" + std::to_string(*underruns) : "";
}

}  // namespace

std::string open_flags_text(int flags) {
  std::string text;
  // The access mode is a small number, not a set of flags: O_RDONLY is 0 and could not be found by
  // testing a bit.
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      text = "O_RDONLY";
      break;
    case O_WRONLY:
      text = "O_WRONLY";
      break;
    case O_RDWR:
      text = "O_RDWR";
      break;
    default:
      text = "O_ACCMODE";
  }
  // O_LARGEFILE depends on which open the program called, not on what it asked.
  unsigned rest = static_cast<unsigned>(flags) & ~static_cast<unsigned>(O_ACCMODE | O_LARGEFILE);
  const std::pair<int, const char*> names[] = {{O_CREAT, "O_CREAT"},       {O_EXCL, "O_EXCL"},
                                               {O_NOCTTY, "O_NOCTTY"},     {O_TRUNC, "O_TRUNC"},
                                               {O_APPEND, "O_APPEND"},     {O_NONBLOCK, "O_NONBLOCK"},
                                               {O_SYNC, "O_SYNC"},         {O_CLOEXEC, "O_CLOEXEC"}};
  for (const auto& [bit, name] : names) {
    const auto b = static_cast<unsigned>(bit);
    // All bits of the name must be set, since O_SYNC has more than one on Linux. O_DSYNC alone
    // therefore does not match and stays in rest.
    if ((rest & b) == b) {
      text += "|";
      text += name;
      // Clearing the named bits leaves only the unnamed ones for the hex number at the end.
      rest &= ~b;
    }
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "|0x%x", rest);
    text += hex;
  }
  return text;
}

std::string escaped_path(const std::string& path) {
  std::string text;
  for (const char ch : path) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative, pass the test for being
    // below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    // A newline becomes \x0a, which keeps the entry on one line. The backslash is escaped as well,
    // so a literal \x0a in a path cannot be mistaken for one.
    if (c == '\\' || c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    } else {
      text += ch;
    }
  }
  return text;
}

std::string open_line(const std::string& path, int flags, const Outcome& outcome) {
  return "open " + escaped_path(path) + " " + open_flags_text(flags) + " " + result_text(outcome);
}

std::string ioctl_line(int fd, unsigned long request, const std::string& in, const std::string& out,
                       const Outcome& outcome) {
  std::string name = describe_request(request).name;
  // A request without a name is shown by number, padded to at least eight digits, as in
  // 0x00005401.
  if (name.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", request);
    name = hex;
  }
  std::string text = "ioctl " + std::to_string(fd) + " " + name;
  // Empty text means there is no value to show, so the label is dropped with it.
  if (!in.empty()) text += " in=" + in;
  if (!out.empty()) text += " out=" + out;
  return text + " " + result_text(outcome);
}

// count is what the call asked for and the outcome what it returned: a write of 4096 bytes that
// accepted 100 on descriptor 5 reads "write 5 4096 = 100".
std::string transfer_line(const char* call, int fd, size_t count, const Outcome& outcome) {
  return std::string(call) + " " + std::to_string(fd) + " " + std::to_string(count) + " " + result_text(outcome);
}

std::string close_line(int fd, const Outcome& outcome, std::optional<int> underruns) {
  return "close " + std::to_string(fd) + " " + result_text(outcome) + underruns_text(underruns);
}

std::string underrun_line(int fd) { return "underrun " + std::to_string(fd); }

// Unlike a close line, this has no result part, as no outcome is passed in.
std::string exit_line(int fd, std::optional<int> underruns) {
  return "exit " + std::to_string(fd) + underruns_text(underruns);
}

std::string lost_line(int fd, std::optional<int> underruns) {
  return "lost " + std::to_string(fd) + underruns_text(underruns);
}

}  // namespace ossemu
