// SPDX-License-Identifier: BSD-2-Clause
// toneloom's option reading on any argument vector: the input's NUL-separated
// words follow argv[0]. Refusals end in end_startup(), which throws here
// instead of ending the process. Runs in a private folder that HOME points
// at, so the configuration files read are absent unless -C names another.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "generators.h"
#include "options.h"
#include "settings.h"

namespace {

struct Ended {
  int status;
};

}  // namespace

[[noreturn]] void end_startup(int status) { throw Ended{status}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char path[] = "/tmp/options_fuzz.XXXXXX";
  FUZZ_CHECK(mkdtemp(path) && chdir(path) == 0);
  setenv("HOME", path, 1);
  std::atexit([] { rmdir(path); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<char*> argv = {const_cast<char*>("toneloom")};
  for (size_t from = 0; from < text.size();) {
    argv.push_back(&text[from]);
    from += std::strlen(&text[from]) + 1;
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  start_settings(argv[0]);
  freq = 440;
  std::strcpy(wf, "sine");
  bool configured = false;
  try {
    const int first = read_options(argc, argv.data());
    FUZZ_CHECK(first >= 1 && first <= argc);
    // Only files in the private folder: a name elsewhere could be a device
    // that never ends (-C /dev/zero waits like the program would).
    configured = !std::strchr(configfile, '/');
    if (configured) read_configuration();
    read_positionals(argc - first, argv.data() + first);
  } catch (const Ended& ended) {
    // Refusals report 22 (with or without usage text) or, for -h, -1.
    FUZZ_CHECK(ended.status == 22 || ended.status == -1);
    return 0;
  }
  // What start-up accepted is in range.
  FUZZ_CHECK(afmt == 0 || afmt == 8 || afmt == 16);
  FUZZ_CHECK(!configured || (channels >= 2 && Bufspersec != 0));
  FUZZ_CHECK(std::strlen(wf) <= 31 && std::strlen(dac) <= 129);
  return 0;
}
