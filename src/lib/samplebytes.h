// SPDX-License-Identifier: BSD-2-Clause
// Reading and writing 16-bit samples in byte buffers (native byte order, any
// alignment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void put_sample16(unsigned char* buffer, size_t index, int16_t value) {
  std::memcpy(buffer + 2 * index, &value, sizeof value);
}

inline int16_t get_sample16(const unsigned char* buffer, size_t index) {
  int16_t value;
  std::memcpy(&value, buffer + 2 * index, sizeof value);
  return value;
}
