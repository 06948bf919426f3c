// SPDX-License-Identifier: BSD-2-Clause
#include "presets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "wavegen.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const size_t from = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    if (at > from) words.push_back(text.substr(from, at - from));
  }
  return words;
}

// A word as it may appear in a message: short, and plain text by then.
std::string quoted(std::string_view word) {
  constexpr size_t shown = 12;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) at -O3 on
  // a literal + a temporary string.
  std::string text = "'";
  text += word.substr(0, shown);
  text += word.size() > shown ? "...'" : "'";
  return text;
}

// Digits only, at most max; larger values come back as max + 1.
std::optional<int> whole_number(std::string_view word, int max) {
  if (word.empty()) return std::nullopt;
  long long value = 0;
  for (char c : word) {
    if (!is_digit(c)) return std::nullopt;
    value = std::min<long long>(value * 10 + (c - '0'), static_cast<long long>(max) + 1);
  }
  return static_cast<int>(value);
}

// An amplitude: digits, then optionally a point and one to four digits.
std::string read_level(std::string_view word, int& level) {
  const size_t point = word.find('.');
  const std::string_view whole = word.substr(0, point);
  const std::string_view places = point == std::string_view::npos ? std::string_view{} : word.substr(point + 1);
  const std::optional<int> units = whole_number(whole, 9);
  const std::optional<int> fraction = places.empty() ? std::optional<int>(0) : whole_number(places, INT_MAX - 1);
  if (!units || !fraction || (point != std::string_view::npos && places.empty()))
    return "amplitude " + quoted(word) + " is not a decimal number";
  if (places.size() > 4) return "amplitude " + quoted(word) + " has more than four decimal places";
  if (*units > 9) return "amplitude " + quoted(word) + " is out of range 0..9.9999";
  int scaled = *fraction;
  for (size_t n = places.size(); n < 4; ++n) scaled *= 10;
  level = *units * 10000 + scaled;
  return {};
}

// A phase in whole degrees, 0..359.
std::string read_phase(std::string_view degrees, int& phase) {
  const std::optional<int> value = whole_number(degrees, PRESET_PHASE_MAX);
  if (!value) return "phase " + quoted(degrees) + " is not a whole number of degrees";
  if (*value > PRESET_PHASE_MAX) return "phase " + quoted(degrees) + " is out of range 0..359 degrees";
  phase = *value;
  return {};
}

// An amplitude word with its phase, if any: "A" or "A@DEGREES".
std::string read_amplitude_word(std::string_view word, int& level, int& phase) {
  const size_t at = word.find('@');
  phase = 0;
  if (at != std::string_view::npos)
    if (std::string why = read_phase(word.substr(at + 1), phase); !why.empty()) return why;
  return read_level(word.substr(0, at), level);
}

// Reads one line that is not a comment: a preset, or why not.
std::string read_preset(std::string_view text, Preset& preset) {
  const std::vector<std::string_view> words = words_of(text);
  const size_t line_max = preset_line_max(words.size() < 3 ? 0 : words.size() - 3);
  if (text.size() >= line_max) return "longer than " + std::to_string(line_max - 1) + " bytes";
  if (!text.empty() && text.back() == '\r') return "ends in CR LF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\t') || byte > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", byte);
      return std::string("holds byte ") + hex + ", not plain text";
    }
  }
  if (words.size() < 4) return "too few words for a preset";
  if (std::string why = name_problem(words[0]); !why.empty()) return why;
  preset.name = words[0];
  preset.wave = waveform_named(words[1]);
  if (preset.wave < 0) return "unknown waveform " + quoted(words[1]);
  int hundredths = 0;
  if (std::string why = read_preset_frequency(words[2], hundredths); !why.empty()) return why;
  preset.freq = hundredths / 100;
  preset.fraction = hundredths % 100;
  preset.levels.assign(words.size() - 3, 0);
  std::vector<int> phases(preset.levels.size(), 0);
  for (size_t j = 3; j < words.size(); ++j)
    if (std::string why = read_amplitude_word(words[j], preset.levels[j - 3], phases[j - 3]); !why.empty()) return why;
  preset.phases = kept_phases(phases);
  return {};
}

bool is_comment(std::string_view text) {
  if (!text.empty() && text[0] == '#') return true;
  for (char c : text)
    if (!is_blank(c)) return false;
  return true;
}

std::string error_text(int err) { return std::strerror(err); }

// Writes all of text, or returns the error number.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The file a save replaces: the file a symbolic link leads to, also one not
// made yet, rather than the link itself, which the rename would otherwise
// turn into a plain file. A loop of links is left to open to report.
std::string save_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<size_t>(n) >= to.size()) break;
    to.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  return path;
}

// The lock of saves to target: a lock on target + ".lock", which the kernel
// drops when its holder ends, however it ends. The holder removes the file
// when done; whoever locked the removed file tries again on the new one.
class SaveLock {
 public:
  explicit SaveLock(std::string path) : path_(std::move(path)) {}
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
  }

  // Empty once held; otherwise why not, or "" with busy set while another
  // process holds it.
  std::string try_take(bool& busy) {
    busy = false;
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot create " + path_ + ": " + error_text(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK || err == EINTR) {
        busy = true;
        return {};
      }
      return "cannot lock " + path_ + ": " + error_text(err);
    }
    // The file locked must still be the one at the path.
    struct stat held, now;
    if (fstat(fd, &held) != 0 || stat(path_.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino) {
      close(fd);
      busy = true;
      return {};
    }
    fd_ = fd;
    return {};
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Makes the rename itself durable; file systems that cannot are not an error.
void sync_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

std::vector<const Preset*> PresetFile::presets() const {
  std::vector<const Preset*> all;
  for (const PresetLine& line : entries)
    if (line.preset) all.push_back(&*line.preset);
  return all;
}

const Preset* PresetFile::find(std::string_view name) const {
  for (const PresetLine& line : entries)
    if (line.preset && line.preset->name == name) return &*line.preset;
  return nullptr;
}

// An amplitude takes " 9.9999" and its phase "@359".
size_t preset_line_max(size_t amplitudes) { return std::max(PRESET_LINE_MAX, 64 + 12 * amplitudes); }

std::vector<int> kept_phases(const std::vector<int>& phases) {
  if (std::all_of(phases.begin(), phases.end(), [](int p) { return p == 0; })) return {};
  return phases;
}

std::vector<std::string> PresetFile::problems() const {
  std::vector<std::string> all;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].problem.empty()) all.push_back("line " + std::to_string(i + 1) + ": " + entries[i].problem);
  return all;
}

PresetFile parse_presets(std::string_view text) {
  PresetFile file;
  std::unordered_set<std::string> names;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t length = end == std::string_view::npos ? text.size() : end + 1;
    PresetLine line{std::string(text.substr(0, length)), std::nullopt, {}};
    text.remove_prefix(length);
    std::string_view content = line.text;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!is_comment(content)) {
      Preset preset;
      line.problem = read_preset(content, preset);
      if (line.problem.empty() && !names.insert(preset.name).second)
        line.problem = "name " + quoted(preset.name) + " is taken by an earlier line";
      if (line.problem.empty()) line.preset = std::move(preset);
    }
    file.entries.push_back(std::move(line));
  }
  return file;
}

std::string read_preset_frequency(std::string_view word, int& hundredths) {
  const size_t point = word.find('.');
  const std::string_view whole = word.substr(0, point);
  const std::string_view places = point == std::string_view::npos ? std::string_view{} : word.substr(point + 1);
  const std::optional<int> units = whole_number(whole, PRESET_FREQ_MAX);
  const std::optional<int> fraction = places.empty() ? std::optional<int>(0) : whole_number(places, INT_MAX - 1);
  if (!units || !fraction || (point != std::string_view::npos && places.empty()))
    return "frequency " + quoted(word) + " is not a decimal number of Hz";
  if (places.size() > 2) return "frequency " + quoted(word) + " has more than two decimal places";
  if (*units > PRESET_FREQ_MAX) return "frequency " + quoted(word) + " is out of range 0..999999.99";
  hundredths = *units * 100 + (places.size() == 1 ? *fraction * 10 : *fraction);
  return {};
}

std::string format_preset_frequency(int hundredths) {
  if (hundredths % 100 == 0) return std::to_string(hundredths / 100);
  char text[24];
  std::snprintf(text, sizeof text, "%d.%02d", hundredths / 100, hundredths % 100);
  return text;
}

std::string name_problem(std::string_view name) {
  if (name.empty()) return "a name is needed";
  if (name.size() > PRESET_NAME_MAX) return "name longer than " + std::to_string(PRESET_NAME_MAX) + " bytes";
  if (name[0] == '#') return "a name cannot begin with #";
  for (char c : name)
    if (c <= ' ' || c > '~') return "a name is plain text without blanks";
  return {};
}

int waveform_named(std::string_view name) {
  const char* const* names = getWavNames();
  for (int i = 0; names[i]; ++i)
    if (name == names[i]) return i;
  return -1;
}

std::string format_preset(const Preset& preset) {
  const char* const* names = getWavNames();
  std::string line = preset.name + " " + names[preset.wave] + " " +
                     format_preset_frequency(preset.freq * 100 + preset.fraction);
  for (size_t j = 0; j < preset.levels.size(); ++j) {
    const int level = preset.levels[j];
    const int phase = j < preset.phases.size() ? preset.phases[j] : 0;
    char text[32];
    std::snprintf(text, sizeof text, " %d.%04d", level / 10000, level % 10000);
    line += text;
    if (phase != 0) {
      line += '@';
      line += std::to_string(phase);
    }
  }
  return line + "\n";
}

std::string with_preset(const PresetFile& file, const Preset& preset) {
  std::string text;
  bool replaced = false;
  for (const PresetLine& line : file.entries) {
    if (!replaced && line.preset && line.preset->name == preset.name) {
      text += format_preset(preset);
      replaced = true;
    } else {
      text += line.text;
    }
  }
  if (!replaced) {
    // A last line without its line feed gets one, or the new line would join it.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += format_preset(preset);
  }
  return text;
}

std::string read_preset_file(const std::string& path, PresetFile& file) {
  file = {};
  // Not blocking: a FIFO in the file's place must not hang the program.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string() : error_text(errno);
  std::string text;
  std::string why;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = error_text(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else {
    // One byte more than allowed tells a file that grew past the bound.
    text.resize(PRESET_FILE_MAX + 1);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = error_text(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (why.empty() && got > PRESET_FILE_MAX) why = "larger than " + std::to_string(PRESET_FILE_MAX) + " bytes";
  }
  close(fd);
  if (why.empty()) file = parse_presets(text);
  return why;
}

std::string text_to_save(const PresetFile& file, const Preset& preset, std::string& text) {
  text.clear();
  const std::string line = format_preset(preset);
  const PresetFile alone = parse_presets(line);
  if (alone.entries.front().preset != preset) {
    const std::string& why = alone.entries.front().problem;
    return "its line would not read back" + (why.empty() ? std::string() : ": " + why);
  }
  std::string all = with_preset(file, preset);
  if (all.size() > PRESET_FILE_MAX)
    return "the presets file would be larger than " + std::to_string(PRESET_FILE_MAX) + " bytes";
  text = std::move(all);
  return {};
}

std::string save_preset(const std::string& path, const Preset& preset, const std::function<void()>& wait) {
  const std::string target = save_target(path);
  SaveLock lock(target + ".lock");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (bool busy = true; busy;) {
    if (std::string why = lock.try_take(busy); !why.empty()) return why;
    if (!busy) break;
    if (std::chrono::steady_clock::now() >= give_up) return "another save holds " + lock.path();
    if (wait)
      wait();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Read under the lock, so that a preset another process saved meanwhile
  // is kept.
  PresetFile file;
  if (std::string why = read_preset_file(target, file); !why.empty()) return "cannot read " + target + ": " + why;
  std::string text;
  if (std::string why = text_to_save(file, preset, text); !why.empty()) return why;

  // A file a killed save left is ours to replace, under the lock: removed
  // first, so that a link put in its place is not followed.
  const std::string temporary = target + ".new";
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return "cannot remove " + temporary + ": " + error_text(errno);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create " + temporary + ": " + error_text(errno);
  const auto fail = [&](const std::string& why) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return why;
  };
  struct stat st;
  if (stat(target.c_str(), &st) == 0) (void)fchmod(fd, st.st_mode & 07777);
  if (const int err = write_all(fd, text); err != 0) return fail("cannot write " + temporary + ": " + error_text(err));
  if (fsync(fd) != 0) return fail("cannot write " + temporary + ": " + error_text(errno));
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail("cannot write " + temporary + ": " + error_text(errno));
  if (rename(temporary.c_str(), target.c_str()) != 0)
    return fail("cannot replace " + target + ": " + error_text(errno));
  sync_folder(target);
  return {};
}

std::string expand_home(std::string_view path) {
  if (path != "~" && path.substr(0, 2) != "~/") return std::string(path);
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + std::string(path.substr(1));
}
