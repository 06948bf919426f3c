// SPDX-License-Identifier: BSD-2-Clause
#include "sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Rates outside these are not taken for sound (a damaged header, mostly).
constexpr int kRateMin = 1000;
constexpr int kRateMax = 768000;
constexpr sf_count_t kChunkFrames = 4096;

struct Closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using File = std::unique_ptr<SNDFILE, Closer>;

// A file in memory, for libsndfile's virtual I/O.
struct Memory {
  const unsigned char* data;
  sf_count_t size;
  sf_count_t at;
};

sf_count_t memory_length(void* user) { return static_cast<Memory*>(user)->size; }
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.at : m.size;
  m.at = std::clamp<sf_count_t>(base + offset, 0, m.size);
  return m.at;
}
sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, m.size - m.at);
  if (n > 0) std::memcpy(out, m.data + m.at, static_cast<size_t>(n));
  m.at += n;
  return n;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<Memory*>(user)->at; }

// libsndfile reports a data length past the file's end in its log only
// ("data : 44100 (should be 19956)"). A length of 0 or near 2^31 is what a
// writer that could not seek back leaves: such a file is whole.
bool log_says_truncated(SNDFILE* file) {
  char log[8192] = "";
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  if (std::strstr(log, "truncated")) return true;
  for (const char* line = log; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr) {
    unsigned long long said = 0, real = 0;
    if (std::sscanf(line, "data : %llu (should be %llu)", &said, &real) == 2 && said > real && said > 0 &&
        said < 0x7fff0000ull)
      return true;
  }
  return false;
}

bool read_open(SNDFILE* raw, const SF_INFO& info, const std::string& name, const SoundPart& part, Recording& sound,
               Refusal& why) {
  File file(raw);
  if (info.samplerate < kRateMin || info.samplerate > kRateMax || info.channels < 1)
    return why.refuse(EINVAL, name + " is not a sound file: a rate of " + std::to_string(info.samplerate) + "/s and " +
                              std::to_string(info.channels) + " channels");
  if (info.frames <= 0) return why.refuse(EINVAL, name + " holds no sound");
  const double rate = info.samplerate;
  sound = {};
  sound.rate = info.samplerate;
  sound.file_seconds = static_cast<double>(info.frames) / rate;
  if (!(part.from >= 0)) return why.refuse(EINVAL, "--from must be 0 or more seconds");
  const double first = std::floor(part.from * rate + 0.5);
  if (first >= static_cast<double>(info.frames))
    return why.refuse(EINVAL, "--from " + seconds_text(part.from) + " is past the end of " + name + " (" +
                              seconds_text(sound.file_seconds) + ")");
  const auto skip = static_cast<sf_count_t>(first);
  sound.start = static_cast<double>(skip) / rate;
  // Compared as doubles: a length or bound past what a count holds is
  // simply more than the file has.
  double wanted_frames = std::min(static_cast<double>(info.frames - skip), static_cast<double>(part.max_frames));
  if (part.length > 0) wanted_frames = std::min(wanted_frames, std::ceil(part.length * rate));
  const auto wanted = static_cast<sf_count_t>(wanted_frames);

  // Seeking is not always possible (some formats, damaged files): read
  // through to the start instead.
  sf_count_t skipped = skip > 0 ? sf_seek(file.get(), skip, SEEK_SET) : 0;
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * channels);
  if (skipped != skip) {
    skipped = 0;
    sf_seek(file.get(), 0, SEEK_SET);
    while (skipped < skip) {
      const sf_count_t got = sf_readf_float(file.get(), chunk.data(), std::min(kChunkFrames, skip - skipped));
      if (got <= 0) break;
      skipped += got;
    }
    if (skipped < skip) return why.refuse(EINVAL, name + " is truncated or damaged before " + seconds_text(part.from));
  }

  sound.samples.reserve(static_cast<size_t>(wanted));
  while (static_cast<sf_count_t>(sound.samples.size()) < wanted) {
    const sf_count_t ask = std::min(kChunkFrames, wanted - static_cast<sf_count_t>(sound.samples.size()));
    const sf_count_t got = sf_readf_float(file.get(), chunk.data(), ask);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      double sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += chunk[static_cast<size_t>(i) * channels + c];
      const double mean = sum / static_cast<double>(channels);
      // Damaged floating-point data must not reach the sums.
      sound.samples.push_back(std::isfinite(mean) ? static_cast<float>(mean) : 0.0f);
    }
  }
  // Some tools write floating-point files at the integer scale (a peak of
  // 32767): such a file is scaled to full scale 1, never clipped, for the
  // ratios between harmonics do not depend on the scale.
  float peak = 0;
  for (float v : sound.samples) peak = std::max(peak, std::abs(v));
  if (peak > 1)
    for (float& v : sound.samples) v /= peak;
  if (static_cast<sf_count_t>(sound.samples.size()) < wanted || sf_error(file.get()) != SF_ERR_NO_ERROR ||
      log_says_truncated(file.get()))
    return why.refuse(EINVAL, name + " is truncated or damaged: " +
                              (sf_error(file.get()) ? std::string(sf_strerror(file.get())) + " after "
                                                    : std::string("it ends after ")) +
                              seconds_text(sound.start + static_cast<double>(sound.samples.size()) / rate));
  return true;
}

}  // namespace

std::string seconds_text(double seconds) {
  char text[32];
  // Past a billion seconds the milliseconds tell nothing and the digits
  // would not fit.
  std::snprintf(text, sizeof text, std::abs(seconds) < 1e9 ? "%.3f s" : "%.4g s", seconds);
  return text;
}

bool read_sound(const std::string& path, const SoundPart& part, Recording& sound, Refusal& why) {
  // libsndfile's own message for a missing file is vague; the system's is
  // not. Not blocking: a FIFO in the file's place must not hang.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    why = {errno, "cannot open " + path};
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  if (!S_ISREG(st.st_mode)) return why.refuse(EINVAL, path + " is not a regular file");
  if (st.st_size == 0) return why.refuse(EINVAL, path + " is empty");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return why.refuse(EINVAL, path + " is not a sound file libsndfile reads (" + sf_strerror(nullptr) + ")");
  return read_open(file, info, path, part, sound, why);
}

bool read_sound(const void* data, size_t size, const std::string& name, const SoundPart& part, Recording& sound,
                Refusal& why) {
  if (size == 0) return why.refuse(EINVAL, name + " is empty");
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  Memory memory{static_cast<const unsigned char*>(data), static_cast<sf_count_t>(size), 0};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (!file) return why.refuse(EINVAL, name + " is not a sound file libsndfile reads (" + sf_strerror(nullptr) + ")");
  return read_open(file, info, name, part, sound, why);
}
