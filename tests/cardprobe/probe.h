// SPDX-License-Identifier: BSD-2-Clause
// Runs cardprobe under the emulated OSS device and reads back what it asked.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"

// Gives the cardprobe tests a runner, a log reader and the texts to expect. run_probe starts
// cardprobe under ossemu and returns the process result with the emulator's log; requests() then
// reduces that log to device paths, request names and failures, independent of descriptor numbers.
// The report constants are kept in pieces, so that a test can join the unchanged ones around a
// part that differs.
struct ProbeRun {
  RunResult result;
  std::string log;  // the emulator's request log
};

inline ProbeRun run_probe(const std::vector<std::string>& emulator_options,
                          const std::vector<std::string>& args = {}) {
  // Holds the log for this run alone. The text is read while dir is still in scope, so the caller
  // gets the contents and not a path into the directory.
  TempDir dir;
  const std::string log = dir.file("requests.log");
  std::vector<std::string> argv = {bin_path("ossemu"), "--log", log};
  argv.insert(argv.end(), emulator_options.begin(), emulator_options.end());
  // Separates the emulator's options from the program to run; whatever follows cardprobe's path is
  // passed to cardprobe.
  argv.push_back("--");
  argv.push_back(bin_path("cardprobe"));
  argv.insert(argv.end(), args.begin(), args.end());
  ProbeRun run{run_process(argv), ""};
  run.log = read_file(log);
  return run;
}

// The request log with descriptors replaced by the paths they were opened
// on and the answers left out, so that only the questions and their
// outcome remain: "open /dev/dsp O_RDWR", "/dev/dsp SNDCTL_DSP_GETCAPS",
// "/dev/dsp SNDCTL_DSP_GETFMTS failed EIO", "exit /dev/dsp".
inline std::vector<std::string> requests(const std::string& log) {
  // Maps a descriptor, kept as the text the log shows, to the path it was last opened on.
  std::map<std::string, std::string> paths;
  std::vector<std::string> result;
  for (const auto& line : split_lines(log)) {
    std::istringstream words(line);
    std::string verb, first, second;
    words >> verb >> first >> second;
    // Looks for the last " = ", so an earlier one in the line does not cut the outcome short.
    const auto equals = line.rfind(" = ");
    const std::string outcome = equals == std::string::npos ? "" : line.substr(equals + 3);
    std::string failure;
    // For descriptor 3 on /dev/dsp, "ioctl 3 SNDCTL_DSP_GETFMTS = -1 EIO" leaves "EIO" here and
    // ends up as "/dev/dsp SNDCTL_DSP_GETFMTS failed EIO".
    if (outcome.rfind("-1 ", 0) == 0) {
      std::istringstream rest(outcome.substr(3));
      rest >> failure;
      failure = " failed " + failure;
    }
    if (verb == "open") {
      // The outcome of a successful open is the new descriptor. A number used again overwrites its
      // old path, so later lines follow the latest open.
      if (failure.empty()) paths[outcome] = first;
      result.push_back("open " + first + " " + second + failure);
    } else if (verb == "ioctl") {
      // A descriptor with no recorded open gives an empty path, which shows as a leading blank in
      // the result.
      result.push_back(paths[first] + " " + second + failure);
    } else if (verb == "exit" || verb == "close") {
      result.push_back(verb + " " + paths[first]);
    } else {
      result.push_back(line);  // a write, a read or anything else unexpected
    }
  }
  return result;
}

// What cardprobe prints against the emulator's default (native OSS) device.
inline const std::string BANNER = "cardprobe Ver. 2.3.10 (May 2008)   OSS mixer and DSP report\n";
inline const std::string USAGE =
    "\n"
    "Describes some features of the Linux Sound system support in the kernel.\n"
    "\n"
    "Usage:   cardprobe\n";

inline const std::string MIXER_TITLE = "MIXER DETAILS ......................\n";
inline const std::string OSS_MIXER_IDENTITY =
    "           Mixer Id = OSSEMU\n"
    "               Name = Emulated OSS Mixer\n";
// The masks agree with the channel lines below: 0x9D1 sets bits 0, 4, 6, 7, 8 and 11, the six
// channels listed; 0x1C0 marks 6, 7 and 8 as sources; 0x80 selects 7; 0x151 makes 0, 4, 6 and 8
// stereo. Change a mask and its channel lines together.
inline const std::string OSS_MIXER_MASKS =
    "           devmask  = 0x0000009D1\n"
    "           recmask  = 0x0000001C0\n"
    "           sources  = 0x000000080\n"
    "        stereodevs  = 0x000000151\n"
    "MIXER capabilities  = 0x000000001\n"
    "      Only one sound source can be selected at a time.\n"
    "\n"
    "MIXER (/dev/mixer) has following channels, set as :-\n";
// The bracketed number is 1 shifted left by the channel number, so channel 6 shows 0x40. Stereo
// channels show two levels, mono ones a single level, and the trailing blanks are part of the
// expected text.
inline const std::string OSS_CHANNELS_0_TO_8 =
    "  [0x00000001]  0  Vol      75/ 75                      \n"
    "  [0x00000010]  4  Pcm      75/ 75                      \n"
    "  [0x00000040]  6  Line     75/ 75    source            \n"
    "  [0x00000080]  7  Mic      75        source   selected \n"
    "  [0x00000100]  8  CD       75/ 75    source            \n";
inline const std::string OSS_CHANNEL_11 = "  [0x00000800] 11  Rec      75                          \n";
// Joined when the program starts, so the pieces must be defined above it.
inline const std::string OSS_MIXER_REPORT =
    MIXER_TITLE + OSS_MIXER_IDENTITY + OSS_MIXER_MASKS + OSS_CHANNELS_0_TO_8 + OSS_CHANNEL_11;

// The output side is 16 free fragments of 4096 bytes, 65536 in all; the input side has none
// available and so 0 bytes.
inline const std::string OSS_FRAGMENT_DETAILS =
    "Fragment details    Output.. Input..\n"
    " total fragments        16       16\n"
    "       available        16        0\n"
    "   fragment size      4096     4096\n"
    " bytes available     65536        0\n"
    "\n";
// The capability lines follow from 0x1301: the low byte is revision 1, 0x100 is duplex, 0x200
// realtime and 0x1000 trigger. Formats 0x18 is U8 (0x08) with S16_LE (0x10).
inline const std::string OSS_DSP_REPORT =
    "\n"
    "DSP details ................\n"
    "     capabilites = 0x000001301\n"
    "         formats = 0x000000018\n"
    "       blocksize = 4096\n"
    "\n"
    "DSP Capability revision level 1\n"
    "    Supports duplex operation (simultaneous read/write)\n"
    "    Supports RealTime capability.\n"
    "    Supports SETTRIGGER operation.\n"
    "\n"
    "DSP Formats supported are :-\n"
    "   U8    S16_LE \n"
    "\n" +
    OSS_FRAGMENT_DETAILS;
