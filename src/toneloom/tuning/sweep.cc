// SPDX-License-Identifier: BSD-2-Clause
#include "sweep.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tuning.h"

namespace {

// The result is a view into the caller's text and must not outlive it. Carriage return counts as a
// blank, so lines ending in CRLF read like any other.
std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A number of seconds above 0 and at most a day; empty text, or why not.
std::string read_seconds(std::string_view word, double& seconds) {
  // strtod needs a terminated string, which a view does not promise, hence the copy.
  const std::string text(word);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The parse must use up the whole word, so "5s" is refused; "inf" and "nan" do parse whole, and
  // only the finite test stops them.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    return "duration '" + text + "' is not a number of seconds";
  if (value <= 0) return "duration '" + text + "' must be above 0 seconds";
  if (value > kSweepSecondsMax) return "duration '" + text + "' must be at most 86400 seconds";
  seconds = value;
  return {};
}

// Empty parts are kept: "a,,b" gives three, and empty text gives one empty part, so the result is
// never empty.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t comma = text.find(at);
    parts.push_back(trimmed(text.substr(0, comma)));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

int Sweep::highest() const {
  int most = 0;
  for (const SweepLeg& leg : legs) most = std::max({most, leg.from, leg.to});
  return most;
}

// Zero stands for no leg seen yet, since a minimum started at 0 would stay there. Legs 300 to 200
// and then 250 to 250 give 200; no legs give 0.
int Sweep::lowest() const {
  int least = 0;
  for (const SweepLeg& leg : legs)
    least = least == 0 ? std::min(leg.from, leg.to) : std::min({least, leg.from, leg.to});
  return least;
}

// Returns empty text on success or the reason for refusal; the caller's sweep is assigned only at
// the end, so a refusal leaves it as it was.
std::string parse_sweep(std::string_view text, int a4, int highest, Sweep& sweep) {
  const std::vector<std::string_view> parts = split(trimmed(text), ',');
  if (parts.size() < 3 || parts.size() > 5)
    return "a sweep is FROM,TO,SECONDS[,lin|log][,once|repeat|updown], not '" + std::string(text) + "'";
  SweepLeg leg;
  if (std::string why = parse_pitch(parts[0], a4, highest, leg.from); !why.empty()) return why;
  if (std::string why = parse_pitch(parts[1], a4, highest, leg.to); !why.empty()) return why;
  if (std::string why = read_seconds(parts[2], leg.seconds); !why.empty()) return why;
  bool shape_given = false, order_given = false, updown = false, repeat = false;
  for (size_t i = 3; i < parts.size(); ++i) {
    const std::string_view word = parts[i];
    // The two optional words may come in either order, but only one of each kind: a second "lin"
    // or "once" falls through to the refusal.
    if (!shape_given && (word == "lin" || word == "log")) {
      leg.log = word == "log";
      shape_given = true;
    } else if (!order_given && (word == "once" || word == "repeat" || word == "updown")) {
      repeat = word != "once";
      updown = word == "updown";
      order_given = true;
    } else {
      std::string why(1, '\'');  // built in steps: GCC 12 warns falsely on "'" + a temporary
      why += word;
      return why + "' is not lin, log, once, repeat or updown";
    }
  }
  Sweep read;
  read.legs.push_back(leg);
  // The way back is a second leg of the same length, so "220,440,5,updown" takes 10 seconds a
  // round, and updown always repeats.
  if (updown) read.legs.push_back({leg.to, leg.from, leg.seconds, leg.log});
  read.repeat = repeat;
  sweep = read;
  return {};
}

std::string read_steps(const std::string& path, int a4, int highest, Sweep& sweep) {
  // Cleared so that a stale error is not reported as the reason the open failed.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read steps file " + path + ": " + std::strerror(errno != 0 ? errno : ENOENT);
  // Read whole, but no more than a file of steps can sensibly hold: a device
  // or an endless file is refused, not read for ever.
  std::string text(kStepsFileLimit + 1, '\0');
  // A file shorter than the buffer sets the fail and end flags here, which is normal; only bad()
  // means a read error.
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return "cannot read steps file " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
  text.resize(static_cast<size_t>(file.gcount()));
  // The buffer has one byte beyond the limit, so a file of exactly the limit passes and a longer
  // one shows itself.
  if (text.size() > kStepsFileLimit) return "steps file " + path + " is over 1 MiB";
  Sweep read;
  read.steps = true;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string where = "steps file " + path + " line " + std::to_string(number) + ": ";
    std::string_view content = line;
    content = trimmed(content.substr(0, content.find('#')));
    if (content.empty()) continue;
    // May stand on any line and applies to the whole list.
    if (content == "repeat") {
      read.repeat = true;
      continue;
    }
    std::istringstream words{std::string(content)};
    std::string pitch, seconds, more;
    words >> pitch >> seconds >> more;
    // The third word is read only to catch extra text.
    if (seconds.empty() || !more.empty()) return where + "a step is a pitch and a duration in seconds";
    SweepLeg step;
    if (std::string why = parse_pitch(pitch, a4, highest, step.from); !why.empty()) return where + why;
    if (std::string why = read_seconds(seconds, step.seconds); !why.empty()) return where + why;
    // Equal ends make the leg hold one pitch for its duration.
    step.to = step.from;
    read.legs.push_back(step);
  }
  if (read.legs.empty()) return "steps file " + path + " has no steps";
  sweep = read;
  return {};
}

Sweep default_sweep(int pitch, int highest) {
  Sweep sweep;
  // Two octaves up, capped at highest: 44000 aims for 176000. The multiplication is done in long
  // long so a large pitch cannot overflow, and the lower bound, applied last, wins over the cap.
  const long long up = std::min<long long>(4LL * pitch, highest);
  sweep.legs.push_back({pitch, static_cast<int>(std::max<long long>(up, kPitchLowest)), 10, true});
  return sweep;
}
