// SPDX-License-Identifier: BSD-2-Clause
// The fuzz targets' assertion: names the condition that failed, then aborts
// so that the fuzzer keeps the input. (Run a target on that input alone to
// see the message: scripts/fuzz closes the targets' standard error.)
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
