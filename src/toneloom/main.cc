// SPDX-License-Identifier: BSD-2-Clause
// toneloom's start-up: command line, configuration, the DSP device, the
// checks of what it granted and the verbose report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "device.h"
#include "errors.h"
#include "generators.h"
#include "loop.h"
#include "options.h"
#include "settings.h"
#include "terminal.h"

[[noreturn]] void end_startup(int status) { std::exit(status); }

namespace {

// Once the device is open, a failure releases it before the process ends,
// as every other way out of toneloom does.
[[noreturn]] void fail_with_device_open(int err, const char* msg) {
  const int status = err_rpt(err, msg);
  device_output().close(DAC);
  end_startup(status);
}

void open_sound_device() {
  const OutputAsk ask{dac, static_cast<int>(samplerate), afmt, stereo, Nfragbufs, Bufspersec, true};
  Device granted{};
  OpenStep failed{};
  if (open_device(ask, &granted, &failed) < 0) {
    // The output has closed what it opened.
    const int err = errno;
    const int status = err_rpt(err, open_failure_message(failed, granted));
    // Why each other output tried did not play either; with -v, the failed
    // output's own words when it has more to say than the error number.
    for (const std::string& line : other_failures()) std::fprintf(stderr, "[%s] %s\n", sys, line.c_str());
    if (vflg && other_failures().empty())
      if (const std::string line = own_failure_line(); !line.empty())
        std::fprintf(stderr, "[%s] %s\n", sys, line.c_str());
    end_startup(status);
  }
  apply_grant(granted);
}

void check_frequency() {
  if (static_cast<unsigned>(freq) > samplerate / 2) {
    std::fprintf(stderr, "%d Hz is more than half the sampling rate\n", freq);
    fail_with_device_open(EINVAL, "Frequency setting too great");
  }
}

// The granted output settings; waits for one character before going on.
void print_report() {
  // A driver could grant a rate or fragment of 0; show 0 rather than divide.
  const unsigned per_second =
      fragsamplesize > 0 ? (samplerate + static_cast<unsigned>(fragsamplesize / 2)) / static_cast<unsigned>(fragsamplesize)
                         : 0;
  std::printf("Mono %s bit samples being generated.\n", afmt == 16 ? "16" : "8");
  std::printf("Playing at %d samples/sec\n", static_cast<int>(samplerate));
  std::printf("%d Buffer fragments of %d bytes (%d samples). Aprox. %d millisecs.\n", Nfragbufs, fragsize,
              fragsamplesize, fragtim / 1000);
  std::printf("Requested %d buffers/sec and have %d buffs/sec\n", Bufspersec, static_cast<int>(per_second));
  if (const OutputOps& out = device_output(); out.report_grant) out.report_grant(DAC, device_name());
  std::printf("\n<Press Return to Continue>\n");
  std::fflush(stdout);
  std::getchar();
}

}  // namespace

int main(int argc, char** argv) try {
  start_settings(argc > 0 ? argv[0] : nullptr);
  const int first_positional = argc > 0 ? read_options(argc, argv) : 0;
  read_configuration();
  read_positionals(argc - first_positional, argv + first_positional);
  open_sound_device();
  check_frequency();
  if (vflg) print_report();

  const int failed = WinGen(DAC);
  // DAC is the device open now: the one opened above, the one card settings
  // reopened, or -1 when a reopen failed.
  if (DAC >= 0) device_output().close(DAC);
  if (const OutputOps& out = device_output(); vflg && out.report_end) out.report_end(device_name());
  end_by_pending_signal();
  // A failure ends with the error number it was reported with; one that an
  // exit status cannot carry ends with 1.
  return failed == 0 ? 0 : failed > 0 && failed <= 255 ? failed : 1;
} catch (const std::bad_alloc&) {
  // An allocation that its caller does not check (a container's) ends the
  // program as a checked one does: the screen restored, ENOMEM reported and
  // the device closed.
  close_screen();
  fail_with_device_open(ENOMEM, "Out of memory.");
}
