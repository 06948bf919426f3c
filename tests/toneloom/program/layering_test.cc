// SPDX-License-Identifier: BSD-2-Clause
// toneloom's units (a .h and its .cc) include one another without a cycle,
// so each can be read, built and tested on top of the ones below it; and
// the mixer and the outputs never see curses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

namespace {

namespace fs = std::filesystem;

struct Unit {
  std::set<std::string> includes;  // by file name without .h: "screen", "curses"
  std::set<std::string> folders;   // where its files are, relative to src/toneloom
};

std::map<std::string, Unit> read_units(const fs::path& root) {
  std::map<std::string, Unit> units;
  const std::regex include(R"(#include [<"](?:[^<>"]*/)?([^<>"/]+)\.h[>"])");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".cc" && p.extension() != ".h") continue;
    Unit& unit = units[p.stem().string()];
    unit.folders.insert(fs::relative(p.parent_path(), root).string());
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator m(source.begin(), source.end(), include), end; m != end; ++m)
      if ((*m)[1] != p.stem().string()) unit.includes.insert((*m)[1]);
  }
  return units;
}

// A cycle through `at`, as the units on it, or empty.
std::vector<std::string> cycle_from(const std::map<std::string, Unit>& units, const std::string& at,
                                    std::map<std::string, int>& state, std::vector<std::string>& path) {
  state[at] = 1;
  path.push_back(at);
  for (const std::string& next : units.at(at).includes) {
    if (!units.contains(next)) continue;  // a library's header
    if (state[next] == 1) {
      std::vector<std::string> cycle(std::find(path.begin(), path.end(), next), path.end());
      cycle.push_back(next);
      return cycle;
    }
    if (state[next] == 0)
      if (auto found = cycle_from(units, next, state, path); !found.empty()) return found;
  }
  path.pop_back();
  state[at] = 2;
  return {};
}

TEST(Layering, NoUnitOfToneloomIncludesItselfThroughOthers) {
  const auto units = read_units(source_path("src/toneloom"));
  ASSERT_GT(units.size(), 10u);
  std::map<std::string, int> state;
  for (const auto& [name, unit] : units) {
    if (state[name] != 0) continue;
    std::vector<std::string> path;
    const auto cycle = cycle_from(units, name, state, path);
    std::string shown;
    for (const auto& u : cycle) shown += u + " ";
    EXPECT_TRUE(cycle.empty()) << "include cycle: " << shown;
  }
}

TEST(Layering, TheMixerAndTheOutputsKnowNothingOfTheScreen) {
  const auto units = read_units(source_path("src/toneloom"));
  for (const auto& [name, unit] : units) {
    if (!unit.folders.contains("mix") && !unit.folders.contains("output")) continue;
    for (const char* screen : {"curses", "fields", "screen", "loop", "terminal"})
      EXPECT_FALSE(unit.includes.contains(screen)) << name << " includes " << screen;
  }
}

}  // namespace
