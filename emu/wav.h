// SPDX-License-Identifier: BSD-2-Clause
// WAV capture of what a program plays: a RIFF header that matches the
// granted format, rewritten after every append so the file is always
// readable, and the conversion of formats WAV does not store as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "own_file.h"

namespace ossemu {

struct WavFormat {
  int rate = 0, channels = 0, format = 0;  // format: an OSS format code
  bool operator==(const WavFormat&) const = default;
};

// Whether the format can be captured: linear 8 and 16-bit, mu-law, A-law.
bool capturable(int format);
// The 44-byte header for data_bytes of samples played in the format.
std::array<unsigned char, 44> wav_header(const WavFormat& format, uint32_t data_bytes);
// The name of the index-th file (from 1): base, then base.2.wav, ... for a
// base ending in ".wav", else base.2, base.3, ...
std::string capture_name(const std::string& base, int index);

// Turns played bytes into stored bytes; a sample split between two writes
// is completed by the next one.
class SampleConverter {
 public:
  explicit SampleConverter(int format) : format_(format) {}
  // False for formats stored as played, which need no copy.
  bool changes_bytes() const;
  std::vector<unsigned char> convert(const unsigned char* data, size_t size);

 private:
  int format_;
  std::vector<unsigned char> partial_;
};

// One capture file. Opening and closing go through the functions given, so
// the preload library can hand in the real ones.
class WavFile {
 public:
  using OpenFn = int (*)(const char*, int, ...);
  using CloseFn = int (*)(int);

  WavFile(OpenFn open_fn, CloseFn close_fn) : file_(open_fn, close_fn) {}
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Starts the file with an empty data chunk; false (errno set) on failure.
  bool begin(const std::string& path, const WavFormat& format);
  // Appends played bytes and brings the header up to date.
  bool append(const void* data, size_t size);
  const WavFormat& format() const { return format_; }

 private:
  OwnFile file_;
  WavFormat format_;
  SampleConverter converter_{0};
  uint32_t data_bytes_ = 0;
};

}  // namespace ossemu
