// SPDX-License-Identifier: BSD-2-Clause
#include "analyse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "harmonics.h"
#include "pitch.h"
#include "tuning.h"

namespace {

constexpr double kBlockSeconds = 0.1;     // long enough to tell the harmonics apart, short against vibrato
constexpr double kBlockPeriods = 12;      // what refine_pitch needs to tell a block's own fundamental
constexpr double kOneFundamental = 0.01;  // weights within this of the blocks': one fundamental explains the stretch

// Weights with the largest 1 of the harmonics both a and b measured.
double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double top_a = 0, top_b = 0;
  for (size_t j = 0; j < a.size(); ++j) {
    if (a[j] < 0 || b[j] < 0) continue;
    top_a = std::max(top_a, a[j]);
    top_b = std::max(top_b, b[j]);
  }
  if (!(top_a > 0) || !(top_b > 0)) return 0;
  double largest = 0;
  for (size_t j = 0; j < a.size(); ++j)
    if (a[j] >= 0 && b[j] >= 0) largest = std::max(largest, std::abs(a[j] / top_a - b[j] / top_b));
  return largest;
}

// The stretch in blocks of about 0.1 s, each fitted at its own fundamental
// near hz, the amplitudes RMS-averaged over the blocks. They replace the
// fit over the whole stretch when its weights differ from theirs: then one
// fundamental does not explain the stretch. A harmonic too near half the
// rate for a block to measure keeps the whole stretch's.
void heard_in_blocks(const float* x, size_t length, int rate, double hz, std::vector<double>& amplitude) {
  // Blocks of 0.1 s at most, but of kBlockPeriods at least.
  const double seconds_blocks = std::ceil(static_cast<double>(length) / (kBlockSeconds * rate));
  const double period_blocks = std::floor(static_cast<double>(length) * hz / (kBlockPeriods * rate));
  const auto blocks = static_cast<size_t>(std::min(seconds_blocks, period_blocks));
  if (blocks < 2) return;
  const size_t size = length / blocks;
  std::vector<double> power(amplitude.size(), 0.0);
  std::vector<size_t> measured(amplitude.size(), 0);
  for (size_t b = 0; b < blocks; ++b) {
    const float* block = x + b * size;
    const double own = refine_pitch(block, size, rate, hz);
    const std::vector<double> heard = harmonic_amplitudes(block, size, rate, own, static_cast<int>(amplitude.size()));
    for (size_t j = 0; j < heard.size(); ++j) {
      if (heard[j] < 0) continue;
      power[j] += heard[j] * heard[j];
      ++measured[j];
    }
  }
  std::vector<double> heard(amplitude.size(), -1.0);
  for (size_t j = 0; j < heard.size(); ++j)
    if (measured[j] == blocks) heard[j] = std::sqrt(power[j] / static_cast<double>(blocks));
  if (largest_difference(amplitude, heard) <= kOneFundamental) return;
  for (size_t j = 0; j < heard.size(); ++j)
    if (heard[j] >= 0) amplitude[j] = heard[j];
}

}  // namespace

std::string harmonics_problem(int harmonics) {
  if (harmonics <= kHarmonicsMax) return "";
  return std::to_string(harmonics) + " harmonics: at most " + std::to_string(kHarmonicsMax) + " are measured";
}

std::string fundamental_too_low(double hz, double seconds, const std::string& name) {
  char text[96] = "";
  if (std::lround(hz) < 1) {
    std::snprintf(text, sizeof text, "--fundamental %g Hz would be saved as 0 Hz; give 0.5 Hz or more", hz);
    return text;
  }
  if (hz * seconds >= 1) return "";
  std::snprintf(text, sizeof text, "--fundamental %g Hz is too low for the ", hz);
  std::string message = text + seconds_text(seconds) + " of " + name + " analysed, which must hold a whole period";
  std::snprintf(text, sizeof text, " (%.3g Hz or more)", 1 / seconds);
  return message + text;
}

bool analyse_sound(const Recording& sound, const std::string& name, const AnalyseAsk& ask, Analysis& out,
                   Refusal& why) {
  out = {};
  const std::vector<float>& x = sound.samples;
  const int rate = sound.rate;
  if (const std::string too_many = harmonics_problem(ask.harmonics); !too_many.empty())
    return why.refuse(EINVAL, too_many);
  if (ask.length > 0 && ask.length < kStretchMin)
    return why.refuse(EINVAL, "--length must be at least " + seconds_text(kStretchMin));
  const auto shortest = static_cast<size_t>(std::ceil(kStretchMin * rate));
  if (x.size() < shortest)
    return why.refuse(EINVAL, name + " has " + seconds_text(static_cast<double>(x.size()) / rate) +
                                  " of sound from " + seconds_text(sound.start) + ", shorter than the " +
                                  seconds_text(kStretchMin) + " needed");
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  if (!audible(peak)) return why.refuse(EINVAL, name + " is silent");

  // The stretch: all that was read when its length was asked for, else
  // the steadiest.
  const bool searched = ask.length <= 0;
  const auto longest = static_cast<size_t>(kStretchMax * rate);
  size_t start = 0, length = searched ? std::min(x.size(), longest) : x.size();
  double hz = ask.fundamental;
  if (hz > 0) {
    if (hz >= rate / 2.0) return why.refuse(EINVAL, "--fundamental is at or above half the rate of " + name);
    if (const std::string low = fundamental_too_low(hz, static_cast<double>(length) / rate, name); !low.empty())
      return why.refuse(EINVAL, low);
  } else {
    const PitchTrack track = track_pitch(x.data(), x.size(), rate);
    if (searched) {
      const Stretch stretch = steadiest_stretch(track, x.size(), shortest, longest);
      start = stretch.start;
      length = stretch.length;
      hz = stretch.hz;
    } else {
      hz = stretch_pitch(track, 0, x.size());
    }
    if (!(hz > 0))
      return why.refuse(EINVAL, "No fundamental found in " + name + ": no steady tone of " +
                                    seconds_text(kStretchMin) + " or more");
    hz = refine_pitch(x.data() + start, length, rate, hz);
  }

  std::vector<double> phase;
  std::vector<double> amplitude =
      harmonic_amplitudes(x.data() + start, length, rate, hz, std::max(ask.harmonics, 1), &phase);
  // A fundamental found is one fundamental for the whole stretch; where the
  // pitch moves within it (vibrato), short blocks each at their own hear
  // the note as it sounds.
  if (ask.fundamental <= 0) heard_in_blocks(x.data() + start, length, rate, hz, amplitude);
  const double strongest = *std::max_element(amplitude.begin(), amplitude.end());
  if (!(strongest > 1e-6) || !std::isfinite(strongest))
    return why.refuse(EINVAL, "No fundamental found in " + name + ": no harmonic of " +
                                  std::to_string(std::lround(hz)) + " Hz is there");

  out.rate = rate;
  out.start = sound.start + static_cast<double>(start) / rate;
  out.length = static_cast<double>(length) / rate;
  out.hz = hz;
  const long long pitch = std::llround(hz * 100);
  out.freq = static_cast<int>(pitch / 100);
  out.fraction = static_cast<int>(pitch % 100);
  out.a4 = ask.a4;
  for (size_t j = 0; j < amplitude.size(); ++j) {
    HarmonicRow row;
    row.number = static_cast<int>(j + 1);
    if (amplitude[j] >= 0) {
      row.amplitude = amplitude[j] / strongest;
      row.level = static_cast<int>(std::lround(row.amplitude * 10000));
    }
    row.not_played = static_cast<unsigned long long>(row.number) * static_cast<unsigned long long>(pitch) >=
                     static_cast<unsigned long long>(ask.play_rate / 2) * 100;
    // Harmonic j's phase where the fundamental's is 0: j x w x t later.
    if (row.level > 0) {
      const double turns = (phase[j] - static_cast<double>(j + 1) * phase[0]) / (2 * std::numbers::pi);
      row.phase = static_cast<int>(std::lround((turns - std::floor(turns)) * 360)) % 360;
    }
    out.levels.push_back(row.level);
    out.rows.push_back(row);
  }
  // All 0 (a preset line as before phases) keeps none.
  for (const HarmonicRow& row : out.rows)
    if (row.phase != 0) {
      for (const HarmonicRow& each : out.rows) out.phases.push_back(each.phase);
      break;
    }
  return true;
}

bool analyse_file(const std::string& path, const AnalyseAsk& ask, Analysis& out, Refusal& why) {
  SoundPart part;
  part.from = ask.from;
  part.length = ask.length;
  part.max_frames = ask.max_frames;
  Recording sound;
  if (!read_sound(path, part, sound, why)) return false;
  return analyse_sound(sound, path, ask, out, why);
}

std::string analysis_table(const Analysis& a, const std::string& name) {
  char line[160];
  std::snprintf(line, sizeof line, "%s: fundamental %.2f Hz, from %.3f s for %.3f s at %d/s, ", name.c_str(), a.hz,
                a.start, a.length, a.rate);
  const int pitch = a.freq * 100 + a.fraction;
  std::string text = line + (pitch > 0 ? describe_pitch(pitch, a.a4) : std::string("no note")) + "\n";
  text += "harmonic   frequency   amplitude      dB\n";
  for (const HarmonicRow& row : a.rows) {
    const long long hz = std::llround(row.number * (a.freq + a.fraction / 100.0));
    if (row.amplitude < 0) {
      std::snprintf(line, sizeof line, "%8d %8lld Hz %11s %7s  not measured: at or near half the file's rate\n",
                    row.number, hz, "-", "-");
    } else {
      char db[16] = "-inf";
      if (row.amplitude > 0) std::snprintf(db, sizeof db, "%.1f", 20 * std::log10(row.amplitude));
      std::snprintf(line, sizeof line, "%8d %8lld Hz %6d.%04d %7s%s\n", row.number, hz, row.level / 10000,
                    row.level % 10000, db, row.not_played ? "  skipped: at or above rate/2" : "");
    }
    text += line;
  }
  return text;
}

std::string name_from_file(const std::string& path, size_t max_bytes) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& c : name)
    if (c <= ' ' || c > '~') c = '_';
  if (!name.empty() && name[0] == '#') name[0] = '_';
  if (name.empty()) name = "analysed";
  return name.substr(0, max_bytes);
}
