// SPDX-License-Identifier: BSD-2-Clause
// toneloom's option reading on any argument vector: the input's NUL-separated
// words follow argv[0]. Refusals end in end_startup(), which throws here
// instead of ending the process. Runs in a private folder that HOME points
// at, so the configuration files read are absent unless -C names another.
#include <unistd.h>

#include <cerrno>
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

  Settings settings;
  bool configured = false;
  try {
    int first = 0;
    settings = read_options(argc, argv.data(), &first);
    FUZZ_CHECK(first >= 1 && first <= argc);
    // Only files in the private folder: a name elsewhere could be a device
    // that never ends (-C /dev/zero waits like the program would).
    configured = !std::strchr(settings.configfile, '/');
    if (configured) settings = read_configuration(settings);
    settings = read_positionals(settings, argc - first, argv.data() + first);
  } catch (const Ended& ended) {
    // Refusals report 22 (with or without usage text) or, for -h, -1;
    // --help and --version end with 0, or with EBADF where the fuzzer has
    // closed standard output.
    FUZZ_CHECK(ended.status == 22 || ended.status == -1 || ended.status == 0 || ended.status == EBADF);
    return 0;
  }
  // What start-up accepted is in range.
  FUZZ_CHECK(settings.afmt == 0 || settings.afmt == 8 || settings.afmt == 16);
  FUZZ_CHECK(!configured || (settings.channels >= 2 && settings.Bufspersec != 0));
  FUZZ_CHECK(std::strlen(settings.wf) <= 31 && settings.dac.size() <= 129);
  FUZZ_CHECK(settings.fraction >= 0 && settings.fraction <= 99);
  return 0;
}
