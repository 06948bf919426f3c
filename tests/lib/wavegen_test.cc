// SPDX-License-Identifier: BSD-2-Clause
#include "wavegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "sample_helpers.h"

namespace {

// Checks lookup of waveforms by name, filling a buffer with repeated periods, building a table for
// each registered waveform, and making one second of a tone. The names and their order come from
// the registry, and tests index the table array by that order. Text printed at verbosity 2 shows
// which generator was chosen, and fill bytes show what was left unwritten. AllocationFailure
// replaces the process-wide wavalloc pointer for its scope to force failures, while Tables frees
// what a build allocated, including a partly built array.
constexpr size_t kNames = 8;

TEST(GetWavNames, ListsEveryWaveformInRegistryOrder) {
  const char* const* names = getWavNames();
  std::vector<std::string> listed;
  for (size_t i = 0; names[i] != nullptr; ++i) listed.emplace_back(names[i]);
  EXPECT_EQ(listed, (std::vector<std::string>{"sine", "cosine", "square", "triangle", "sawtooth", "pulse", "noise",
                                              "off"}));
  // The list is the registry's own array, not a copy, so callers must not free it.
  EXPECT_EQ(names, WavNAMES);
}

// Which registry entry `generate` picked, read from its verbose line; "" when
// it refused.
std::string matched_name(const char* name) {
  Verbosity verbose(2);
  std::vector<unsigned char> buffer(64, kUntouched);
  // Starts at -1 so that the 0 checked on refusal must have come from `generate`.
  int result = -1;
  const std::string text = capture_stdout([&] { result = generate(name, buffer.data(), 64, 1, 100, 8, -1, 16); });
  const std::string marker = " matches generator function : ";
  const size_t at = text.find(marker);
  // Without the marker the name was refused, and then the result, the output and the buffer must
  // all show that nothing was done.
  if (at == std::string::npos) {
    EXPECT_EQ(result, 0) << name;
    EXPECT_EQ(text, "") << name;
    EXPECT_TRUE(all_untouched(buffer)) << name;
    return "";
  }
  EXPECT_GT(result, 0) << name;
  EXPECT_EQ(text.substr(0, at), name);
  // Takes the text between the marker and the first line feed, since the generator prints further
  // lines after it.
  return text.substr(at + marker.size(), text.find('\n') - at - marker.size());
}

TEST(Generate, MatchesACaseInsensitivePrefixOfTwoOrMoreCharacters) {
  // "s" and "o" are refused for their length although they begin registered names. "sines" and
  // "offf" run past the name they start with, so the whole input has to be a prefix, not just its
  // first letters.
  const std::pair<const char*, const char*> cases[] = {
      {"si", "sine"},   {"SI", "sine"},     {"SINE", "sine"},   {"Saw", "sawtooth"}, {"co", "cosine"},
      {"of", "off"},    {"OFF", "off"},     {"sq", "square"},   {"tRiAnGlE", "triangle"}, {"pu", "pulse"},
      {"no", "noise"},  {"s", ""},          {"", ""},           {"sines", ""},       {"sinx", ""},
      {"offf", ""},     {"xx", ""},         {"o", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(matched_name(name), expected) << "'" << name << "'";
}

TEST(Generate, RefusesANullName) {
  std::vector<unsigned char> buffer(16, kUntouched);
  EXPECT_EQ(generate(nullptr, buffer.data(), 16, 1, 100, 8, 0, 16), 0);
  EXPECT_TRUE(all_untouched(buffer));
}

// The frequency is checked against half the byte size before the name.
TEST(Generate, RefusesAFrequencyAboveHalfTheByteSize) {
  Verbosity verbose(2);
  for (int bits : {16, 8}) {
    const unsigned size = bits == 16 ? 16 : 8;  // eight samples at rate 8
    std::vector<unsigned char> buffer(size, kUntouched);
    int result = -1;
    // The silent output shows that the refusal comes before the match line is printed, even though
    // "sine" is a valid name.
    const std::string text =
        capture_stdout([&] { result = generate("sine", buffer.data(), size, size / 2 + 1, 100, 8, 0, bits); });
    EXPECT_EQ(result, 0) << bits;
    EXPECT_EQ(text, "") << bits;
    EXPECT_TRUE(all_untouched(buffer)) << bits;
    // Exactly half is accepted. The limit counts bytes, so 16 bytes at 16 bits allow frequency 8,
    // where the period is a single sample repeated eight times, while 8 bytes at 8 bits allow 4.
    // Capturing here just keeps the trace out of the test output.
    capture_stdout([&] { result = generate("sine", buffer.data(), size, size / 2, 100, 8, 0, bits); });
    EXPECT_EQ(result, 8) << bits;
  }
}

// One period from the generator, then whole copies; the tail stays as it was.
TEST(Generate, CopiesWholePeriodsAndLeavesTheTail) {
  struct Case {
    unsigned size;
    int expected_count;
  };
  // Frequency 2 at rate 8 has a period of four samples, or 8 bytes. 20 bytes therefore take two
  // periods and leave 4 bytes, too few for a third.
  for (const Case& c : {Case{16, 8}, Case{20, 8}, Case{8, 4}}) {
    std::vector<unsigned char> buffer(c.size, kUntouched);
    EXPECT_EQ(generate("sine", buffer.data(), c.size, 2, 100, 8, 0, 16), c.expected_count) << c.size;
    const std::vector<int> period = {0, 32767, 0, -32767};
    for (size_t i = 0; i < static_cast<size_t>(c.expected_count); ++i) {
      EXPECT_EQ(decode(buffer.data(), c.expected_count, 16)[i], period[i % 4]) << c.size << ", sample " << i;
    }
    EXPECT_TRUE(all_untouched(buffer, 2 * c.expected_count)) << c.size;
  }
  std::vector<unsigned char> bytes(11, kUntouched);
  // Here the period is 4 bytes, so two copies fill 8 of the 11 and the last three must keep their
  // fill.
  EXPECT_EQ(generate("square", bytes.data(), 11, 1, 100, 4, 0, 8), 8);
  EXPECT_EQ(decode(bytes.data(), 8, 8), (std::vector<int>{255, 255, 0, 0, 255, 255, 0, 0}));
  EXPECT_TRUE(all_untouched(bytes, 8));
}

TEST(Generate, MinusOneAsksForTheDefaultParameter) {
  struct Case {
    const char* name;
    int parameter;
    std::vector<int> expected;
  };
  // -1 stands for the waveform's default: a 10% mark for the pulse and phase 0 for sine and
  // cosine. It follows that a start phase of -1 degree cannot be requested through `generate`.
  const std::vector<Case> cases = {
      {"pulse", -1, {32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767}},
      {"pulse", 30, {32767, 32767, 32767, -32767, -32767, -32767, -32767, -32767, -32767, -32767}},
      {"cosine", -1, {32767, 26509, 10126, -10126, -26509, -32767, -26509, -10126, 10126, 26509}},
      {"sine", -1, {0, 19260, 31163, 31163, 19260, 0, -19260, -31163, -31163, -19260}},
      // A start phase of -2 degrees really is one.
      {"sine", -2, {-1144, 18323, 30791, 31498, 20173, 1144, -18323, -30791, -31498, -20173}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> buffer(20, kUntouched);
    ASSERT_EQ(generate(c.name, buffer.data(), 20, 1, 100, 10, c.parameter, 16), 10) << c.name << c.parameter;
    EXPECT_EQ(decode(buffer.data(), 10, 16), c.expected) << c.name << " " << c.parameter;
  }
}

TEST(Generate, PassesOnAFailingGenerator) {
  for (const char* name : {"sine", "noise", "off"}) {
    std::vector<unsigned char> buffer(16, kUntouched);
    EXPECT_EQ(generate(name, buffer.data(), 16, 1, 100, 8, -1, 12), 0) << name;  // no such sample size
    EXPECT_TRUE(all_untouched(buffer)) << name;
  }
  // Frequency 1 is within half of 8 bytes, so the frequency limit lets it pass. The generator
  // itself refuses, as eight 16-bit samples need 16 bytes.
  std::vector<unsigned char> buffer(8, kUntouched);
  EXPECT_EQ(generate("sine", buffer.data(), 8, 1, 100, 8, -1, 16), 0);  // one period does not fit
  EXPECT_TRUE(all_untouched(buffer));
}

// Allocations through wavalloc fail from the `fail_at`-th call on (counting
// from 1) until the guard goes; 0 never fails.
class AllocationFailure {
 public:
  // Resets the shared counters, so calls are numbered from this guard's start. Guards must not be
  // nested, because an inner one would restart the outer one's count.
  explicit AllocationFailure(int fail_at) : saved_(wavalloc) {
    calls_ = 0;
    fail_at_ = fail_at;
    wavalloc = failing_alloc;
  }
  // Puts the former allocator back, so declare the guard in the scope whose allocations should
  // fail.
  ~AllocationFailure() { wavalloc = saved_; }
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
  static int calls() { return calls_; }

 private:
  // Static because wavalloc is a plain function pointer and carries no object, which is also why
  // the counters are static.
  static void* failing_alloc(size_t bytes) {
    ++calls_;
    // Uses malloc for the successful calls, because the tests release these blocks with std::free.
    return fail_at_ != 0 && calls_ >= fail_at_ ? nullptr : std::malloc(bytes);
  }
  static inline int calls_ = 0;
  static inline int fail_at_ = 0;
  void* (*saved_)(size_t);
};

// A table array built by a test, released when the test ends.
struct Tables {
  const char** names = nullptr;
  unsigned char** tables = nullptr;
  // Entries left null by a failed build are harmless to std::free. The names are not released, as
  // they belong to the registry or to the caller.
  ~Tables() {
    if (tables == nullptr) return;
    for (size_t i = 0; i < kNames; ++i) std::free(tables[i]);
    std::free(tables);
  }
  int build(unsigned rate, int bits) { return genAllWaveforms(&names, &tables, 1, rate, bits); }
  // The rate and bits must describe what the table holds now. After a failed rebuild that can
  // still be the earlier format.
  std::vector<int> table(size_t index, unsigned rate, int bits) const { return decode(tables[index], rate, bits); }
};

// The base tables at 1 Hz: one cycle of each waveform in `rate` samples.
void expect_base_tables(const Tables& t, unsigned rate, int bits) {
  const int top = bits == 16 ? 32767 : 255;
  const int bottom = bits == 16 ? -32767 : 0;
  const int middle = bits == 16 ? 0 : 128;
  // At 8 bits the ramps bottom out at 128 - 127 = 1, unlike the low level 0 of square and pulse.
  // An odd rate starts higher, since half the period is rounded down.
  const int minimum = bits == 16 ? -32767 : 1;  // of the ramps, at an even rate
  const std::string label = std::to_string(rate) + " bits " + std::to_string(bits);

  const std::vector<int> sine = t.table(0, rate, bits);
  EXPECT_EQ(sine[0], middle) << label;
  EXPECT_EQ(*std::max_element(sine.begin(), sine.end()), top) << label;
  EXPECT_EQ(*std::min_element(sine.begin(), sine.end()), bits == 16 ? -32767 : 1) << label;
  EXPECT_GT(sine[1], middle) << label;
  EXPECT_EQ(t.table(1, rate, bits)[0], top) << label;

  // Checks that the table is one high run followed by one low run, and returns the length of the
  // high run.
  const auto high_run = [&](size_t index) {
    const std::vector<int> s = t.table(index, rate, bits);
    const auto first_low = std::find(s.begin(), s.end(), bottom);
    EXPECT_TRUE(std::all_of(s.begin(), first_low, [&](int v) { return v == top; })) << label;
    EXPECT_TRUE(std::all_of(first_low, s.end(), [&](int v) { return v == bottom; })) << label;
    return first_low - s.begin();
  };
  // Both lengths round up, since a sample is high while its phase is below the mark. For rate 1001
  // the square has 501 high samples (500.5 rounded up) and the pulse 101 (100.1 rounded up).
  EXPECT_EQ(high_run(2), (rate + 1) / 2) << label;
  EXPECT_EQ(high_run(5), (rate + 9) / 10) << label;

  const std::vector<int> triangle = t.table(3, rate, bits);
  if (rate % 2 == 0) {
    EXPECT_EQ(triangle[0], minimum) << label;
    EXPECT_EQ(triangle[rate / 2], top) << label;
  }
  EXPECT_EQ(triangle[rate / 2], *std::max_element(triangle.begin(), triangle.end())) << label;
  EXPECT_TRUE(std::is_sorted(triangle.begin(), triangle.begin() + rate / 2 + 1)) << label;

  const std::vector<int> sawtooth = t.table(4, rate, bits);
  if (rate % 2 == 0) {
    EXPECT_EQ(sawtooth[0], minimum) << label;
  }
  EXPECT_TRUE(std::is_sorted(sawtooth.begin(), sawtooth.end())) << label;
  // The sawtooth falls one step short of the top, because the next period would start there.
  EXPECT_LT(sawtooth.back(), top) << label;

  EXPECT_EQ(t.table(7, rate, bits), std::vector<int>(rate, middle)) << label;
  // The array has one entry more than there are names, a null that ends it. Table 6, the noise, is
  // not examined in this function.
  EXPECT_EQ(t.tables[kNames], nullptr) << label;
}

TEST(GenAllWaveforms, FirstBuildAndRebuildReuseNamesAndArray) {
  Tables t;
  ASSERT_EQ(t.build(1000, 16), 0);
  EXPECT_EQ(t.names, WavNAMES);
  expect_base_tables(t, 1000, 16);

  const char** names = t.names;
  unsigned char** array = t.tables;
  // The table size goes from 2000 bytes to 1001, 2002 and 1000, so rebuilding is tried both
  // smaller and larger while the array pointer stays the same.
  for (auto [rate, bits] : {std::pair{1001u, 8}, std::pair{1001u, 16}, std::pair{1000u, 8}}) {
    ASSERT_EQ(t.build(rate, bits), 0);
    EXPECT_EQ(t.names, names);
    EXPECT_EQ(t.tables, array);
    expect_base_tables(t, rate, bits);
  }
}

TEST(GenAllWaveforms, CopiesTheNamesIntoACallersList) {
  // One slot more than the names, because the closing null is copied too. The "stale" fill shows
  // that all slots were overwritten.
  const char* list[kNames + 1];
  std::fill(std::begin(list), std::end(list), "stale");
  Tables t;
  t.names = list;
  ASSERT_EQ(t.build(100, 8), 0);
  EXPECT_EQ(t.names, list);
  // Compares pointers rather than text, so the caller's list must hold the registry's own strings.
  // A null list pointer is set to WavNAMES instead, as the other tests show.
  EXPECT_TRUE(std::equal(std::begin(list), std::end(list), WavNAMES));
}

TEST(GenAllWaveforms, ProcessWideTablesPointAtTheRegistryNames) {
  const char** saved_names = WAVEFORMS;
  unsigned char** saved_tables = wavbufs;
  // Cleared so that the first build allocates afresh and the second must reuse that array. The
  // saved values go back at the end of the test.
  WAVEFORMS = nullptr;
  wavbufs = nullptr;
  {
    ASSERT_EQ(genAllWaveforms(&WAVEFORMS, &wavbufs, 1, 64, 16), 0);
    EXPECT_EQ(WAVEFORMS, WavNAMES);
    unsigned char** array = wavbufs;
    ASSERT_EQ(genAllWaveforms(&WAVEFORMS, &wavbufs, 1, 32, 8), 0);
    EXPECT_EQ(WAVEFORMS, WavNAMES);
    EXPECT_EQ(wavbufs, array);
    // Borrows the destructor of Tables to free the process-wide array at the end of this block,
    // before the saved pointer is put back.
    Tables release;
    release.tables = wavbufs;
  }
  WAVEFORMS = saved_names;
  wavbufs = saved_tables;
}

TEST(GenAllWaveforms, VerboseTraceOfEachTable) {
  Verbosity verbose(2);
  Tables t;
  const std::string text = capture_stdout([&] { t.build(22050, 16); });
  std::string expected;
  for (const char* name : {"sine", "cosine", "square", "triangle", "sawtooth", "pulse"}) {
    expected += std::string(name) + " matches generator function : " + name + "\n" +
                "1Hz at a sampling rate/sec of 22050, scaled by 100/100\n22050 samples for 1 cycle(s).\n";
  }
  // Noise and silence have no period, so their trace names just the rate and the sample count.
  expected += "noise matches generator function : noise\nNoise, 22050 samples/sec\n22050 samples.\n";
  expected += "off matches generator function : off\nQuiet, 22050 samples/sec\n22050 samples.\n";
  EXPECT_EQ(text, expected);
}

TEST(GenAllWaveforms, OutOfMemoryForTheArray) {
  Tables t;
  // Call 1 is the array itself. Nothing was built, so the caller's pointer has to stay null.
  AllocationFailure failure(1);
  EXPECT_EQ(t.build(100, 16), ENOMEM);
  EXPECT_EQ(t.tables, nullptr);
}

// Tables before the failing one are rebuilt, the failing entry is null, the
// later ones keep what they held.
TEST(GenAllWaveforms, OutOfMemoryForATable) {
  Tables first;
  {
    AllocationFailure failure(5);  // the array, then tables 0, 1, 2, then 3
    EXPECT_EQ(first.build(100, 16), ENOMEM);
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(first.tables[i], nullptr) << i;
  // Runs through kNames to include the end marker: a new array must be null in all entries that
  // were not reached.
  for (size_t i = 3; i <= kNames; ++i) EXPECT_EQ(first.tables[i], nullptr) << i;
  // Sample 25 of 100 is a quarter cycle, the peak of the sine, so the tables built before the
  // failure are usable.
  EXPECT_EQ(first.table(0, 100, 16)[25], 32767);

  Tables rebuilt;
  ASSERT_EQ(rebuilt.build(100, 16), 0);
  std::vector<unsigned char*> before(rebuilt.tables, rebuilt.tables + kNames);
  const std::vector<int> old_sawtooth = rebuilt.table(4, 100, 16);
  {
    // Counts from table 0, since the existing array is reused and needs no allocation. Table 3 is
    // therefore call 4 here, against call 5 in a first build.
    AllocationFailure failure(4);  // tables 0, 1, 2 at the new size, then 3
    EXPECT_EQ(rebuilt.build(50, 8), ENOMEM);
  }
  EXPECT_EQ(rebuilt.table(0, 50, 8)[0], 128);
  std::vector<int> square(50, 0);
  std::fill(square.begin(), square.begin() + 25, 255);
  EXPECT_EQ(rebuilt.table(2, 50, 8), square);
  EXPECT_EQ(rebuilt.tables[3], nullptr);
  for (size_t i = 4; i < kNames; ++i) EXPECT_EQ(rebuilt.tables[i], before[i]) << i;
  // Decoded with the old rate and size, because the table was not rebuilt and still holds 100
  // samples of 16 bits.
  EXPECT_EQ(rebuilt.table(4, 100, 16), old_sawtooth);
}

// A table too large for the generators' byte count cannot be had.
TEST(GenAllWaveforms, TableBeyondThirtyTwoBitsIsOutOfMemory) {
  Tables t;
  AllocationFailure counting(0);
  // 2147483648 samples of 2 bytes make 2^32 bytes, one more than an unsigned 32-bit count can
  // hold. The call count below shows that the allocator is not asked for such a table.
  EXPECT_EQ(t.build(2147483648u, 16), ENOMEM);
  EXPECT_EQ(AllocationFailure::calls(), 1);  // only the array
  EXPECT_EQ(t.tables[0], nullptr);
}

// No waveform at this rate or sample size: the build stops, reports EINVAL,
// and leaves silence in the table it stopped at.
TEST(GenAllWaveforms, StopsWhenAGeneratorYieldsNothing) {
  struct Case {
    unsigned rate;
    int bits;
    int silence;
  };
  // Rate 1 at 8 bits gives a one-byte table, whose half is 0, so even 1 Hz is above the limit.
  // Rate 0 has no period, and 12 is not a sample size.
  for (const Case& c : {Case{1, 8, 128}, Case{0, 16, 0}, Case{8, 12, 0}}) {
    Tables t;
    EXPECT_EQ(t.build(c.rate, c.bits), EINVAL) << c.rate << " " << c.bits;
    ASSERT_NE(t.tables[0], nullptr);
    // At rate 0 the table has no sample to read, so just its pointer is checked.
    if (c.rate > 0) {
      EXPECT_EQ(t.tables[0][0], c.silence) << c.rate << " " << c.bits;
    }
    for (size_t i = 1; i < kNames; ++i) EXPECT_EQ(t.tables[i], nullptr) << i;
  }

  Tables t;
  ASSERT_EQ(t.build(8, 16), 0);
  std::vector<unsigned char*> before(t.tables, t.tables + kNames);
  EXPECT_EQ(t.build(8, 12), EINVAL);
  // Read as single bytes, the first eight are 0: the failed table was overwritten with silence and
  // does not keep its old sine.
  EXPECT_EQ(t.table(0, 8, 8), std::vector<int>(8, 0));
  for (size_t i = 1; i < kNames; ++i) EXPECT_EQ(t.tables[i], before[i]) << i;

  // Rate 1 at 16 bits still has a one-sample period.
  EXPECT_EQ(t.build(1, 16), 0);
}

TEST(Maketone, OneSecondOfTheNamedWaveform) {
  for (int bits : {16, 8}) {
    unsigned char* tone = maketone("Tri", 440, 8000, 50, bits);
    ASSERT_NE(tone, nullptr);
    std::vector<unsigned char> expected(8000 * (bits == 16 ? 2 : 1), kUntouched);
    // The period is 8000 / 40 = 200 samples and fits 40 times, so the whole second is filled. The
    // same waveform asked for by its full name must match the tone made from the prefix "Tri".
    ASSERT_EQ(generate("triangle", expected.data(), static_cast<unsigned>(expected.size()), 440, 50, 8000, 0, bits),
              8000);
    EXPECT_EQ(decode(tone, 8000, bits), decode(expected.data(), 8000, bits)) << bits;
    // The caller owns the tone and releases it with std::free.
    std::free(tone);
  }
}

TEST(Maketone, FrequencyZeroIsSilenceWhateverTheName) {
  for (int bits : {16, 8}) {
    // An unknown name is accepted here although it fails at 440 Hz below, so frequency 0 has to be
    // handled before the lookup.
    unsigned char* tone = maketone("no such waveform", 0, 100, 100, bits);
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(decode(tone, 100, bits), std::vector<int>(100, bits == 16 ? 0 : 128));
    std::free(tone);
  }
}

TEST(Maketone, NullWhenNothingCanBeMade) {
  EXPECT_EQ(maketone("bogus", 440, 8000, 100, 16), nullptr);
  EXPECT_EQ(maketone("sine", 440, 8000, 100, 12), nullptr);  // buffer released (leak checked)
  // At 8 bits one second is 8000 bytes, so the limit is 4000 Hz. The same frequency at 16 bits
  // would be within the limit of 8000.
  EXPECT_EQ(maketone("sine", 5000, 8000, 100, 8), nullptr);  // above half the byte size
  // Comes last, because with this guard in place the earlier calls would return null for lack of
  // memory and prove nothing about their own causes.
  AllocationFailure failure(1);
  EXPECT_EQ(maketone("sine", 440, 8000, 100, 16), nullptr);
}

}  // namespace
