// SPDX-License-Identifier: BSD-2-Clause
// Phases on the emulated device: what the device receives is the formula
// with each harmonic's offset, sample for sample, through phase edits and
// resynchronisations, at several rates and harmonic counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated.h"
#include "pitchmix.h"
#include "sound_capture.h"

namespace {

// Checks the captured sound of a driver program against bytes mixed here from the same settings.
// For each Played entry the test makes up a list of driver calls, runs them on the emulated device
// and reads back the capture. It then walks the six played fragments, and formula() mixes each
// from its phase set and the samples since the last restart. The size of levels gives the harmonic
// count to both sides, and wave picks the table. One differing byte fails the run.
struct Played {
  unsigned rate;
  int bits, wave, freq;
  std::vector<int> levels;
};

std::string join(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// The device's bytes for one fragment of `frames` samples, t samples after
// the last restart: harmonic j from phase_entries(phase) + j x freq x t.
std::string formula(const Played& run, const unsigned char* table, const std::vector<int>& phases, uint64_t t,
                    int frames) {
  const uint32_t N = run.rate;
  std::vector<uint32_t> off(run.levels.size());
  // Each offset is a table position from 0 to N - 1. Both factors are reduced below N before they
  // are multiplied, so the product stays within 64 bits however large t grows. At N = 8000, freq =
  // 440, j = 2 and t = 100, 880 x 100 = 88000 is 0 modulo 8000, which leaves the phase's own
  // entry.
  for (size_t j = 1; j <= off.size(); ++j)
    off[j - 1] = static_cast<uint32_t>(
        (phase_entries(phases[j - 1], N) + j * static_cast<uint64_t>(run.freq) % N * (t % N)) % N);
  std::vector<int16_t> mono(static_cast<size_t>(frames), 0);
  const bool mixed = run.bits == 16
                         ? mix_fragment(mono.data(), frames, reinterpret_cast<const int16_t*>(table), 0, N, run.freq,
                                        run.levels.data(), static_cast<int>(off.size()), off.data())
                         : mix_fragment(mono.data(), frames, table, 128, N, run.freq, run.levels.data(),
                                        static_cast<int>(off.size()), off.data());
  // A false return counts as silence: zeros, which become bytes of 128 in 8-bit sound.
  if (!mixed) mono.assign(mono.size(), 0);
  std::string out;
  for (int16_t sample : mono) {
    // Low byte first. The cast to unsigned keeps the sign out of the shift: -2 is 0xfffe and gives
    // fe, then ff.
    if (run.bits == 16) {
      out += static_cast<char>(static_cast<uint16_t>(sample) & 0xff);
      out += static_cast<char>(static_cast<uint16_t>(sample) >> 8);
    } else {
      // Eight-bit sound is unsigned around 128, and a sum beyond the range is held at its end: 130
      // + 128 = 258 becomes 255.
      out += static_cast<char>(std::clamp(sample + 128, 0, 255));
    }
  }
  return out;
}

TEST(PhasesOnDevice, CapturesAreTheFormulaWithOffsets) {
  const std::vector<int> schroeder = {0, 0, 346, 305, 249, 180, 97, 0, 249, 125, 346, 194, 28};
  const Played runs[] = {
      {8000, 16, 0, 440, {10000, 6000, 3000}},
      {22050, 16, 4, 110, std::vector<int>(13, 10000)},
      {44100, 8, 3, 1000, {10000, 0, 1111, 0, 400, 0, 204, 0, 123}},
      {48000, 16, 0, 261, std::vector<int>(20, 5000)},
  };
  const std::vector<std::vector<int>> sets = {
      {0, 90, 180, 270, 359, 1, 45, 135, 225, 315, 10, 20, 30, 40, 50, 60, 70, 80, 100, 110},
      schroeder,
      {180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180},
  };
  for (const Played& run : runs) {
    SCOPED_TRACE(std::to_string(run.rate) + "/s " + std::to_string(run.levels.size()) + " harmonics");
    const size_t count = run.levels.size();
    auto phases_of = [&](size_t s) {
      std::vector<int> p(count, 0);
      // A set shorter than the harmonic count is filled up with phase 0: with 20 harmonics,
      // schroeder's 13 entries leave the last seven at 0. A longer set is cut.
      for (size_t j = 0; j < count; ++j) p[j] = j < sets[s].size() ? sets[s][j] : 0;
      return p;
    };
    // Set 0 from the start (the harmonics move to it before the first
    // fragment), two fragments, set 1, a fragment, a restart, two more, set 2.
    const std::vector<std::string> calls = {"frags:1",
                                            "phases:" + join(phases_of(0)),
                                            "play",
                                            "play",
                                            "phases:" + join(phases_of(1)),
                                            "play",
                                            "resync",
                                            "play",
                                            "play",
                                            "phases:" + join(phases_of(2)),
                                            "play"};
    TempDir dir;
    std::vector<std::string> command = {bin_path("mixer_driver"),
                                        std::to_string(run.rate),
                                        std::to_string(run.bits),
                                        std::to_string(run.freq),
                                        std::to_string(run.wave),
                                        join(run.levels),
                                        "4",
                                        "20"};
    command.insert(command.end(), calls.begin(), calls.end());
    RunOptions options;
    options.cwd = dir.path();
    const EmulatedRun result = run_emulated(dir.file("requests.log"),
                                            {"--wav", dir.file("capture.wav"), "--clock", "instant"}, command, options);
    ASSERT_EQ(result.result.status, 0) << result.result.err;
    const Wav wav = read_wav(dir.file("capture.wav"));
    ASSERT_EQ(wav.rate, static_cast<int>(run.rate));

    const char** names = nullptr;
    unsigned char** tables = nullptr;
    ASSERT_EQ(genAllWaveforms(&names, &tables, 1, run.rate, run.bits), 0);
    // The calls hold six "play" entries, so a sixth of the data is one fragment. Changing the
    // number of plays means changing this divisor and the list of played fragments too.
    const size_t bytes = wav.data.size() / 6;
    const int frames = static_cast<int>(run.bits == 16 ? bytes / 2 : bytes);
    ASSERT_GT(frames, 0);
    // Fragment by fragment: the phase set and the samples since the restart.
    const struct {
      size_t set;
      // Counted in fragments here and multiplied by frames below. A phase edit lets it run on (set
      // 1 begins at 2); only the resync takes it back to 0.
      uint64_t t;
    } played[] = {{0, 0}, {0, 1}, {1, 2}, {1, 0}, {1, 1}, {2, 2}};
    std::string expected;
    for (const auto& p : played)
      expected += formula(run, tables[run.wave], phases_of(p.set), p.t * static_cast<uint64_t>(frames), frames);
    EXPECT_EQ(wav.data.size(), expected.size());
    // Compared as a truth value, so that a failure does not print the whole sound.
    EXPECT_TRUE(wav.data == expected) << "the capture differs from the formula with offsets";
    // The list of tables ends with a null pointer; each table is freed before the list that holds
    // it.
    for (int i = 0; tables[i]; ++i) free(tables[i]);
    free(tables);
  }
}

}  // namespace
