// SPDX-License-Identifier: BSD-2-Clause
// What cardprobe asks the devices, in which order, and that it asks only
// questions: no request that sets anything, no read or write of samples.
#include <gtest/gtest.h>

#include "probe.h"

namespace {

using Requests = std::vector<std::string>;

// Joins the parts in the order given, which matters because the result is compared element by
// element. The parts are copied, so the shared lists below stay as they are, and a row can mix
// them with lists written in place.
Requests concat(std::initializer_list<Requests> parts) {
  Requests all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The identity must stay second: the row where it fails writes the first two entries itself and
// takes the rest from begin() + 2.
const Requests MIXER_QUESTIONS = {
    "open /dev/mixer O_RDONLY",
    "/dev/mixer SOUND_MIXER_INFO",
    "/dev/mixer SOUND_MIXER_READ_DEVMASK",
    "/dev/mixer SOUND_MIXER_READ_RECMASK",
    "/dev/mixer SOUND_MIXER_READ_RECSRC",
    "/dev/mixer SOUND_MIXER_READ_STEREODEVS",
    "/dev/mixer SOUND_MIXER_READ_CAPS",
};
// One read for each channel the default device has, lowest number first.
const Requests OSS_LEVEL_READS = {
    "/dev/mixer MIXER_READ(0)", "/dev/mixer MIXER_READ(4)", "/dev/mixer MIXER_READ(6)",
    "/dev/mixer MIXER_READ(7)", "/dev/mixer MIXER_READ(8)", "/dev/mixer MIXER_READ(11)",
};
// Asked whatever became of the mixer, so this list follows even its failed open.
const Requests DSP_QUESTIONS = {
    "open /dev/dsp O_RDWR",
    "/dev/dsp SNDCTL_DSP_GETCAPS",
    "/dev/dsp SNDCTL_DSP_GETFMTS",
    "/dev/dsp SNDCTL_DSP_GETBLKSIZE",
    "/dev/dsp SNDCTL_DSP_GETOSPACE",
    "/dev/dsp SNDCTL_DSP_GETISPACE",
};
// Neither descriptor is closed before the exit.
const Requests BOTH_LEFT_OPEN = {"exit /dev/mixer", "exit /dev/dsp"};

// Holds the requests alone; the text and status of such runs are checked in the report tests.
struct RequestCase {
  const char* name;
  std::vector<std::string> emulator_options;
  // The complete list: an extra request fails the row just as a missing one does. A request that
  // failed is listed too, with its errno name after it.
  Requests expected;
};

// Where a failure cuts the list is the point of most rows. RECSRC failing drops STEREODEVS, CAPS
// and the level reads, whereas a failed identity or level read drops nothing. A device that was
// never opened has no exit entry, so without a mixer only /dev/dsp is left at the end.
TEST(CardprobeRequests, AsksOnlyQuestionsInOrder) {
  const RequestCase cases[] = {
      {"both reports", {}, concat({MIXER_QUESTIONS, OSS_LEVEL_READS, DSP_QUESTIONS, BOTH_LEFT_OPEN})},
      {"a failed level read goes on with the next channel",
       {"--fail", "MIXER_READ(6)=EIO"},
       concat({MIXER_QUESTIONS,
               {"/dev/mixer MIXER_READ(0)", "/dev/mixer MIXER_READ(4)", "/dev/mixer MIXER_READ(6) failed EIO",
                "/dev/mixer MIXER_READ(7)", "/dev/mixer MIXER_READ(8)", "/dev/mixer MIXER_READ(11)"},
               DSP_QUESTIONS, BOTH_LEFT_OPEN})},
      {"a mixer without channels is asked nothing more",
       {"--devmask", "0"},
       concat({{"open /dev/mixer O_RDONLY", "/dev/mixer SOUND_MIXER_INFO", "/dev/mixer SOUND_MIXER_READ_DEVMASK"},
               DSP_QUESTIONS, BOTH_LEFT_OPEN})},
      {"a failed mixer question ends the mixer's questions",
       {"--fail", "SOUND_MIXER_READ_RECSRC=EBUSY"},
       concat({{"open /dev/mixer O_RDONLY", "/dev/mixer SOUND_MIXER_INFO", "/dev/mixer SOUND_MIXER_READ_DEVMASK",
                "/dev/mixer SOUND_MIXER_READ_RECMASK", "/dev/mixer SOUND_MIXER_READ_RECSRC failed EBUSY"},
               DSP_QUESTIONS, BOTH_LEFT_OPEN})},
      {"a failed mixer identity does not",
       {"--fail", "SOUND_MIXER_INFO=EINVAL"},
       concat({{"open /dev/mixer O_RDONLY", "/dev/mixer SOUND_MIXER_INFO failed EINVAL"},
               Requests(MIXER_QUESTIONS.begin() + 2, MIXER_QUESTIONS.end()), OSS_LEVEL_READS, DSP_QUESTIONS,
               BOTH_LEFT_OPEN})},
      {"a failed DSP question ends the DSP's questions",
       {"--fail", "SNDCTL_DSP_GETFMTS=EIO"},
       concat({MIXER_QUESTIONS, OSS_LEVEL_READS,
               {"open /dev/dsp O_RDWR", "/dev/dsp SNDCTL_DSP_GETCAPS", "/dev/dsp SNDCTL_DSP_GETFMTS failed EIO"},
               BOTH_LEFT_OPEN})},
      {"no mixer device",
       {"--no-mixer"},
       concat({{"open /dev/mixer O_RDONLY failed ENOENT"}, DSP_QUESTIONS, {"exit /dev/dsp"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeRun run = run_probe(c.emulator_options);
    // The log itself is added on a mismatch, to show what the compared list was drawn from.
    EXPECT_EQ(requests(run.log), c.expected) << run.log;
  }
}

}  // namespace
