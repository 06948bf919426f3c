// SPDX-License-Identifier: BSD-2-Clause
// toneloom --analyse on 10 s of 48000/s audio, 13 and 100 harmonics: reading
// the WAV file, the pitch of every frame, the steadiest stretch, its exact
// fundamental and the least-squares fit. CPU time; the file is written once
// before timing.
#include <benchmark/benchmark.h>

#ifdef SONIKIT_ANALYSE
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "analyse.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;

// A sawtooth-like tone of 100 harmonics of 220.3 Hz, 2 s of silence before
// it, a little noise over all.
std::string write_tone(const std::string& dir) {
  std::vector<float> samples(static_cast<size_t>(kRate) * kSeconds, 0.0f);
  unsigned noise = 1;
  for (size_t i = 0; i < samples.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    double v = ((noise >> 16) & 0x7fff) / 32768.0 * 1e-3;
    if (i >= 2 * static_cast<size_t>(kRate))
      for (int j = 1; j <= 100; ++j) v += 0.3 / j * std::sin(2 * std::numbers::pi * 220.3 * j * i / kRate);
    samples[i] = static_cast<float>(v);
  }
  const std::string path = dir + "/tone.wav";
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return "";
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return path;
}

void AnalyseTenSeconds(benchmark::State& state) {
  char dir[] = "/tmp/analyse_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = write_tone(dir);
  AnalyseAsk ask;
  ask.harmonics = static_cast<int>(state.range(0));
  ask.play_rate = kRate;
  for (auto _ : state) {
    Analysis analysis;
    Refusal why;
    if (!analyse_file(path, ask, analysis, why)) state.SkipWithError(why.message.c_str());
    benchmark::DoNotOptimize(analysis);
  }
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(AnalyseTenSeconds)->Arg(13)->Arg(100)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
#endif

BENCHMARK_MAIN();
