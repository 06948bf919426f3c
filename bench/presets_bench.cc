// SPDX-License-Identifier: BSD-2-Clause
// The presets file at its largest: reading 1 MiB of presets, and a save
// into it, which holds up the sound for as long as it takes (write, flush to
// the disk, rename).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "presets.h"

namespace {

// Presets of 13 amplitudes up to the file's bound.
std::string full_file() {
  std::string text;
  for (int i = 0; text.size() < PRESET_FILE_MAX - 200; ++i)
    text += format_preset({"p" + std::to_string(i), i % 8, 100 + i % 1000, std::vector<int>(13, 3333)});
  return text;
}

void ParseFullFile(benchmark::State& state) {
  const std::string text = full_file();
  for (auto _ : state) benchmark::DoNotOptimize(parse_presets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseFullFile)->Unit(benchmark::kMillisecond);

// In the temporary folder, on whatever disk holds it.
void SaveIntoFile(benchmark::State& state) {
  char dir[] = "/tmp/presets_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/presets";
  std::string text = state.range(0) ? full_file() : "";
  if (FILE* fp = std::fopen(path.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
  }
  const Preset preset{"new", 0, 440, std::vector<int>(13, 10000)};
  for (auto _ : state)
    if (!save_preset(path, preset).empty()) state.SkipWithError("save failed");
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(SaveIntoFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
