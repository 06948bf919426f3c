// SPDX-License-Identifier: BSD-2-Clause
// Cost of mixing harmonics into fragments: the fast and the cached mixer
// beside the formula with two divisions per sample, and sox rendering the
// same sum of sines.
// The counter sec_per_sh is the time per sample and harmonic ("0.8n": 0.8 ns).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cachemix.h"
#include "fastmix.h"
#include "mixer.h"
#include "output.h"
#include "pitchmix.h"

extern char** environ;

namespace {

constexpr int kFreq = 440;

// About one fragment of 15 per second, as the driver grants it: a power of two.
int fragment_samples(int rate) {
  int n = 1;
  while (n * 2 <= rate / 15) n *= 2;
  return n;
}

std::vector<int16_t> sine_table(int rate) {
  std::vector<int16_t> table(static_cast<size_t>(rate));
  for (int i = 0; i < rate; ++i) table[i] = static_cast<int16_t>(std::lrint(32767 * std::sin(2 * M_PI * i / rate)));
  return table;
}

void report(benchmark::State& state, int rate, int harmonics, double samples_per_iteration) {
  state.SetLabel(std::to_string(rate) + "/s x" + std::to_string(harmonics));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples_per_iteration * harmonics));
  state.counters["sec_per_sh"] = benchmark::Counter(
      samples_per_iteration * harmonics, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum class Mixer { formula, fast, fast_plain };

template <Mixer mixer>
void BM_Mix(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  const std::vector<int> levels(static_cast<size_t>(harmonics), 10000);
  std::vector<uint32_t> off(static_cast<size_t>(harmonics), 0);
  std::vector<int16_t> frag(static_cast<size_t>(n), 0);
  const bool vector = fastmix_vector;
  fastmix_vector = vector && mixer == Mixer::fast;
  for (auto _ : state) {
    if constexpr (mixer != Mixer::formula)
      fast_mix_fragment(frag.data(), n, table.data(), 0, static_cast<uint32_t>(rate), kFreq, levels.data(), harmonics,
                        off.data());
    else
      mix_fragment(frag.data(), n, table.data(), 0, static_cast<uint32_t>(rate), kFreq, levels.data(), harmonics,
                   off.data());
    benchmark::DoNotOptimize(frag.data());
    benchmark::ClobberMemory();
  }
  fastmix_vector = vector;
  report(state, rate, harmonics, n);
}

// The cached mixer. Steady: the cache filled first (a second of fragments
// covers every sample the fundamental can reach), then looked up. Edited:
// an amplitude changes before every fragment, so each fragment is the first
// after an edit and is mixed and kept afresh.
template <bool edited, bool vector>
void BM_MixCached(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  std::vector<int> levels(static_cast<size_t>(harmonics), 10000);
  std::vector<uint32_t> off(static_cast<size_t>(harmonics), 0);
  std::vector<int16_t> frag(static_cast<size_t>(n), 0);
  const bool available = fastmix_vector;
  fastmix_vector = available && vector;
  MixCache cache;
  const auto mix = [&] {
    cache.mix(frag.data(), n, table.data(), 0, static_cast<uint32_t>(rate), kFreq, levels.data(), harmonics,
              off.data());
  };
  if (!edited)
    for (int filled = 0; filled <= rate; filled += n) mix();
  const uint64_t mixed = cache.stats().mixed;
  for (auto _ : state) {
    if (edited) levels[1] ^= 1;
    mix();
    benchmark::DoNotOptimize(frag.data());
    benchmark::ClobberMemory();
  }
  fastmix_vector = available;
  if (!edited && cache.stats().mixed != mixed) state.SkipWithError("the cache was not filled");
  report(state, rate, harmonics, n);
}

// A fractional fundamental (466.16 Hz): the cache cannot serve it (its phase
// comes back only after 25 s), so every fragment is mixed and interpolated.
template <bool vector>
void BM_MixFraction(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  const std::vector<int> levels(static_cast<size_t>(harmonics), 10000);
  std::vector<uint32_t> off(static_cast<size_t>(harmonics), 0);
  std::vector<uint8_t> frac(static_cast<size_t>(harmonics), 0);
  std::vector<int16_t> frag(static_cast<size_t>(n), 0);
  const bool available = fastmix_vector;
  fastmix_vector = available && vector;
  MixCache cache;
  for (auto _ : state) {
    mix_pitch(cache, frag.data(), n, table.data(), 0, static_cast<uint32_t>(rate), 46616, levels.data(), harmonics,
              off.data(), frac.data());
    benchmark::DoNotOptimize(frag.data());
    benchmark::ClobberMemory();
  }
  fastmix_vector = available;
  report(state, rate, harmonics, n);
}

// An hour of 466.16 Hz at 48000/s, 13 harmonics, fragment by fragment: how
// far each harmonic's phase is from the exact product j x f x t (in table
// entries; 0 means exact), beside a double accumulator stepped by j x f per
// sample, as a float phase would be.
void BM_MixHour(benchmark::State& state) {
  constexpr uint32_t rate = 48000;
  constexpr int harmonics = 13, pitch = 46616;
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  const std::vector<int> levels(harmonics, 10000);
  std::vector<uint32_t> off(harmonics, 0);
  std::vector<uint8_t> frac(harmonics, 0);
  std::vector<int16_t> frag(static_cast<size_t>(n), 0);
  uint64_t samples = 0;
  for (auto _ : state) {
    for (; samples + static_cast<uint64_t>(n) <= uint64_t{3600} * rate; samples += static_cast<uint64_t>(n))
      fast_mix_fraction(frag.data(), n, table.data(), 0, rate, pitch, levels.data(), harmonics, off.data(),
                        frac.data());
  }
  const uint64_t M = uint64_t{100} * rate;
  double worst = 0;
  for (int j = 1; j <= harmonics; ++j) {
    const uint64_t exact = samples * static_cast<uint64_t>(j) * pitch % M;
    const uint64_t held = uint64_t{off[j - 1]} * 100 + frac[j - 1];
    const uint64_t apart = held > exact ? held - exact : exact - held;
    worst = std::max(worst, static_cast<double>(std::min(apart, M - apart)) / 100);
  }
  // The fundamental's phase as a double, stepped sample by sample.
  double phase = 0;
  for (uint64_t s = 0; s < samples; ++s) {
    phase += pitch / 100.0;
    if (phase >= rate) phase -= rate;
  }
  const double exact = static_cast<double>(samples * pitch % M) / 100;
  const double drift = std::fabs(phase - exact);
  state.counters["seconds"] = static_cast<double>(samples) / rate;
  state.counters["phase_error_entries"] = worst;
  state.counters["double_drift_entries"] = std::min(drift, rate - drift);
  state.SetLabel("48000/s x13, 466.16 Hz");
}

// CPU seconds (user + system) of one finished child, from its exit.
double run_child_cpu_seconds(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// sox renders the sum of the same harmonics to /dev/null, one synth effect
// per harmonic, each mixing its sine into what the previous ones made. The
// time is the child's CPU time; a run long enough (about 2e7 samples x
// harmonics) leaves sox's start-up out of the figure.
void BM_Sox(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int seconds = std::max(1, static_cast<int>(2e7 / (static_cast<double>(rate) * harmonics)));
  std::vector<std::string> args = {"sox", "-q", "-n", "-r",  std::to_string(rate), "-c", "1",
                                   "-b",  "16", "-t", "raw", "/dev/null"};
  const std::string length = std::to_string(seconds);
  for (int j = 1; j <= harmonics; ++j) {
    for (const std::string& word : {std::string("synth"), length, std::string("sine")}) args.push_back(word);
    if (j > 1) args.emplace_back("mix");
    args.push_back(std::to_string(j * kFreq));
  }
  for (auto _ : state) {
    const double cpu = run_child_cpu_seconds(args);
    if (cpu < 0) {
      state.SkipWithError("sox failed");
      break;
    }
    state.SetIterationTime(cpu);
  }
  report(state, rate, harmonics, static_cast<double>(seconds) * rate);
}

// A whole fragment as the loop makes it, through mix_and_play to an output
// that takes everything: the cached mixer once filled (its cheapest case, so
// the gain shows the most), at full level (no gain), at -18.0 dB and muted.
int take_state(void*, bool, OutputState* now) {
  *now = OutputState{};
  now->free_fragments = 1;
  return 0;
}
long take_fragment(void*, const void* data, size_t bytes) {
  benchmark::DoNotOptimize(data);
  return static_cast<long>(bytes);
}
const OutputOps kTakeAll{.name = "bench", .state = take_state, .write = take_fragment};

template <int tenths, bool muted>
void BM_Play(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  const std::vector<int> levels(static_cast<size_t>(harmonics), 10000);
  const MixInput in{table.data(), levels.data(), harmonics, kFreq, static_cast<unsigned>(rate), 16, 0, 2 * n, n, 1,
                    tenths,       muted};
  MixState mix;
  for (int filled = 0; filled <= rate; filled += n) mix_and_play(mix, in, kTakeAll, nullptr);
  for (auto _ : state) {
    mix_and_play(mix, in, kTakeAll, nullptr);
    benchmark::ClobberMemory();
  }
  report(state, rate, harmonics, n);
}

// A fragment through mix_and_play at 440.00 Hz (the cache, once filled) and
// at 466.16 Hz (every sample mixed), as the loop would play them.
template <int pitch>
void BM_PlayPitch(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  const std::vector<int> levels(static_cast<size_t>(harmonics), 10000);
  MixInput in{table.data(), levels.data(), harmonics, 0, static_cast<unsigned>(rate), 16, 0, 2 * n, n, 1};
  in.pitch = pitch;
  MixState mix;
  for (int filled = 0; filled <= rate; filled += n) mix_and_play(mix, in, kTakeAll, nullptr);
  for (auto _ : state) {
    mix_and_play(mix, in, kTakeAll, nullptr);
    benchmark::ClobberMemory();
  }
  report(state, rate, harmonics, n);
}

// A fragment through mix_and_play during a logarithmic sweep from 20 Hz to
// 20 kHz over 10 s, repeated: every sample mixed with its own step, the
// harmonics fading as they pass half the rate. As CPU a second of sound,
// averaged over the whole sweep.
void BM_PlaySweep(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int harmonics = static_cast<int>(state.range(1));
  const int n = fragment_samples(rate);
  const auto table = sine_table(rate);
  const std::vector<int> levels(static_cast<size_t>(harmonics), 10000);
  Sweep sweep;
  sweep.legs.push_back({2000, 2000000, 10, true});
  sweep.repeat = true;
  MixInput in{table.data(), levels.data(), harmonics, 440, static_cast<unsigned>(rate), 16, 0, 2 * n, n, 1};
  in.sweep = &sweep;
  MixState mix;
  start_sweep(mix.sweep, sweep, static_cast<uint32_t>(rate), nullptr, nullptr);
  for (auto _ : state) {
    mix_and_play(mix, in, kTakeAll, nullptr);
    benchmark::ClobberMemory();
  }
  report(state, rate, harmonics, n);
}

const std::vector<std::vector<int64_t>> kSettings = {{22050, 13}, {48000, 50}, {192000, 100}};

void settings(benchmark::internal::Benchmark* b) {
  for (const auto& s : kSettings) b->Args(s);
  b->ArgNames({"rate", "harmonics"});
}

// The fractional rows, and the whole-hertz cached mixer beside them.
void fraction_settings(benchmark::internal::Benchmark* b) {
  for (const auto& s : std::vector<std::vector<int64_t>>{{48000, 13}, {48000, 50}, {192000, 100}}) b->Args(s);
  b->ArgNames({"rate", "harmonics"});
}

BENCHMARK(BM_Mix<Mixer::formula>)->Name("BM_MixFormula")->Apply(settings);
BENCHMARK(BM_Mix<Mixer::fast>)->Name("BM_MixFast")->Apply(settings);
// The fast mixer without 512-bit vectors, as on processors that lack them.
BENCHMARK(BM_Mix<Mixer::fast_plain>)->Name("BM_MixFastPlain")->Apply(settings);
BENCHMARK(BM_MixFraction<true>)->Name("BM_MixFraction")->Apply(fraction_settings);
BENCHMARK(BM_MixFraction<false>)->Name("BM_MixFractionPlain")->Apply(fraction_settings);
BENCHMARK(BM_MixCached<false, false>)->Name("BM_MixCached")->Apply(settings);
BENCHMARK(BM_MixCached<true, true>)->Name("BM_MixCachedEdited")->Apply(settings);
BENCHMARK(BM_MixCached<true, false>)->Name("BM_MixCachedEditedPlain")->Apply(settings);
BENCHMARK(BM_Play<0, false>)->Name("BM_PlayFull")->Apply(settings);
BENCHMARK(BM_Play<-180, false>)->Name("BM_PlayLevel")->Apply(settings);
BENCHMARK(BM_Play<0, true>)->Name("BM_PlayMuted")->Apply(settings);
BENCHMARK(BM_MixCached<false, false>)->Name("BM_MixCachedWhole")->Apply(fraction_settings);
BENCHMARK(BM_Mix<Mixer::fast>)->Name("BM_MixFastWhole")->Apply(fraction_settings);
BENCHMARK(BM_PlayPitch<44000>)->Name("BM_PlayPitchWhole")->Apply(fraction_settings);
BENCHMARK(BM_PlayPitch<46616>)->Name("BM_PlayPitchFraction")->Apply(fraction_settings);
BENCHMARK(BM_PlaySweep)->Apply(fraction_settings);
BENCHMARK(BM_MixHour)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Sox)->Apply(settings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
