// SPDX-License-Identifier: BSD-2-Clause
// Time to build all eight one-second base tables at common rates and both
// sample sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "wavegen.h"

namespace {

// Times genAllWaveforms at one rate and sample size, the same two pointers being passed to each
// build. A failed build ends the loop, yet the release after it still runs: it walks the table
// array to its null end, then frees the array itself, and is skipped while tables is null.
void BM_BuildBaseTables(benchmark::State& state) {
  const auto rate = static_cast<unsigned>(state.range(0));
  const auto bits = static_cast<int>(state.range(1));
  const char** names = nullptr;
  unsigned char** tables = nullptr;
  for (auto _ : state) {
    if (genAllWaveforms(&names, &tables, 1, rate, bits) != 0) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(tables[0][0]);
  }
  state.SetLabel(std::to_string(rate) + "/s " + std::to_string(bits) + "-bit");
  // At 48000/s one iteration counts as 384000 items.
  state.SetItemsProcessed(state.iterations() * 8 * static_cast<int64_t>(rate));  // samples built
  if (tables != nullptr) {
    for (size_t i = 0; tables[i] != nullptr; ++i) std::free(tables[i]);
    std::free(tables);
  }
}

BENCHMARK(BM_BuildBaseTables)
    ->ArgsProduct({{22050, 48000, 192000}, {8, 16}})
    ->ArgNames({"rate", "bits"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
