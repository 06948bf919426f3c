// SPDX-License-Identifier: BSD-2-Clause
// What the emulated device captured, and the fragments the mixer computes for
// given settings, for comparing the two fragment by fragment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mixer.h"
#include "paths.h"
#include "process.h"
#include "wavegen.h"

struct Wav {
  int rate = 0;
  int bits = 0;
  int channels = 0;
  std::string data;
};

inline uint32_t le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The format and sample data of a WAV file; rate 0 when there is none.
inline Wav read_wav(const std::string& path) {
  const std::string file = read_file(path);
  Wav wav;
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id = file.substr(at, 4);
    const uint32_t size = le(file, at + 4, 4);
    if (id == "fmt ") {
      wav.channels = static_cast<int>(le(file, at + 10, 2));
      wav.rate = static_cast<int>(le(file, at + 12, 4));
      wav.bits = static_cast<int>(le(file, at + 22, 2));
    } else if (id == "data") {
      wav.data = file.substr(at + 8, size);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

// The mixer's fragments for fixed settings, starting at each harmonic's
// phase (0 unless given): fragment k
// of n frames, as the device receives it.
class Expected {
 public:
  Expected(unsigned rate, int bits, int wave, int freq, std::vector<int> levels, int frames, int per_frame = 1,
           std::vector<int> phases = {})
      : rate_(rate),
        bits_(bits),
        wave_(wave),
        freq_(freq),
        levels_(std::move(levels)),
        frames_(frames),
        per_frame_(per_frame),
        phases_(std::move(phases)) {
    genAllWaveforms(&names_, &tables_, 1, rate, bits);
  }
  ~Expected() {
    for (int i = 0; tables_ && tables_[i]; ++i) free(tables_[i]);
    free(tables_);
  }
  Expected(const Expected&) = delete;

  size_t bytes() const { return static_cast<size_t>(frames_ * per_frame_ * (bits_ == 16 ? 2 : 1)); }

  // Fragment k with the amplitudes `levels` (the phases do not depend on them).
  std::string fragment(long k, const std::vector<int>& levels) const {
    std::vector<uint32_t> off(levels.size());
    const uint64_t moved = static_cast<uint64_t>(frames_) * static_cast<uint64_t>(k) % rate_;
    for (size_t j = 1; j <= off.size(); ++j)
      off[j - 1] = static_cast<uint32_t>((j * static_cast<uint64_t>(freq_) % rate_ * moved +
                                          (j <= phases_.size() ? phase_entries(phases_[j - 1], rate_) : 0)) %
                                         rate_);
    std::vector<int16_t> mono(static_cast<size_t>(frames_), 0);
    const bool mixed = bits_ == 16
                           ? mix_fragment(mono.data(), frames_, reinterpret_cast<const int16_t*>(tables_[wave_]), 0,
                                          rate_, freq_, levels.data(), static_cast<int>(levels.size()), off.data())
                           : mix_fragment(mono.data(), frames_, reinterpret_cast<const uint8_t*>(tables_[wave_]), 128,
                                          rate_, freq_, levels.data(), static_cast<int>(levels.size()), off.data());
    if (!mixed) std::fill(mono.begin(), mono.end(), int16_t{0});
    std::string out;
    for (int16_t sample : mono) {
      for (int c = 0; c < per_frame_; ++c) {
        if (bits_ == 16) {
          out += static_cast<char>(static_cast<uint16_t>(sample) & 0xff);
          out += static_cast<char>(static_cast<uint16_t>(sample) >> 8);
        } else {
          out += static_cast<char>(std::clamp(sample + 128, 0, 255));
        }
      }
    }
    return out;
  }
  std::string fragment(long k) const { return fragment(k, levels_); }

 private:
  unsigned rate_;
  int bits_, wave_, freq_;
  std::vector<int> levels_;
  int frames_, per_frame_;
  std::vector<int> phases_;  // degrees; empty: all 0
  const char** names_ = nullptr;
  unsigned char** tables_ = nullptr;
};

// Walks the capture fragment by fragment from phase 0 through the amplitude
// settings in `steps`, which take effect in that order, each from some
// fragment on (a step may last no fragment). Returns the index of the step
// each fragment matched, or stops at the first fragment that matches none
// (its index is then -1).
// fragment(k, s) is fragment k as step s makes it.
template <typename Fragment>
std::vector<int> match_fragments(const std::string& capture, size_t size, size_t steps, Fragment fragment) {
  std::vector<int> matched;
  size_t step = 0;
  for (size_t at = 0, k = 0; at + size <= capture.size(); at += size, ++k) {
    const std::string got = capture.substr(at, size);
    size_t s = step;
    while (s < steps && fragment(static_cast<long>(k), s) != got) ++s;
    if (s == steps) {
      matched.push_back(-1);
      return matched;
    }
    step = s;
    matched.push_back(static_cast<int>(s));
  }
  return matched;
}

inline std::vector<int> match_steps(const std::string& capture, const Expected& expected,
                                    const std::vector<std::vector<int>>& steps) {
  return match_fragments(capture, expected.bytes(), steps.size(),
                         [&](long k, size_t s) { return expected.fragment(k, steps[s]); });
}

// The command line that runs toneloom on the emulated device with the
// instant clock, a log and a capture in dir.
inline std::vector<std::string> toneloom_on_emulator(const std::string& dir, const std::vector<std::string>& emulator,
                                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {bin_path("ossemu"),    "--clock", "instant",           "--log",
                                   dir + "/requests.log", "--wav",   dir + "/capture.wav"};
  argv.insert(argv.end(), emulator.begin(), emulator.end());
  argv.push_back("--");
  argv.push_back(bin_path("toneloom"));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Index of a waveform in the base tables' list.
inline int waveform_index(const std::string& name) {
  const char* const* names = getWavNames();
  for (int i = 0; names[i]; ++i)
    if (name == names[i]) return i;
  return -1;
}

// Amplitudes of 13 harmonics: the fundamental at 1.0000, harmonic 2 at `second`.
inline std::vector<int> amplitudes(int second = 0) {
  std::vector<int> levels(13, 0);
  levels[0] = 10000;
  levels[1] = second;
  return levels;
}
