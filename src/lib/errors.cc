// SPDX-License-Identifier: BSD-2-Clause
#include "errors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

const char* sys = "";

int err_rpt(int err, const char* msg) {
  // Only the low 16 bits count: 65536 becomes 0 and prints nothing, 65535 becomes -1.
  const int code = static_cast<int16_t>(static_cast<uint16_t>(err));
  if (code == 0) return 0;
  std::fprintf(stderr, "[%s] %s : %s\n", sys, std::strerror(code), msg);
  return code;
}
