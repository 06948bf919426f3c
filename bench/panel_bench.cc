// SPDX-License-Identifier: BSD-2-Clause
// Cost of one panel picture (the scope's samples mixed from phase 0, then
// every cell): what a key that changes the mix adds before the next fragment.
// At the defaults, and at the slowest fundamental of a high rate, where one
// period is a whole second of samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "panel_draw.h"

namespace {

void BM_PanelPicture(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0)), freq = static_cast<int>(state.range(1));
  const int harmonics = 13;
  std::vector<int16_t> table(static_cast<size_t>(rate));
  for (int i = 0; i < rate; ++i) table[i] = static_cast<int16_t>(std::lrint(32767 * std::sin(2 * M_PI * i / rate)));
  std::vector<int> levels(harmonics);
  for (int j = 1; j <= harmonics; ++j) levels[j - 1] = 10000 / j;
  const PanelSound sound{table.data(), 16, static_cast<uint32_t>(rate), freq, levels.data(), harmonics};
  const PanelLook look{};
  for (auto _ : state) benchmark::DoNotOptimize(render_panel(sound, 39, 50, look));
  state.SetLabel(std::to_string(rate) + "/s, " + std::to_string(freq) + " Hz, 132x40");
}
BENCHMARK(BM_PanelPicture)->ArgNames({"rate", "freq"})->Args({22050, 440})->Args({192000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
