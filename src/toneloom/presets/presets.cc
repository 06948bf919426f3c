// SPDX-License-Identifier: BSD-2-Clause
#include "presets.h"

#include <fcntl.h>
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

// The waveform of exactly this name, as the file spells it; -1 when none.
int waveform_named(std::string_view name) {
  const char* const* names = getWavNames();
  for (int i = 0; names[i]; ++i)
    if (name == names[i]) return i;
  return -1;
}

// Reads one line that is not a comment: a preset, or why not.
std::string read_preset(std::string_view text, Preset& preset) {
  if (text.size() >= PRESET_LINE_MAX) return "longer than " + std::to_string(PRESET_LINE_MAX - 1) + " bytes";
  if (!text.empty() && text.back() == '\r') return "ends in CR LF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\t') || byte > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", byte);
      return std::string("holds byte ") + hex + ", not plain text";
    }
  }
  const std::vector<std::string_view> words = words_of(text);
  if (words.size() < 4) return "too few words for a preset";
  if (std::string why = name_problem(words[0]); !why.empty()) return why;
  preset.name = words[0];
  preset.wave = waveform_named(words[1]);
  if (preset.wave < 0) return "unknown waveform " + quoted(words[1]);
  const std::optional<int> freq = whole_number(words[2], PRESET_FREQ_MAX);
  if (!freq) return "frequency " + quoted(words[2]) + " is not a whole number of Hz";
  if (*freq > PRESET_FREQ_MAX) return "frequency " + quoted(words[2]) + " is out of range 0..999999";
  preset.freq = *freq;
  preset.levels.assign(words.size() - 3, 0);
  for (size_t j = 3; j < words.size(); ++j)
    if (std::string why = read_level(words[j], preset.levels[j - 3]); !why.empty()) return why;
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

// The file a save replaces: the target of a symbolic link rather than the
// link itself, which the rename would otherwise turn into a plain file.
std::string save_target(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target = real;
  std::free(real);
  return target;
}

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

std::string name_problem(std::string_view name) {
  if (name.empty()) return "a name is needed";
  if (name.size() > PRESET_NAME_MAX) return "name longer than " + std::to_string(PRESET_NAME_MAX) + " bytes";
  if (name[0] == '#') return "a name cannot begin with #";
  for (char c : name)
    if (c <= ' ' || c > '~') return "a name is plain text without blanks";
  return {};
}

std::string format_preset(const Preset& preset) {
  const char* const* names = getWavNames();
  std::string line = preset.name + " " + names[preset.wave] + " " + std::to_string(preset.freq);
  for (int level : preset.levels) {
    char text[16];
    std::snprintf(text, sizeof text, " %d.%04d", level / 10000, level % 10000);
    line += text;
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

std::string save_preset(const std::string& path, const Preset& preset, const std::function<void()>& wait) {
  const std::string target = save_target(path);
  const std::string lock = target + ".lock";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int fd;
  // The lock file is created only if absent, so it is ours alone; it becomes
  // the new file by the rename at the end.
  while ((fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0) {
    if (errno == EINTR) continue;
    if (errno != EEXIST) return "cannot create " + lock + ": " + error_text(errno);
    if (std::chrono::steady_clock::now() >= give_up) return lock + " exists: another save, or remove it";
    if (wait)
      wait();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto fail = [&](const std::string& why) {
    if (fd >= 0) close(fd);
    unlink(lock.c_str());
    return why;
  };

  // Read under the lock, so that a preset another process saved meanwhile
  // is kept.
  PresetFile file;
  if (std::string why = read_preset_file(target, file); !why.empty()) return fail("cannot read " + target + ": " + why);
  struct stat st;
  if (stat(target.c_str(), &st) == 0) (void)fchmod(fd, st.st_mode & 07777);

  if (const int err = write_all(fd, with_preset(file, preset)); err != 0)
    return fail("cannot write " + lock + ": " + error_text(err));
  if (fsync(fd) != 0) return fail("cannot write " + lock + ": " + error_text(errno));
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail("cannot write " + lock + ": " + error_text(errno));
  if (rename(lock.c_str(), target.c_str()) != 0) return fail("cannot replace " + target + ": " + error_text(errno));
  sync_folder(target);
  return {};
}

std::string expand_home(std::string_view path) {
  if (path != "~" && path.substr(0, 2) != "~/") return std::string(path);
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + std::string(path.substr(1));
}
