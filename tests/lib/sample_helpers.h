// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the waveform tests: decoding sample buffers, running a
// generator into a marked buffer, and setting the verbosity for one test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "generators.h"

// Filler that marks bytes no generator was meant to write.
constexpr unsigned char kUntouched = 0xA5;

inline std::vector<int> decode(const unsigned char* bytes, size_t samples, int bits) {
  std::vector<int> values(samples);
  for (size_t i = 0; i < samples; ++i) {
    if (bits == 16) {
      int16_t v;
      std::memcpy(&v, bytes + 2 * i, 2);
      values[i] = v;
    } else {
      values[i] = bytes[i];
    }
  }
  return values;
}

inline std::vector<unsigned char> encode16(const std::vector<int>& samples) {
  std::vector<unsigned char> bytes(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<int16_t>(samples[i]);
    std::memcpy(bytes.data() + 2 * i, &v, 2);
  }
  return bytes;
}

inline std::vector<unsigned char> encode8(const std::vector<int>& samples) {
  return std::vector<unsigned char>(samples.begin(), samples.end());
}

struct Generated {
  int bits = 16;
  int count = 0;
  std::vector<unsigned char> bytes;  // the whole buffer, untouched bytes still kUntouched
  std::vector<int> samples() const { return decode(bytes.data(), count > 0 ? count : 0, bits); }
};

// Runs a generator with room for `room` samples (of the given size).
inline Generated run_generator(genfunc fn, unsigned frequency, int scale, unsigned rate, int parameter, int bits,
                               size_t room) {
  Generated g;
  g.bits = bits;
  g.bytes.assign(room * (bits == 16 ? 2 : 1), kUntouched);
  g.count = fn(g.bytes.data(), static_cast<unsigned>(g.bytes.size()), frequency, scale, rate, parameter, bits);
  return g;
}

inline bool all_untouched(const std::vector<unsigned char>& bytes, size_t from = 0) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

// Sets vflg for the life of the object.
class Verbosity {
 public:
  explicit Verbosity(int level) : saved_(vflg) { vflg = level; }
  ~Verbosity() { vflg = saved_; }
  Verbosity(const Verbosity&) = delete;
  Verbosity& operator=(const Verbosity&) = delete;

 private:
  int saved_;
};
