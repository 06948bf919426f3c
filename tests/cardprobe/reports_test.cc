// SPDX-License-Identifier: BSD-2-Clause
// The mixer and DSP reports against emulated devices with different answers.
#include <gtest/gtest.h>

#include "probe.h"

namespace {

// One emulated machine and the exact text and exit status cardprobe must give on it. The rows
// below fill the members by position, so a new member belongs at the end or every row has to
// change.
struct ReportCase {
  const char* name;
  // Passed to run_probe as they stand. An empty list is the native OSS device, whose answers are
  // the OSS_MIXER_REPORT and OSS_DSP_REPORT texts.
  std::vector<std::string> emulator_options;
  // Compared whole, not searched, so column padding and trailing blanks count. An empty string
  // means that cardprobe prints its banner and no report.
  std::string out;  // after the banner
  // The messages in the order cardprobe writes them, the mixer's before the DSP's. Empty means
  // that a single stray line fails the row.
  std::string err;
  int status;
};

// Checks one row. The expectations are the non-fatal kind, so a wrong report still shows its error
// text and status, and the caller's loop goes on to the next row.
void expect_reports(const ReportCase& c) {
  // Stays in force until the function returns, so it puts the row's name on a failure of any
  // expectation below.
  SCOPED_TRACE(c.name);
  const ProbeRun run = run_probe(c.emulator_options);
  EXPECT_EQ(run.result.out, BANNER + c.out);
  EXPECT_EQ(run.result.err, c.err);
  EXPECT_EQ(run.result.status, c.status);
}

// Starts with a newline because the mixer report ends right after its last channel line; this
// gives the blank line between the two. Used by the rows that spell out a DSP report of their own
// instead of taking OSS_DSP_REPORT.
const std::string DSP_HEADING = "\nDSP details ................\n";

// The report shows both masks raw and then decodes them. The low byte of the capabilities is the
// revision: 0xc02 gives level 2, with 0x400 for batch and 0x800 for the co-processor. Missing
// duplex and trigger are stated in a line of their own, while missing realtime, batch or
// co-processor print nothing.
TEST(CardprobeDspReport, ShowsCapabilitiesAndFormats) {
  // Formats go bit by bit from the lowest: 0x3ff sets bits 0 to 9 and names ten formats, Mu_Law to
  // MPEG. 0x7c00 sets only bits 10 to 14, which have no name, so the list is an empty line.
  // 0x800066ff has its top bit set and must be shown zero-padded as 0x0800066FF, without sign
  // extension; of its other bits 0x200 gives realtime and 0x400 batch, and 0x2000 and 0x4000 add
  // no line.
  const ReportCase cases[] = {
      {"native OSS: realtime, duplex and trigger; U8 and S16_LE", {}, OSS_MIXER_REPORT + OSS_DSP_REPORT, "", 0},
      {"batch and co-processor, nothing else; every format",
       {"--caps", "0xc02", "--formats", "0x3ff"},
       OSS_MIXER_REPORT + DSP_HEADING +
           "     capabilites = 0x000000C02\n"
           "         formats = 0x0000003FF\n"
           "       blocksize = 4096\n"
           "\n"
           "DSP Capability revision level 2\n"
           "    Does not support duplex operation (simultaneous read/write)\n"
           "    Has batch facilities (buffers) which may cause timing problems etc.\n"
           "    Has a Co-Processor\n"
           "    Does not support SETTRIGGER operation.\n"
           "\n"
           "DSP Formats supported are :-\n"
           "  Mu_Law    A_Law    IMA_ADPCM    U8    S16_LE    S16_BE    S8    U16_LE    U16_BE    MPEG \n"
           "\n" +
           OSS_FRAGMENT_DETAILS,
       "", 0},
      {"revision 255, unknown bits and no format",
       {"--caps", "0x800066ff", "--formats", "0x7c00"},
       OSS_MIXER_REPORT + DSP_HEADING +
           "     capabilites = 0x0800066FF\n"
           "         formats = 0x000007C00\n"
           "       blocksize = 4096\n"
           "\n"
           "DSP Capability revision level 255\n"
           "    Does not support duplex operation (simultaneous read/write)\n"
           "    Supports RealTime capability.\n"
           "    Has batch facilities (buffers) which may cause timing problems etc.\n"
           "    Does not support SETTRIGGER operation.\n"
           "\n"
           "DSP Formats supported are :-\n"
           "\n"
           "\n" +
           OSS_FRAGMENT_DETAILS,
       "", 0},
  };
  for (const auto& c : cases) expect_reports(c);
}

// The DSP report is all or nothing: even when the last question, the input space, fails, neither
// the heading nor the earlier answers appear. The mixer report comes first and stays complete.
TEST(CardprobeDspReport, AFailedQuestionPrintsOnlyItsMessage) {
  // Here the status is the errno of the failure, as Linux numbers it: EIO gives 5, EBUSY 16. A
  // question that fails is named in words, a device that cannot be opened by its path, so the two
  // EBUSY rows differ only in their message.
  const ReportCase cases[] = {
      {"capabilities", {"--fail", "SNDCTL_DSP_GETCAPS=EIO"}, OSS_MIXER_REPORT,
       "[cardprobe] Input/output error : Reading DSP capabilities.\n", 5},
      {"formats", {"--fail", "SNDCTL_DSP_GETFMTS=EINVAL"}, OSS_MIXER_REPORT,
       "[cardprobe] Invalid argument : Reading DSP formats.\n", 22},
      {"block size", {"--fail", "SNDCTL_DSP_GETBLKSIZE=EBUSY"}, OSS_MIXER_REPORT,
       "[cardprobe] Device or resource busy : Reading blocksize.\n", 16},
      {"output space", {"--fail", "SNDCTL_DSP_GETOSPACE=ENODEV"}, OSS_MIXER_REPORT,
       "[cardprobe] No such device : Reading output audio buffer info.\n", 19},
      {"input space", {"--fail", "SNDCTL_DSP_GETISPACE=ENOTTY"}, OSS_MIXER_REPORT,
       "[cardprobe] Inappropriate ioctl for device : Reading input audio buffer info.\n", 25},
      {"no DSP device", {"--no-dsp"}, OSS_MIXER_REPORT, "[cardprobe] No such file or directory : /dev/dsp\n", 2},
      {"DSP busy", {"--fail", "open:/dev/dsp=EBUSY"}, OSS_MIXER_REPORT,
       "[cardprobe] Device or resource busy : /dev/dsp\n", 16},
  };
  for (const auto& c : cases) expect_reports(c);
}

// Failures that leave the mixer report standing in part belong here, those that suppress it in the
// next test. Without an identity the two name fields are empty and the masks and channels still
// follow; a level that cannot be read costs only its own channel line. Both still give a non-zero
// status, although the DSP report after them succeeds.
TEST(CardprobeMixerReport, ShowsEachChannelPresent) {
  // In the second row devmask 0x1020081 has bits 0, 7, 17 and 24, hence four channel lines.
  // Stereodevs 0x20001 covers 0 and 17, so these show left and right, and a level of 75 alone sets
  // both sides. Channel 7 is mono: of 50/200 only the 50 is printed. It is also the one bit in
  // recmask and recsrc, which gives it "source selected".
  const ReportCase cases[] = {
      {"native OSS mixer", {}, OSS_MIXER_REPORT + OSS_DSP_REPORT, "", 0},
      {"stereo, mono, long labels, full-scale levels, no exclusive input",
       {"--mixer-id", "ABCDEFGHIJKLMNO", "--mixer-name", "A mixer name of 31 characters..", "--devmask", "0x1020081",
        "--recmask", "0x80", "--recsrc", "0x80", "--stereodevs", "0x20001", "--mixer-caps", "0", "--level", "0=75",
        "--level", "7=50/200", "--level", "17=255/128", "--level", "24=0"},
       MIXER_TITLE +
           "           Mixer Id = ABCDEFGHIJKLMNO\n"
           "               Name = A mixer name of 31 characters..\n"
           "           devmask  = 0x001020081\n"
           "           recmask  = 0x000000080\n"
           "           sources  = 0x000000080\n"
           "        stereodevs  = 0x000020001\n"
           "MIXER capabilities  = 0x000000000\n"
           "\n"
           "MIXER (/dev/mixer) has following channels, set as :-\n"
           "  [0x00000001]  0  Vol      75/ 75                      \n"
           "  [0x00000080]  7  Mic      50        source   selected \n"
           "  [0x00020000] 17  Digital1  255/128                      \n"
           "  [0x01000000] 24  Monitor    0                          \n" +
           OSS_DSP_REPORT,
       "", 0},
      {"a level that cannot be read", {"--fail", "MIXER_READ(11)=EIO"},
       MIXER_TITLE + OSS_MIXER_IDENTITY + OSS_MIXER_MASKS + OSS_CHANNELS_0_TO_8 + OSS_DSP_REPORT,
       "[cardprobe] No such device : Problem reading current level of mixer channel Rec  .\n", 19},
      {"no mixer identity",
       {"--fail", "SOUND_MIXER_INFO=EINVAL"},
       MIXER_TITLE +
           "           Mixer Id = \n"
           "               Name = \n" +
           OSS_MIXER_MASKS + OSS_CHANNELS_0_TO_8 + OSS_CHANNEL_11 + OSS_DSP_REPORT,
       "[cardprobe] Invalid argument : Getting mixer_info details.\n", 22},
  };
  for (const auto& c : cases) expect_reports(c);
}

// A failure in these questions leaves no trace of the mixer on standard output, not even its
// title, and the DSP is reported all the same. A working DSP does not reset the status the mixer's
// failure set.
TEST(CardprobeMixerReport, AFailedQuestionEndsTheReportBeforeItPrints) {
  // An empty devmask is a successful answer that still counts as a failure, with the status of
  // ENODEV, 19. When both devices fail the later one decides: EIO (5) from the mixer, then EBUSY
  // (16) from the DSP, ends with 16. The hint about OSS layers needs both devices missing; the
  // rows with just one missing expect no such line.
  const ReportCase cases[] = {
      {"no channels", {"--devmask", "0"}, OSS_DSP_REPORT, "[cardprobe] No such device : Mixer has no Channels!\n", 19},
      {"channels", {"--fail", "SOUND_MIXER_READ_DEVMASK=EIO"}, OSS_DSP_REPORT,
       "[cardprobe] Input/output error : Reading Mixer Channels.\n", 5},
      {"recording mask", {"--fail", "SOUND_MIXER_READ_RECMASK=EINVAL"}, OSS_DSP_REPORT,
       "[cardprobe] Invalid argument : Reading Recording Mask.\n", 22},
      {"sources", {"--fail", "SOUND_MIXER_READ_RECSRC=EBUSY"}, OSS_DSP_REPORT,
       "[cardprobe] Device or resource busy : Reading Recording Devices.\n", 16},
      {"stereo channels", {"--fail", "SOUND_MIXER_READ_STEREODEVS=ENODEV"}, OSS_DSP_REPORT,
       "[cardprobe] No such device : Reading Stereo Devices.\n", 19},
      {"capabilities", {"--fail", "SOUND_MIXER_READ_CAPS=ENOTTY"}, OSS_DSP_REPORT,
       "[cardprobe] Inappropriate ioctl for device : Reading Mixer Capabilities.\n", 25},
      {"no mixer device", {"--no-mixer"}, OSS_DSP_REPORT, "[cardprobe] No such file or directory : /dev/mixer\n", 2},
      {"the last failure gives the status",
       {"--fail", "SOUND_MIXER_READ_CAPS=EIO", "--fail", "SNDCTL_DSP_GETCAPS=EBUSY"}, "",
       "[cardprobe] Input/output error : Reading Mixer Capabilities.\n"
       "[cardprobe] Device or resource busy : Reading DSP capabilities.\n",
       16},
      // A machine without OSS: the last line says what gives it a device.
      {"no devices at all", {"--no-mixer", "--no-dsp"}, "",
       "[cardprobe] No such file or directory : /dev/mixer\n"
       "[cardprobe] No such file or directory : /dev/dsp\n"
       "[cardprobe] This machine has no OSS device: an OSS layer (padsp, aoss) gives cardprobe one, see cardprobe(1).\n",
       2},
  };
  for (const auto& c : cases) expect_reports(c);
}

// Sets of answers as the two layers give them, unlike a driver's: no stereo channels, revision 0,
// and no input available yet.
TEST(CardprobeReports, AnswersLikeOssLayers) {
  // For padsp, formats 0x3B is bits 0, 1, 3, 4 and 5, so IMA_ADPCM at bit 2 is skipped. Its output
  // space is 12 fragments of 1024 bytes, 12288 in all, while the -1 for input bytes must come out
  // signed. For aoss, 4 fragments of 256 make 1024.
  const ReportCase cases[] = {
      {"PulseAudio's OSS layer", {"--profile", "padsp"},
       MIXER_TITLE +
           "           Mixer Id = PULSEAUDIO\n"
           "               Name = PulseAudio Virtual OSS\n"
           "           devmask  = 0x000001010\n"
           "           recmask  = 0x000001000\n"
           "           sources  = 0x000001000\n"
           "        stereodevs  = 0x000000000\n"
           "MIXER capabilities  = 0x000000000\n"
           "\n"
           "MIXER (/dev/mixer) has following channels, set as :-\n"
           "  [0x00000010]  4  Pcm     100                          \n"
           "  [0x00001000] 12  IGain   100        source   selected \n" +
           DSP_HEADING +
           "     capabilites = 0x000005100\n"
           "         formats = 0x00000003B\n"
           "       blocksize = 1024\n"
           "\n"
           "DSP Capability revision level 0\n"
           "    Supports duplex operation (simultaneous read/write)\n"
           "    Supports SETTRIGGER operation.\n"
           "\n"
           "DSP Formats supported are :-\n"
           "  Mu_Law    A_Law    U8    S16_LE    S16_BE \n"
           "\n"
           "Fragment details    Output.. Input..\n"
           " total fragments        12       12\n"
           "       available        12        0\n"
           "   fragment size      1024     1024\n"
           " bytes available     12288       -1\n"
           "\n",
       "", 0},
      {"ALSA's OSS layer", {"--profile", "aoss"},
       MIXER_TITLE +
           "           Mixer Id = alsa-oss\n"
           "               Name = alsa-oss\n"
           "           devmask  = 0x000001001\n"
           "           recmask  = 0x000001000\n"
           "           sources  = 0x000001000\n"
           "        stereodevs  = 0x000000000\n"
           "MIXER capabilities  = 0x000000000\n"
           "\n"
           "MIXER (/dev/mixer) has following channels, set as :-\n"
           // The levels' junk high bytes are not printed.
           "  [0x00000001]  0  Vol       0                          \n"
           "  [0x00001000] 12  IGain     0        source   selected \n" +
           DSP_HEADING +
           "     capabilites = 0x000003300\n"
           "         formats = 0x0000001FF\n"
           "       blocksize = 256\n"
           "\n"
           "DSP Capability revision level 0\n"
           "    Supports duplex operation (simultaneous read/write)\n"
           "    Supports RealTime capability.\n"
           "    Supports SETTRIGGER operation.\n"
           "\n"
           "DSP Formats supported are :-\n"
           "  Mu_Law    A_Law    IMA_ADPCM    U8    S16_LE    S16_BE    S8    U16_LE    U16_BE \n"
           "\n"
           "Fragment details    Output.. Input..\n"
           " total fragments         4        4\n"
           "       available         4        0\n"
           "   fragment size       256      256\n"
           " bytes available      1024        0\n"
           "\n",
       "", 0},
  };
  for (const auto& c : cases) expect_reports(c);
}

}  // namespace
