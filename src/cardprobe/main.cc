// SPDX-License-Identifier: BSD-2-Clause
// cardprobe: prints what the OSS driver says about the mixer and the DSP
// device. It only asks; no device setting is changed.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "reports.h"
#include "util.h"

// Set by -v and -d; the reports are the same either way.
int16_t vflg = 0;
int16_t debug = 0;

namespace {


constexpr const char* MIXER_PATH = "/dev/mixer";
constexpr const char* DSP_PATH = "/dev/dsp";

int help(int status) {
  std::puts("\nDescribes some features of the Linux Sound system support in the kernel.\n");
  std::printf("Usage:   %s\n", sys);
  return status;
}

const char* program_name(const char* argv0) {
  if (!argv0) return "cardprobe";
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

// Options come first; the first argument without a leading '-' ends them and
// it and the rest are ignored. -h and a wrong letter end the process here.
void read_options(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
    for (const char* letter = argv[i] + 1; *letter; ++letter) {
      switch (*letter) {
        case 'h':
          std::exit(help(-1));
        case 'd':
          debug = 1;
          break;
        case 'v':
          vflg = 1;
          break;
        default: {
          const char message[] = {'-', *letter, '\0'};
          std::exit(help(err_rpt(EINVAL, message)));
        }
      }
    }
  }
}

}  // namespace

// Exit status: 0 when both reports were printed in full, otherwise the error
// number of the last failure reported on standard error.
int main(int argc, char** argv) {
  // Line-buffered so that the report and the error lines keep their order
  // when both streams go to the same file.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  sys = program_name(argv[0]);
  debug = 0;
  vflg = 0;
  std::printf("%s Ver. %s   OSS mixer and DSP report\n", sys, version_text);
  read_options(argc, argv);

  int status = 0;
  const int mixer = open(MIXER_PATH, O_RDONLY);
  const bool no_mixer = mixer < 0 && errno == ENOENT;
  const int mixer_result = mixer < 0 ? err_rpt(errno, MIXER_PATH) : do_mix(mixer, MIXER_PATH);
  if (mixer_result) status = mixer_result;

  const int dsp = open(DSP_PATH, O_RDWR);
  const bool no_dsp = dsp < 0 && errno == ENOENT;
  const int dsp_result = dsp < 0 ? err_rpt(errno, DSP_PATH) : do_dsp(dsp, DSP_PATH);
  if (dsp_result) status = dsp_result;
  // Neither node exists: most Linux machines today, whose sound goes through
  // ALSA or a sound server. Say how to get an OSS device there.
  if (no_mixer && no_dsp)
    std::fprintf(stderr, "[%s] This machine has no OSS device: an OSS layer (padsp, aoss) gives %s one, see %s(1).\n",
                 sys, sys, sys);
  // The descriptors are left for the exit to close.
  return status;
}
