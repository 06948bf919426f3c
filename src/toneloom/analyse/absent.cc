// SPDX-License-Identifier: BSD-2-Clause
// Built without libsndfile or FFTW3: the analysis says so, and nothing else
// of it can run.
#include <cerrno>

#include "analyse.h"

namespace {

const char kWithout[] = "This toneloom was built without sound file analysis (--analyse)";

}  // namespace

Refusal analysis_missing() { return {ENOTSUP, kWithout}; }

bool analyse_sound(const Recording&, const std::string&, const AnalyseAsk&, Analysis&, Refusal& why) {
  return why.refuse(ENOTSUP, kWithout);
}

bool analyse_file(const std::string&, const AnalyseAsk&, Analysis&, Refusal& why) {
  return why.refuse(ENOTSUP, kWithout);
}

std::string analysis_table(const Analysis&, const std::string&) { return {}; }

std::string name_from_file(const std::string&, size_t) { return {}; }
