// SPDX-License-Identifier: BSD-2-Clause
// The fast mixer without a vector path, for builds on processors other than
// x86-64: everything goes the plain way.
#include "fastmix_parts.h"

bool cpu_has_avx512() { return false; }

int mix_by_eight(int16_t*, int, const int16_t*, uint64_t, uint64_t, uint64_t&, int64_t, int, int64_t, uint64_t) {
  return 0;
}

bool fits_by_eight(uint64_t, uint64_t) { return false; }

int blend_by_eight(int16_t*, int, const int32_t*, int64_t, int, int64_t, uint64_t) { return 0; }

int fetch_between_by_sixteen(const int16_t*, uint32_t, uint64_t, int, uint32_t&, uint32_t&, int32_t*) { return 0; }
