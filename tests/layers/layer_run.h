// SPDX-License-Identifier: BSD-2-Clause
// What the tests on the sound layers share: the layer script, the
// environment and patience its daemon needs, and following a recording
// through toneloom's mixer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "paths.h"
#include "process.h"
#include "term_harness.h"
#include "wavegen.h"

constexpr int kRate = 22050;
// A run of zero samples this long inside what was played is a gap: a tone
// crosses zero in single samples.
constexpr size_t kGapSamples = 8;

inline std::string layer_script() { return source_path("tests/layers/oss-layer"); }

// In a sanitizer build, what the layers' libraries leave allocated at the
// end is not reported as the program's leak.
inline std::vector<std::string> layer_test_env() {
  return {"LSAN_OPTIONS=suppressions=" + source_path("tests/layers/lsan.supp")};
}

inline RunOptions patient() {
  RunOptions options;
  options.env = layer_test_env();
  options.timeout_ms = 60000;  // the daemon starts slowly on a loaded machine
  return options;
}

// The value of a number field with places as the screen shows it: "0.5000" is 5000.
inline int field_value(const std::string& text) {
  std::string digits;
  for (const char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits.empty() ? -1 : std::stoi(digits);
}

// Moves to the second harmonic's amplitude and types 5000 a digit at a
// time; returns the amplitudes the field showed in turn (5, 50, 500, 5000).
// Each key is waited for on the screen: a quiet screen on a loaded machine
// may only mean the key has not been read yet, and an amplitude missed here
// is a stage the mix would seem to leave.
template <typename Field>
inline std::vector<int> set_second_harmonic_to_half(harness::Terminal& term, Field field) {
  static constexpr const char* shown[] = {"0.0005", "0.0050", "0.0500", "0.5000"};
  std::vector<int> amplitudes;
  term.send_key(harness::Key::Tab);
  term.send_key(harness::Key::Tab);
  if (!term.wait_until([&] { return term.cursor().row == 10; }, std::chrono::seconds(30))) return amplitudes;
  for (const char* expected : shown) {
    term.send_text(amplitudes.empty() ? "5" : "0");
    if (!term.wait_until([&] { return field(term) == expected; }, std::chrono::seconds(30))) break;
    amplitudes.push_back(field_value(expected));
  }
  return amplitudes;
}

// Waits until a signal sent to pid is no longer pending, that is, has been
// handed to the process. A second signal of the same kind sent before that
// merges with the first, which a held-up process would otherwise turn into
// one signal.
inline bool wait_delivered(pid_t pid, int signal_number, std::chrono::milliseconds timeout) {
  const unsigned long long bit = 1ULL << (signal_number - 1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    unsigned long long pending = 0;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) pending |= std::stoull(line.substr(7), nullptr, 16);
    if (!(pending & bit)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits until the processes named in a file (the layer's recorder and
// daemon) have ended; they are not our children, so their ends are watched.
inline bool wait_gone(const std::string& pid_file, std::chrono::milliseconds timeout) {
  std::istringstream pids(read_file(pid_file));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (std::string pid; pids >> pid;) {
    for (;;) {
      const std::string stat = read_file("/proc/" + pid + "/stat");
      const size_t paren = stat.rfind(')');
      if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0)) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

// Where `played` (which starts with a zero sample) lies in `capture`, judged by
// the first sound; compares sample for sample as far as the capture goes.
struct Comparison {
  size_t compared = 0;
  size_t mismatches = 0;
  size_t first_mismatch = 0;
};
// One channel of interleaved stereo frames.
inline std::vector<int16_t> channel_of(std::span<const int16_t> frames, size_t channel) {
  std::vector<int16_t> samples;
  for (size_t i = channel; i < frames.size(); i += 2) samples.push_back(frames[i]);
  return samples;
}

// Frames whose right sample is not the left one inverted.
inline size_t not_inverted(std::span<const int16_t> left, std::span<const int16_t> right) {
  size_t count = 0;
  for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) count += right[i] != -left[i];
  return count + std::max(left.size(), right.size()) - std::min(left.size(), right.size());
}

inline Comparison compare_played(std::span<const int16_t> capture, std::span<const int16_t> played) {
  Comparison c;
  const Span heard = sounding_span(capture);
  const Span sent = sounding_span(played);
  if (heard.size() == 0 || heard.begin < sent.begin) return c;
  const size_t offset = heard.begin - sent.begin;
  for (size_t i = 0; i < played.size() && offset + i < capture.size(); ++i, ++c.compared) {
    if (capture[offset + i] == played[i]) continue;
    if (c.mismatches++ == 0) c.first_mismatch = i;
  }
  return c;
}

// The sample toneloom's mixer makes at sample i of a run of the sine table
// at `hz`: the fundamental at amplitude 1.0000 (10000) and the second
// harmonic at `second`, every other harmonic at 0.
inline int16_t mixed_sample(const int16_t* sine, int hz, int second, size_t i) {
  const int64_t fundamental = sine[static_cast<size_t>(hz) * i % kRate];
  if (second == 0) return static_cast<int16_t>(fundamental);
  const int64_t harmonic = sine[2 * static_cast<size_t>(hz) * i % kRate];
  return static_cast<int16_t>((10000 * fundamental + second * harmonic) / (10000 + second));
}

// Follows a recording of such a run sample by sample while the second
// harmonic's amplitude takes the values `second` in turn. The run starts
// with sin 0 = 0, one sample before the first sound.
struct Followed {
  size_t samples = 0;  // samples that matched, from the run's start
  size_t stage = 0;    // index in `second` reached
  std::vector<size_t> starts{0};  // the sample of the run where each stage reached began
  bool diverged = false;
  int16_t got = 0;
};
inline Followed follow_mixer(std::span<const int16_t> capture, const int16_t* sine, int hz, const std::vector<int>& second) {
  Followed f;
  const Span heard = sounding_span(capture);
  if (heard.begin == 0) return f;
  for (size_t i = 0; heard.begin - 1 + i < heard.end; ++i, ++f.samples) {
    const int16_t got = capture[heard.begin - 1 + i];
    if (got == mixed_sample(sine, hz, second[f.stage], i)) continue;
    size_t next = f.stage + 1;
    while (next < second.size() && got != mixed_sample(sine, hz, second[next], i)) ++next;
    if (next == second.size()) {
      f.diverged = true;
      f.got = got;
      return f;
    }
    f.stage = next;
    f.starts.push_back(i);
  }
  return f;
}

// The base tables toneloom builds, kept for the length of a test.
class Tables {
 public:
  Tables(unsigned rate, int bits) { genAllWaveforms(&names_, &tables_, 1, rate, bits); }
  ~Tables() {
    for (int i = 0; tables_ && tables_[i]; ++i) std::free(tables_[i]);
    std::free(tables_);
  }
  Tables(const Tables&) = delete;
  const unsigned char* sine() const { return tables_[0]; }

 private:
  const char** names_ = nullptr;
  unsigned char** tables_ = nullptr;
};

// The last lines on the restored terminal that are not blank.
inline std::vector<std::string> last_lines(const harness::Terminal& term, size_t count) {
  std::vector<std::string> found;
  const auto lines = split_lines(term.screen_text());
  for (auto it = lines.rbegin(); it != lines.rend() && found.size() < count; ++it)
    if (it->find_first_not_of(' ') != std::string::npos)
      found.insert(found.begin(), it->substr(0, it->find_last_not_of(' ') + 1));
  return found;
}

// The end report that -v printed for device (`ALSA device "default"`) as
// the last line on the restored terminal.
struct EndReport {
  bool read = false;
  unsigned long underruns = 0;
  int delay_ms = 0;
};
inline EndReport end_report(const std::string& line, const std::string& device) {
  EndReport report;
  const std::string format = device + ": underruns %lu, largest delay %d ms.";
  report.read = std::sscanf(line.c_str(), format.c_str(), &report.underruns, &report.delay_ms) == 2;
  return report;
}
inline EndReport end_report(const harness::Terminal& term, const std::string& device) {
  const auto end = last_lines(term, 1);
  return end.size() == 1 ? end_report(end[0], device) : EndReport{};
}
