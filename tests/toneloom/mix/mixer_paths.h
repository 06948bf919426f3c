// SPDX-License-Identifier: BSD-2-Clause
// Runs a mixer check on each of the fast mixer's paths.
#pragma once

#include <gtest/gtest.h>

#include "fastmix.h"

// Runs check on the vector path where the processor has one, and on the
// plain path.
template <typename Check>
void on_every_path(Check check) {
  const bool available = fastmix_vector;
  for (bool vector : {true, false}) {
    if (vector && !available) continue;
    SCOPED_TRACE(vector ? "vector path" : "plain path");
    fastmix_vector = vector;
    check();
  }
  fastmix_vector = available;
}
