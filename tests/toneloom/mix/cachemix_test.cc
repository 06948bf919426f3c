// SPDX-License-Identifier: BSD-2-Clause
#include "cachemix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fastmix.h"
#include "mixer.h"
#include "mixer_paths.h"
#include "output.h"

namespace {

// Tables of one rate, 16 and 8 bits: random samples, so that every harmonic
// read shows in the mix.
struct Tables {
  Tables(uint32_t N, std::mt19937& random) {
    for (auto& table : wide) {
      table.resize(N);
      for (auto& s : table) s = static_cast<int16_t>(random());
    }
    for (auto& table : narrow) {
      table.resize(N);
      for (auto& s : table) s = static_cast<uint8_t>(random());
    }
  }
  std::vector<int16_t> wide[3];
  std::vector<uint8_t> narrow[3];
};

// One mixer's state between fragments, as playsamples keeps it.
struct State {
  std::vector<uint32_t> off;
  std::vector<int16_t> frag;
};

// The straightforward mixer and the cached one side by side, fragment after
// fragment, with the edits a user makes in between.
class SideBySide {
 public:
  explicit SideBySide(unsigned seed) : random_(seed) { card_settings(); }

  void card_settings() {
    static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000};
    N = pick(0, 3) == 0 ? static_cast<uint32_t>(pick(2, 3000)) : rates[pick(0, 6)];
    n = pick(0, 3) == 0 ? pick(1, 40) : pick(200, 4096);
    bits = pick(0, 2) == 0 ? 8 : 16;
    tables = Tables(N, random_);
    // A rebuilt table may land at the old address.
    cache.forget();
    harmonics = pick(2, 100);
    levels.assign(static_cast<size_t>(harmonics), 0);
    for (int& a : levels) a = amplitude();
    frequency();
    resynchronise();
    expected.frag.assign(static_cast<size_t>(n), 0);
    actual.frag = expected.frag;
  }
  void resynchronise() {
    expected.off.assign(static_cast<size_t>(harmonics), 0);
    actual.off = expected.off;
  }
  // Fundamentals that repeat within a fragment or two, and any at all.
  void frequency() {
    const int kind = pick(0, 3);
    freq = kind == 0 ? pick(0, static_cast<int>(N)) : kind == 1 ? pick(1, 3000) : static_cast<int>(N) / pick(2, 40);
  }
  void edit() {
    switch (pick(0, 9)) {
      case 0: case 1: case 2: levels[static_cast<size_t>(pick(0, harmonics - 1))] = amplitude(); break;
      case 3: frequency(); break;
      case 4: freq += pick(-2, 2); break;  // one digit up or down: often the same harmonics mixed
      case 5: wave = pick(0, 2); break;
      case 6: resynchronise(); break;
      case 7: if (pick(0, 3) == 0) card_settings(); break;
      default: break;
    }
  }
  // Mixes one fragment with both; false (with a message) when they differ.
  ::testing::AssertionResult fragment() {
    bool expected_mixed, actual_mixed;
    if (bits == 16) {
      const int16_t* table = tables.wide[wave].data();
      expected_mixed = mix_fragment(expected.frag.data(), n, table, 0, N, freq, levels.data(), harmonics,
                                    expected.off.data());
      actual_mixed = cache.mix(actual.frag.data(), n, table, 0, N, freq, levels.data(), harmonics, actual.off.data());
    } else {
      const uint8_t* table = tables.narrow[wave].data();
      expected_mixed = mix_fragment(expected.frag.data(), n, table, 128, N, freq, levels.data(), harmonics,
                                    expected.off.data());
      actual_mixed =
          cache.mix(actual.frag.data(), n, table, 128, N, freq, levels.data(), harmonics, actual.off.data());
    }
    const std::string where = "N=" + std::to_string(N) + " n=" + std::to_string(n) + " freq=" +
                              std::to_string(freq) + " bits=" + std::to_string(bits);
    if (expected_mixed != actual_mixed) return ::testing::AssertionFailure() << "result differs, " << where;
    if (expected.off != actual.off) return ::testing::AssertionFailure() << "offsets differ, " << where;
    for (size_t l = 0; l < expected.frag.size(); ++l)
      if (expected.frag[l] != actual.frag[l])
        return ::testing::AssertionFailure() << "sample " << l << " is " << actual.frag[l] << " not "
                                             << expected.frag[l] << ", " << where;
    return ::testing::AssertionSuccess();
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  MixCache cache;
  uint32_t N = 0;
  int n = 0, bits = 16, harmonics = 0, freq = 0, wave = 0;
  std::vector<int> levels;
  State expected, actual;
  Tables tables{2, random_};

 private:
  // Often 0 or full scale or tiny, so that harmonics are skipped, weights
  // halved and amplitudes below the divisor come up.
  int amplitude() {
    switch (pick(0, 5)) {
      case 0: case 1: return 0;
      case 2: return pick(1, 20);
      case 3: return 99999;
      default: return pick(0, 99999);
    }
  }
  std::mt19937 random_;
};

TEST(CachedMixer, SameSamplesAndOffsetsAsTheFormulaAcrossEdits) {
  on_every_path([] {
    MixCacheStats total;
    for (unsigned seed = 1; seed <= 12; ++seed) {
      SideBySide mix(seed);
      for (int fragment = 0; fragment < 60; ++fragment) {
        ASSERT_TRUE(mix.fragment()) << "seed " << seed << " fragment " << fragment;
        if (mix.pick(0, 2) == 0) mix.edit();
      }
      total.looked_up += mix.cache.stats().looked_up;
      total.mixed += mix.cache.stats().mixed;
      total.dropped += mix.cache.stats().dropped;
    }
    // The comparison went through the cache, not only around it.
    EXPECT_GT(total.looked_up, total.mixed);
    EXPECT_GT(total.dropped, 0u);
  });
}

TEST(CachedMixer, MixesDirectlyWhereSamplesAreNotAFunctionOfTheFundamental) {
  // Each case starts from offsets or a length where the cache would give
  // other samples or offsets than the formula; the results must not differ.
  struct Case {
    const char* name;
    std::vector<uint32_t> off;
    int n;
    uint32_t N;
  } cases[] = {
      {"offsets that did not start together", {5, 11, 15}, 64, 1000},
      {"fundamental's offset past the table", {1000, 2000, 3000}, 64, 1000},
      {"no samples", {0, 0, 0}, 0, 1000},
      // The formula moves skipped harmonics by (e mod N) x n, which wraps
      // for a negative n.
      {"negative length", {0, 0, 0}, -3, 1000},
      {"a table of one sample", {0, 0, 0}, 64, 1},
      {"no table", {0, 0, 0}, 64, 0},
  };
  std::vector<int16_t> table(1000);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>(i * 37 - 18000);
  // Harmonic 3 sits above half the rate, so it is skipped.
  const int levels[] = {10000, 6000, 3000};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixCache cache;
    for (int fragment = 0; fragment < 2; ++fragment) {
      const int length = std::max(c.n, 0);
      std::vector<int16_t> expected(static_cast<size_t>(length), 7), actual = expected;
      std::vector<uint32_t> expected_off = c.off, actual_off = c.off;
      // The formula reads past the table from an offset not below N; the
      // fast mixer takes it modulo N first and stands in for it there.
      const bool inside = c.off[0] < c.N || c.n <= 0;
      const bool expected_mixed =
          inside ? mix_fragment(expected.data(), c.n, table.data(), 0, c.N, 170, levels, 3, expected_off.data())
                 : fast_mix_fragment(expected.data(), c.n, table.data(), 0, c.N, 170, levels, 3, expected_off.data());
      const bool actual_mixed = cache.mix(actual.data(), c.n, table.data(), 0, c.N, 170, levels, 3, actual_off.data());
      EXPECT_EQ(actual_mixed, expected_mixed);
      EXPECT_EQ(actual, expected);
      EXPECT_EQ(actual_off, expected_off);
    }
    EXPECT_EQ(cache.stats().looked_up + cache.stats().mixed, 0u);
  }
}

TEST(CachedMixer, KeepsItsSamplesWhileTheSameHarmonicsAreMixed) {
  // 48000/s at 440 Hz: the fundamental comes back to its start after 1200
  // samples, so the second fragment is all looked up.
  std::vector<int16_t> table(48000);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  std::vector<int> levels(50, 10000);
  std::vector<uint32_t> off(50, 0);
  std::vector<int16_t> frag(2048);
  MixCache cache;
  struct Step {
    const char* edit;
    int freq;
    int level;  // of harmonic 2
    bool kept;  // the fragment is looked up, not mixed again
  } steps[] = {
      {"first fragment", 440, 10000, false},
      {"nothing changed", 440, 10000, true},
      // 400 Hz reads every 40th sample as 440 Hz did, and 50 x 400 is still
      // below half the rate.
      {"a frequency with the same harmonics mixed", 400, 10000, true},
      {"an amplitude", 400, 10001, false},
      {"the amplitude back", 400, 10000, false},
      // 50 x 480 is exactly half the rate: harmonic 50 is no longer mixed.
      {"a frequency that mixes fewer harmonics", 480, 10000, false},
  };
  uint64_t looked_up = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.edit);
    levels[1] = step.level;
    std::vector<uint32_t> expected_off = off;
    std::vector<int16_t> expected = frag;
    mix_fragment(expected.data(), 2048, table.data(), 0, 48000, step.freq, levels.data(), 50, expected_off.data());
    cache.mix(frag.data(), 2048, table.data(), 0, 48000, step.freq, levels.data(), 50, off.data());
    ASSERT_EQ(frag, expected);
    ASSERT_EQ(off, expected_off);
    // Some samples of a changed fundamental can be known already.
    if (step.kept) EXPECT_EQ(cache.stats().looked_up - looked_up, 2048u);
    else EXPECT_LT(cache.stats().looked_up - looked_up, 2048u);
    looked_up = cache.stats().looked_up;
  }
}

TEST(CachedMixer, RebuiltTablesAreMixedAfreshAfterForget) {
  // The tables of new card settings can take the old ones' memory.
  std::vector<int16_t> table(8000, 1000);
  const int levels[] = {10000, 10000};
  MixCache cache;
  for (int16_t value : {1000, -2000}) {
    std::fill(table.begin(), table.end(), value);
    cache.forget();
    std::vector<uint32_t> off = {0, 0};
    std::vector<int16_t> frag(100);
    cache.mix(frag.data(), 100, table.data(), 0, 8000, 80, levels, 2, off.data());
    EXPECT_EQ(frag, std::vector<int16_t>(100, value));
  }
}

TEST(CachedMixer, MemoryIsTheTableLengthInSamplesPlusABitmap) {
  struct Case {
    uint32_t N;
    bool cached;
  } cases[] = {{22050, true}, {192000, true}, {999999, true}, {(1u << 20) + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.N);
    std::vector<int16_t> table(c.N, 3);
    std::vector<int> levels(100, 10000);
    std::vector<uint32_t> off(100, 0);
    std::vector<int16_t> frag(4096);
    MixCache cache;
    cache.mix(frag.data(), 4096, table.data(), 0, c.N, 1, levels.data(), 100, off.data());
    // Per harmonic: its weight twice, its offset and its phase's entry.
    const size_t most = c.cached ? c.N * sizeof(int16_t) + (c.N + 63) / 64 * 8 + 100 * 4 * sizeof(int) : 0;
    EXPECT_EQ(cache.bytes(), most);
    EXPECT_EQ(cache.stats().direct, c.cached ? 0u : 4096u);
  }
}

// An output with room for one fragment at every query, keeping what is
// written.
std::string written;
const OutputOps kKeeping = {
    .name = "keeping",
    .open = [](void*, const OutputAsk&, OutputGrant*, OpenStep*) { return 0; },
    .state =
        [](void*, bool, OutputState* now) {
          *now = OutputState{};
          now->free_fragments = 1;
          return 0;
        },
    .write =
        [](void*, const void* data, size_t bytes) {
          written.append(static_cast<const char*>(data), bytes);
          return static_cast<long>(bytes);
        },
    .close = [](void*) {},
};

// The straightforward mixer behind the device's format: 16-bit samples in the
// machine's order, or unsigned bytes around 128, once per channel.
class Reference {
 public:
  void restart() { off_.assign(off_.size(), 0); }
  std::string fragment(const MixInput& in) {
    off_.resize(static_cast<size_t>(in.harmonics));
    std::vector<int16_t> mono(static_cast<size_t>(in.fragment_frames));
    const bool mixed = in.format == 16
                           ? mix_fragment(mono.data(), in.fragment_frames, static_cast<const int16_t*>(in.table), 0,
                                          in.rate, in.freq, in.levels, in.harmonics, off_.data())
                           : mix_fragment(mono.data(), in.fragment_frames, static_cast<const uint8_t*>(in.table), 128,
                                          in.rate, in.freq, in.levels, in.harmonics, off_.data());
    if (!mixed) mono.assign(mono.size(), 0);
    std::string bytes;
    for (int16_t sample : mono) {
      for (int c = 0; c <= in.stereo; ++c) {
        if (in.format == 16)
          bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
        else
          bytes += static_cast<char>(std::clamp(sample + 128, 0, 255));
      }
    }
    return bytes;
  }

 private:
  std::vector<uint32_t> off_;
};

TEST(CachedMixer, PlaysTheFormulaInEveryFormatAcrossEditsAndNewCardSettings) {
  std::mt19937 random(5);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Base tables rebuilt in place, as the allocator may hand back the old
  // tables' memory.
  constexpr int kRateMost = 48000;
  std::vector<int16_t> wide(kRateMost);
  std::vector<uint8_t> narrow(kRateMost);
  std::vector<int> levels(20);
  MixState state;
  Reference reference;
  MixInput in{};
  in.levels = levels.data();
  in.harmonics = static_cast<int>(levels.size());
  in.fragments = 2;
  const auto card_settings = [&] {
    static const unsigned rates[] = {8000, 11025, 22050, 44100, 48000};
    in.rate = rates[pick(0, 4)];
    in.format = pick(0, 1) ? 16 : 8;
    in.stereo = pick(0, 1);
    in.fragment_frames = 32 << pick(0, 6);
    in.fragment_bytes = in.fragment_frames * (in.format / 8) * (in.stereo + 1);
    for (auto& s : wide) s = static_cast<int16_t>(random());
    for (auto& s : narrow) s = static_cast<uint8_t>(random());
    in.table = in.format == 16 ? static_cast<const void*>(wide.data()) : narrow.data();
    tables_rebuilt(state);
    restart_phases(state);
    reference.restart();
  };
  card_settings();
  in.freq = 440;
  for (int& a : levels) a = pick(0, 3) ? pick(1, 99999) : 0;

  for (int call = 0; call < 400; ++call) {
    written.clear();
    ASSERT_EQ(mix_and_play(state, in, kKeeping, nullptr), 0);
    std::string expected;
    for (int f = 0; f < in.fragments; ++f) expected += reference.fragment(in);
    ASSERT_EQ(written, expected) << "call " << call << ": rate " << in.rate << ", " << in.format << " bits, "
                                 << (in.stereo ? "stereo" : "mono") << ", " << in.fragment_frames << " frames, "
                                 << in.freq << " Hz";
    switch (pick(0, 7)) {
      case 0: levels[static_cast<size_t>(pick(0, 19))] = pick(0, 1) ? pick(0, 99999) : 0; break;
      case 1: in.freq = pick(0, 1) ? pick(1, 2000) : 10 * pick(1, 200); break;
      case 2: restart_phases(state); reference.restart(); break;
      case 3: card_settings(); break;
      default: break;  // nothing changes: the cache is looked up
    }
  }
  EXPECT_GT(state.cache.stats().looked_up, state.cache.stats().mixed);
}

}  // namespace
