// SPDX-License-Identifier: BSD-2-Clause
// A sound file read as one channel of samples: the mean of its channels,
// only the part asked for, never more than a bound.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct Recording {
  int rate = 0;                // frames per second
  double start = 0;            // seconds from the file's start to samples[0]
  double file_seconds = 0;     // the whole file's length
  std::vector<float> samples;  // mean of the channels, full scale 1
};

struct SoundPart {
  double from = 0;                      // seconds
  double length = 0;                    // seconds; 0 for the rest of the file
  size_t max_frames = size_t{1} << 23;  // about 3 minutes at 48000/s
};

// Why a file was refused: an error number for the report and a message.
struct Refusal {
  int err = 0;
  std::string message;
  // Takes the reason and returns false, for `return why.refuse(...)`.
  bool refuse(int error, std::string text) {
    err = error;
    message = std::move(text);
    return false;
  }
};

// Seconds as the messages show them: "0.250 s".
std::string seconds_text(double seconds);

// Reads the part of the file at path; on failure fills why and returns false.
bool read_sound(const std::string& path, const SoundPart& part, Recording& sound, Refusal& why);
// The same for a file held in memory; name is what messages call it.
bool read_sound(const void* data, size_t size, const std::string& name, const SoundPart& part, Recording& sound,
                Refusal& why);
