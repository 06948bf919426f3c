// SPDX-License-Identifier: BSD-2-Clause
// cardprobe's DSP report: every question is asked first, and the report is
// printed only once all of them have been answered.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "errors.h"
#include "oss.h"
#include "reports.h"

namespace {

// The label carries its own padding, because print_dsp writes the labels one after another with no
// separator.
struct FormatLabel {
  int bit;
  const char* label;
};

// Labels in the order they are listed; all share one line.
constexpr FormatLabel FORMAT_LABELS[] = {
    {AFMT_MU_LAW, "  Mu_Law "},       {AFMT_A_LAW, "   A_Law "},   {AFMT_IMA_ADPCM, "   IMA_ADPCM "},
    {AFMT_U8, "   U8 "},              {AFMT_S16_LE, "   S16_LE "}, {AFMT_S16_BE, "   S16_BE "},
    {AFMT_S8, "   S8 "},              {AFMT_U16_LE, "   U16_LE "}, {AFMT_U16_BE, "   U16_BE "},
    {AFMT_MPEG, "   MPEG "},
};

// Filled by do_dsp, one member per ioctl, and only read by print_dsp.
struct DspAnswers {
  int caps = 0;
  int formats = 0;
  int blocksize = 0;
  audio_buf_info output{};
  audio_buf_info input{};
};

// Expects bit to be a single flag; the result is a string literal, so nobody frees it.
const char* supports(int caps, int bit) { return (caps & bit) ? "Supports" : "Does not support"; }

void print_dsp(const DspAnswers& a) {
  std::puts("\nDSP details ................");
  std::printf("     capabilites = 0x%09X\n         formats = 0x%09X\n", static_cast<unsigned>(a.caps),
              static_cast<unsigned>(a.formats));
  std::printf("       blocksize = %d\n", a.blocksize);

  // DSP_CAP_REVISION is a mask over the low byte, not a flag, so the AND gives the number itself:
  // caps of 0x302 prints level 2.
  std::printf("\nDSP Capability revision level %d\n", a.caps & DSP_CAP_REVISION);
  std::printf("    %s duplex operation (simultaneous read/write)\n", supports(a.caps, DSP_CAP_DUPLEX));
  // These three lines appear only when their bit is set, unlike duplex and SETTRIGGER, which get a
  // line either way.
  if (a.caps & DSP_CAP_REALTIME) std::puts("    Supports RealTime capability.");
  if (a.caps & DSP_CAP_BATCH) std::puts("    Has batch facilities (buffers) which may cause timing problems etc.");
  if (a.caps & DSP_CAP_COPROC) std::puts("    Has a Co-Processor");
  std::printf("    %s SETTRIGGER operation.\n", supports(a.caps, DSP_CAP_TRIGGER));

  std::puts("\nDSP Formats supported are :-");
  // A format bit without a table entry prints nothing here but still shows in the hex mask above.
  for (const auto& f : FORMAT_LABELS)
    if (a.formats & f.bit) std::fputs(f.label, stdout);
  std::fputs("\n\n", stdout);

  std::puts("Fragment details    Output.. Input..");
  std::printf(" total fragments      %4d     %4d\n", a.output.fragstotal, a.input.fragstotal);
  std::printf("       available      %4d     %4d\n", a.output.fragments, a.input.fragments);
  std::printf("   fragment size     %5d    %5d\n", a.output.fragsize, a.input.fragsize);
  std::printf(" bytes available    %6d   %6d\n\n", a.output.bytes, a.input.bytes);
}

}  // namespace

// The first failing ioctl ends the report with err_rpt's result, and no later question is asked.
// The descriptor stays open for the caller.
int do_dsp(int fd, const char* /*name*/) {
  DspAnswers a;
  if (ioctl(fd, SNDCTL_DSP_GETCAPS, &a.caps) < 0) return err_rpt(errno, "Reading DSP capabilities.");
  if (ioctl(fd, SNDCTL_DSP_GETFMTS, &a.formats) < 0) return err_rpt(errno, "Reading DSP formats.");
  if (ioctl(fd, SNDCTL_DSP_GETBLKSIZE, &a.blocksize) < 0) return err_rpt(errno, "Reading blocksize.");
  // The output query needs a descriptor open for writing and the input query one open for reading,
  // hence O_RDWR in main.
  if (ioctl(fd, SNDCTL_DSP_GETOSPACE, &a.output) < 0) return err_rpt(errno, "Reading output audio buffer info.");
  if (ioctl(fd, SNDCTL_DSP_GETISPACE, &a.input) < 0) return err_rpt(errno, "Reading input audio buffer info.");
  print_dsp(a);
  return 0;
}
