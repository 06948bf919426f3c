// SPDX-License-Identifier: BSD-2-Clause
#include "mixer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "output.h"

namespace {

// A table of N samples with chosen values at chosen indexes, zero elsewhere.
std::vector<int16_t> table_with(uint32_t N, std::initializer_list<std::pair<uint32_t, int16_t>> values) {
  std::vector<int16_t> table(N, 0);
  for (auto [index, value] : values) table[index] = value;
  return table;
}

TEST(Mixer, WorkedExampleFragmentByFragment) {
  const auto table = table_with(8000, {{1000, 23170}, {2000, 32767}, {3000, 23170}, {6000, -32767}});
  const int levels[] = {10000, 6000, 0};
  uint32_t off[3] = {0, 0, 0};
  int16_t frag[4] = {111, 222, 333, 444};

  mix_fragment(frag, 4, table.data(), 0, 8000, 1000, levels, 3, off);
  EXPECT_EQ(std::vector<int16_t>(frag, frag + 4), (std::vector<int16_t>{0, 26768, 20479, 2193}));
  EXPECT_EQ(std::vector<uint32_t>(off, off + 3), (std::vector<uint32_t>{4000, 0, 4000}));

  // The next fragment carries on from those offsets: harmonic 1 reads 4000,
  // 5000, 6000, 7000 and harmonic 2 reads 0, 2000, 4000, 6000 again.
  mix_fragment(frag, 4, table.data(), 0, 8000, 1000, levels, 3, off);
  const int16_t second[] = {
      static_cast<int16_t>((10000LL * 0 + 6000LL * 0) / 16000),
      static_cast<int16_t>((10000LL * 0 + 6000LL * 32767) / 16000),
      static_cast<int16_t>((10000LL * -32767 + 6000LL * 0) / 16000),
      static_cast<int16_t>((10000LL * 0 + 6000LL * -32767) / 16000),
  };
  EXPECT_EQ(std::vector<int16_t>(frag, frag + 4), std::vector<int16_t>(second, second + 4));
  EXPECT_EQ(std::vector<uint32_t>(off, off + 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(Mixer, SingleHarmonicPlaysItsTableExactlyWhateverItsAmplitude) {
  std::vector<int16_t> table(100);
  for (int i = 0; i < 100; ++i) table[i] = static_cast<int16_t>(i * 655 - 32000);
  for (int amplitude : {1, 10000, 99999}) {
    const int levels[] = {amplitude};
    uint32_t off[1] = {7};
    int16_t frag[10];
    mix_fragment(frag, 10, table.data(), 0, 100, 3, levels, 1, off);
    for (int l = 0; l < 10; ++l) EXPECT_EQ(frag[l], table[(7 + 3 * l) % 100]) << "amplitude " << amplitude;
    EXPECT_EQ(off[0], 37u);
  }
}

TEST(Mixer, WeightHalvingKeepsTheRatioOfFiveEqualHarmonics) {
  // With every sample the same, each harmonic's contribution shows in the
  // result: (W, D) go (10000,1) (20000,1) (30000,1) (20000,2) (25000,2).
  std::vector<int16_t> table(1000, 1000);
  const int levels[] = {10000, 10000, 10000, 10000, 10000};
  uint32_t off[5] = {};
  int16_t frag[1];
  mix_fragment(frag, 1, table.data(), 0, 1000, 1, levels, 5, off);
  // 4th: W=30000, q=10000, F=40000: (30000*1000 + 10000000)/40000 = 1000;
  // 5th: W=20000, D=2, q=5000, F=25000: (20000*1000 + 5000000)/25000 = 1000.
  EXPECT_EQ(frag[0], 1000);

  // A harmonic below D still adds to the numerator: after five harmonics D is
  // 2, so a sixth of amplitude 1 adds q = 0 but (1 * 30000) / 2 = 15000.
  std::vector<int16_t> ramp(1000, 0);
  ramp[6] = 30000;
  const int six[] = {10000, 10000, 10000, 10000, 10000, 1};
  uint32_t off6[6] = {};
  mix_fragment(frag, 1, ramp.data(), 0, 1000, 1, six, 6, off6);
  EXPECT_EQ(frag[0], 0);  // harmonic 6 reads ramp[0] = 0 at l = 0
  uint32_t off6b[6] = {0, 0, 0, 0, 0, 6};
  mix_fragment(frag, 1, ramp.data(), 0, 1000, 1, six, 6, off6b);
  EXPECT_EQ(frag[0], (0 + 30000 / 2) / 25000);
}

TEST(Mixer, SkipsHarmonicsAtHalfTheRateButMovesTheirPhase) {
  struct Case {
    uint32_t N;
    int freq;
    bool mixed;
  } cases[] = {{22050, 11024, true}, {22050, 11025, false}, {11025, 5511, true}, {11025, 5512, false}};
  for (const auto& c : cases) {
    std::vector<int16_t> table(c.N, 500);
    const int levels[] = {10000};
    uint32_t off[1] = {3};
    int16_t frag[4] = {-1, -1, -1, -1};
    mix_fragment(frag, 4, table.data(), 0, c.N, c.freq, levels, 1, off);
    EXPECT_EQ(frag[0], c.mixed ? 500 : -1) << c.N << " " << c.freq;
    EXPECT_EQ(off[0], (3 + 4ull * c.freq) % c.N) << c.N << " " << c.freq;
  }
}

TEST(Mixer, NothingMixedLeavesTheFragmentAlone) {
  std::vector<int16_t> table(8000, 1234);
  const int levels[] = {0, 0};
  uint32_t off[2] = {0, 0};
  int16_t frag[3] = {5, 6, 7};
  mix_fragment(frag, 3, table.data(), 0, 8000, 440, levels, 2, off);
  EXPECT_EQ(std::vector<int16_t>(frag, frag + 3), (std::vector<int16_t>{5, 6, 7}));
  EXPECT_EQ(off[0], 1320u);
  EXPECT_EQ(off[1], 2640u);
}

TEST(Mixer, SaturatesInsteadOfWrappingPastFullScale) {
  // After 3.2002 the weight is halved (W 16001, D 2); 0.0001 then adds
  // q = 0 to the weight but 32767 / 2 to the numerator: 32768 exactly.
  std::vector<int16_t> table(100, 32767);
  const int levels[] = {32002, 1};
  uint32_t off[2] = {};
  int16_t frag[1];
  mix_fragment(frag, 1, table.data(), 0, 100, 1, levels, 2, off);
  EXPECT_EQ(frag[0], 32767);
  std::vector<int16_t> negative(100, -32768);
  mix_fragment(frag, 1, negative.data(), 0, 100, 1, levels, 2, off);
  EXPECT_EQ(frag[0], -32768);
}

// An output that plays what it is given into `played`, answering each
// write as `script` says: a count of at most that many bytes, 0 for "took
// nothing", or -EINTR / -EAGAIN / -EIO for a failure with that error. The
// script repeats; room is always there.
struct ScriptedOutput {
  static inline std::string played;
  static inline std::vector<int> script;
  static inline size_t next = 0;
  static int state(void*, bool, OutputState* now) {
    *now = OutputState{};
    now->free_fragments = 1;
    return 0;
  }
  static long write(void*, const void* data, size_t bytes) {
    const int answer = script.empty() ? static_cast<int>(bytes) : script[next++ % script.size()];
    if (answer < 0) {
      errno = -answer;
      return -1;
    }
    const size_t taken = std::min(bytes, static_cast<size_t>(answer));
    played.append(static_cast<const char*>(data), taken);
    return static_cast<long>(taken);
  }
  static std::string play(std::vector<int> answers, int calls, int* failures) {
    played.clear();
    script = std::move(answers);
    next = 0;
    static std::vector<int16_t> table = [] {
      std::vector<int16_t> t(8000);
      for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<int16_t>(30000 * std::sin(2 * M_PI * i / 8000.0));
      return t;
    }();
    const int levels[] = {10000, 3000, 2000};
    const MixInput in{table.data(), levels, 3, 440, 8000, 16, 0, 2 * 100, 100, 3};
    const OutputOps out{.name = "scripted", .state = state, .write = write};
    MixState state;
    *failures = 0;
    for (int i = 0; i < calls; ++i)
      if (mix_and_play(state, in, out, nullptr) < 0) ++*failures;
    return played;
  }
};

// Short counts, odd and even, writes that take nothing and interrupted
// writes: what is played is the same stream, sample for sample, as when the
// output takes every fragment whole; only later.
TEST(Mixer, ShortAndInterruptedWritesLoseNothingAndKeepTheSamplesInStep) {
  int failures = 0;
  const std::string whole = ScriptedOutput::play({}, 40, &failures);
  ASSERT_EQ(failures, 0);
  ASSERT_EQ(whole.size(), 40u * 3 * 200);
  const std::vector<std::vector<int>> scripts = {
      {199},                     // odd: every sample after it would be a byte off
      {37, 1000, 1000},          // odd, then the rest
      {100, 1000},               // even, half a fragment
      {1, 1, 1, 1000},           // byte by byte
      {55, 0, 1000},             // short, then nothing taken: the rest comes next call
      {77, -EAGAIN, 1000},       // the same as EAGAIN
      {-EINTR, 1000},            // interrupted before any byte: written again at once
      {91, -EINTR, 13, 1000},    // interrupted after a short count
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(::testing::PrintToString(script));
    const std::string played = ScriptedOutput::play(script, 400, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_GE(played.size(), whole.size());
    EXPECT_EQ(played.substr(0, whole.size()), whole) << "the stream differs from the mix";
  }
}

TEST(Mixer, AFailedWriteIsReportedWithItsError) {
  int failures = 0;
  ScriptedOutput::play({33, -EIO}, 1, &failures);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
