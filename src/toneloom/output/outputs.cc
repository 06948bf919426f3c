// SPDX-License-Identifier: BSD-2-Clause
// The outputs built into this toneloom, in the order `auto` tries them. The
// one place that knows which were built: adding an output is its own file,
// one line here and its build lines.
#include <cstring>

#include "dsp.h"
#include "output.h"
#ifdef SONIKIT_ALSA
#include "output_alsa.h"
#endif
#ifdef SONIKIT_SNDIO
#include "output_sndio.h"
#endif

namespace {

const OutputOps* const built_in[] = {
    &oss_output,
#ifdef SONIKIT_ALSA
    &alsa_output,
#endif
#ifdef SONIKIT_SNDIO
    &sndio_output,
#endif
};

}  // namespace

const OutputNotBuilt outputs_not_built[] = {
#ifndef SONIKIT_ALSA
    {"alsa", "ALSA"},
#endif
#ifndef SONIKIT_SNDIO
    {"sndio", "sndio"},
#endif
    {nullptr, nullptr},
};

const OutputOps* OutputTable::find(const char* name) const {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(outputs[i]->name, name) == 0) return outputs[i];
  return nullptr;
}

const OutputTable& built_in_outputs() {
  static const OutputTable table{built_in, static_cast<int>(sizeof built_in / sizeof built_in[0])};
  return table;
}

unsigned long asked_fragment_frames(const OutputAsk& ask, unsigned rate) {
  const int exponent = fragment_selector(ask.fragments, ask.persec, static_cast<int>(rate), 8, 0) & 0xffff;
  return 1ul << exponent;
}
