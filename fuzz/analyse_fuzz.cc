// SPDX-License-Identifier: BSD-2-Clause
// toneloom --analyse on any file contents: libsndfile reads them from
// memory, at most about a second and a half of frames, and the analysis
// either refuses them with a message or gives weights of a preset: the
// largest 1.0000, none above it, a fundamental it looked for.
#include <cstddef>
#include <cstdint>

#include "analyse.h"
#include "check.h"
#include "pitch.h"

// libvorbis leaks its stream header on some damaged Ogg files inside
// libsndfile's open: not this program's memory, and not one it can free.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SoundPart part;
  part.max_frames = size_t{1} << 16;
  Recording sound;
  Refusal why;
  if (!read_sound(data, size, "fuzz", part, sound, why)) {
    FUZZ_CHECK(!why.message.empty() && why.err != 0);
    return 0;
  }
  FUZZ_CHECK(sound.samples.size() <= part.max_frames && sound.rate > 0);
  AnalyseAsk ask;
  Analysis analysis;
  if (!analyse_sound(sound, "fuzz", ask, analysis, why)) {
    FUZZ_CHECK(!why.message.empty() && why.err != 0);
    return 0;
  }
  FUZZ_CHECK(analysis.hz >= kPitchMinHz * 0.97 && analysis.hz < sound.rate / 2.0 && analysis.freq >= 1);
  FUZZ_CHECK(analysis.levels.size() == static_cast<size_t>(ask.harmonics));
  int largest = 0;
  for (int level : analysis.levels) {
    FUZZ_CHECK(level >= 0 && level <= 10000);
    largest = level > largest ? level : largest;
  }
  FUZZ_CHECK(largest == 10000);
  FUZZ_CHECK(!analysis_table(analysis, "fuzz").empty());
  return 0;
}
