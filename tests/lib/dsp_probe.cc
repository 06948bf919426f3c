// SPDX-License-Identifier: BSD-2-Clause
// Runs device-layer calls named on the command line against one device and
// prints each result: dsp_probe PATH CALL...
//   open:MODE:FORMAT:STEREO:RATE   DACopen, printing the granted values
//   frag:NBUFS:PERSEC              setfragsize with the granted rate, format and mode
//   free | is16 | blk | full | print   getfreeobufs, is16bit, getfragsize, getfullibufs, printibufs
//   write:BYTES | read:BYTES       one write of silence, one read
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp.h"

namespace {

std::vector<std::string> fields(const std::string& call) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t colon; (colon = call.find(':', start)) != std::string::npos; start = colon + 1)
    result.push_back(call.substr(start, colon - start));
  result.push_back(call.substr(start));
  return result;
}

int number(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 0)); }

void show(const char* name, int result) {
  std::printf("%s=%d errno=%s\n", name, result, result < 0 ? strerrorname_np(errno) : "0");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* path = argv[1];
  int fd = -1, rate = 0, format = 0, stereo = 0;
  for (int i = 2; i < argc; ++i) {
    const std::vector<std::string> f = fields(argv[i]);
    const std::string& call = f[0];
    errno = 0;
    if (call == "open" && f.size() == 5) {
      format = number(f[2]);
      stereo = number(f[3]);
      rate = number(f[4]);
      fd = DACopen(path, f[1].c_str(), &rate, &format, &stereo);
      show("open", fd < 0 ? fd : 0);
      std::printf("rate=%d format=%d stereo=%d\n", rate, format, stereo);
    } else if (call == "frag" && f.size() == 3) {
      show("frag", setfragsize(fd, number(f[1]), number(f[2]), rate, format, stereo));
    } else if (call == "free") {
      show("free", getfreeobufs(fd));
    } else if (call == "is16") {
      show("is16", is16bit(fd));
    } else if (call == "blk") {
      show("blk", getfragsize(fd));
    } else if (call == "full") {
      show("full", getfullibufs(fd));
    } else if (call == "print") {
      show("print", printibufs(fd));
    } else if (call == "write" && f.size() == 2) {
      const std::vector<char> silence(static_cast<size_t>(number(f[1])), format == 8 ? '\x80' : '\0');
      show("write", static_cast<int>(write(fd, silence.data(), silence.size())));
    } else if (call == "read" && f.size() == 2) {
      std::vector<char> buffer(static_cast<size_t>(number(f[1])));
      show("read", static_cast<int>(read(fd, buffer.data(), buffer.size())));
    } else {
      std::fprintf(stderr, "dsp_probe: bad call %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
