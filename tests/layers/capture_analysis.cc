// SPDX-License-Identifier: BSD-2-Clause
#include "capture_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace {

// Reads 16-bit PCM WAV files and measures their samples: where the sound lies, how long the
// silences in it are, how strong a partial is and at what frequency. Reading walks the chunks in
// file order, so the format must come before the data; failure gives an empty optional, with the
// reason in an optional string. The frequency search takes a coarse peak from a zero-padded FFT
// and refines it with the same windowed sum that measures levels. Nothing is kept between calls,
// and the measurements treat their input as one channel.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::optional<WavData> fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return std::nullopt;
}

std::vector<double> hann(size_t n) {
  std::vector<double> w(n);
  // Dividing by n rather than n - 1 makes the window periodic: its weights sum to n / 2, which the
  // 4 / n scale in windowed_level relies on.
  for (size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  return w;
}

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    // j counts in bit-reversed order by carrying from the top bit down: for n = 8 it takes 4, 2,
    // 6, 1, 5, 3, 7. Swapping only when i < j exchanges each pair once; a second swap would undo
    // it.
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

}  // namespace

std::optional<WavData> read_wav(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(why, path + ": cannot be read");
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return fail(why, path + ": not a WAV file (" + std::to_string(file.size()) + " bytes)");
  WavData wav;
  for (size_t at = 12; at + 8 <= file.size();) {
    const unsigned char* chunk = file.data() + at;
    const size_t body = at + 8;
    size_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > file.size()) return fail(why, path + ": short fmt chunk");
      const unsigned char* f = file.data() + body;
      wav.channels = le16(f + 2);
      wav.rate = static_cast<int>(le32(f + 4));
      wav.bits = le16(f + 14);
      const unsigned tag = le16(f);
      if ((tag != 1 && tag != 0xfffe) || wav.bits != 16)
        return fail(why, path + ": not 16-bit PCM (format " + std::to_string(tag) + ", " + std::to_string(wav.bits) + " bits)");
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // bits stays 0 until a fmt chunk has been accepted, so it also tells whether one came first.
      if (wav.bits != 16) return fail(why, path + ": data before fmt");
      // The loop condition keeps body within the file, so the subtraction cannot wrap. Clamping
      // keeps the sample loop inside the buffer, and an odd last byte is dropped by size / 2.
      if (size == 0 || size > file.size() - body) size = file.size() - body;
      wav.samples.resize(size / 2);
      for (size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = static_cast<int16_t>(le16(file.data() + body + 2 * i));
      return wav;
    }
    // Chunks are padded to an even length: a body of 5 bytes is followed by one pad byte.
    at = body + size + (size & 1);
  }
  return fail(why, path + ": no data chunk");
}

Span sounding_span(std::span<const int16_t> samples) {
  const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
  if (first == samples.end()) return {};
  const auto last = std::find_if(samples.rbegin(), samples.rend(), [](int16_t s) { return s != 0; });
  // The distance from the reverse iterator to rend is already one past the last sound: {0, 3, 0}
  // gives begin 1 and end 2.
  return {static_cast<size_t>(first - samples.begin()), static_cast<size_t>(samples.rend() - last)};
}

size_t longest_zero_run(std::span<const int16_t> samples) {
  size_t run = 0, longest = 0;
  for (const int16_t s : samples) {
    run = s == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

namespace {

// Goertzel at a frequency that need not fall on a bin.
double windowed_level(std::span<const int16_t> samples, const std::vector<double>& w, double rate, double hz) {
  const size_t n = samples.size();
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = w[i] * samples[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude comes from the last two states alone; rounding can take it just below
  // zero, hence the clamp before the root.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A Hann window halves a partial's amplitude; a real tone splits it in two.
  return std::sqrt(std::max(power, 0.0)) * 4 / static_cast<double>(n);
}

}  // namespace

double partial_level(std::span<const int16_t> samples, double rate, double hz) {
  if (samples.empty()) return 0;
  return windowed_level(samples, hann(samples.size()), rate, hz);
}

double strongest_partial(std::span<const int16_t> samples, double rate, double lo_hz, double hi_hz) {
  const size_t n = samples.size();
  if (n < 2) return 0;
  // Rounding up to a power of two pads with zeros: 11025 samples become 16384, which at 22050 Hz
  // makes bins about 1.35 Hz wide.
  size_t size = 1;
  while (size < n) size <<= 1;
  const std::vector<double> w = hann(n);
  std::vector<std::complex<double>> bins(size);
  for (size_t i = 0; i < n; ++i) bins[i] = w[i] * samples[i];
  fft(bins);
  const double width = rate / static_cast<double>(size);
  // Starting at bin 1 or above keeps a constant offset from being taken for a partial; the upper
  // limit stops at half the sample rate.
  const size_t lo = static_cast<size_t>(std::max(1.0, std::floor(lo_hz / width)));
  const size_t hi = std::min(size / 2, static_cast<size_t>(std::ceil(hi_hz / width)));
  size_t peak = lo;
  for (size_t k = lo; k <= hi; ++k)
    if (std::abs(bins[k]) > std::abs(bins[peak])) peak = k;
  // The true peak lies within a bin of the strongest one: search it finely.
  const double centre = static_cast<double>(peak) * width;
  double best = centre, best_level = -1;
  // Steps of a hundredth of a bin, out to 1.5 bins on either side, so the result can lie slightly
  // outside lo_hz to hi_hz.
  for (int i = -150; i <= 150; ++i) {
    const double f = centre + i * width / 100;
    const double level = windowed_level(samples, w, rate, f);
    if (level > best_level) best_level = level, best = f;
  }
  return best;
}

// The floor keeps silence finite: two zero levels give 0 dB.
double decibels(double a, double b) { return 20 * std::log10(std::max(a, 1e-12) / std::max(b, 1e-12)); }
