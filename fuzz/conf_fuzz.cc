// SPDX-License-Identifier: BSD-2-Clause
// The configuration reader on any file contents and keys, against a model of
// the file format. The input is a control byte, then sections split by 0xff
// bytes: local file, home file, global file, program prefix, then keys. The
// files are written to a private folder that HOME points at.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "conf.h"

namespace {

std::string folder;
// HOME as the folder, and as a path too long to keep whole; putenv keeps
// these strings instead of copying (setenv's copies would look like leaks).
std::string home_folder, home_long;

void write_file(const std::string& path, std::string_view text, bool present) {
  if (!present) {
    unlink(path.c_str());
    return;
  }
  FILE* fp = std::fopen(path.c_str(), "w");
  FUZZ_CHECK(fp);
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
}

// The values a file gives key, in order: lines are read in pieces of at most
// 255 bytes, each seen as text up to its first NUL; a piece defines key when
// it starts with key and a blank; its value follows the blanks and ends
// before the line feed.
std::vector<std::string> model_values(std::string_view file, std::string_view key) {
  std::vector<std::string> values;
  while (!file.empty()) {
    size_t length = std::min<size_t>(file.size(), 255);
    const size_t line_feed = file.substr(0, length).find('\n');
    if (line_feed != std::string_view::npos) length = line_feed + 1;
    std::string_view piece = file.substr(0, length);
    file.remove_prefix(length);
    piece = piece.substr(0, piece.find('\0'));
    if (piece.size() <= key.size() || piece.substr(0, key.size()) != key || piece[key.size()] != ' ') continue;
    std::string_view value = piece.substr(key.size());
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    values.emplace_back(value.substr(0, value.find('\n')));
  }
  return values;
}

// The prefixed key in every file in order, then the bare key.
std::optional<std::string> model_lookup(const std::vector<const std::string*>& files, const char* prog,
                                        const std::string& key) {
  std::string lookup = prog ? std::string(prog).substr(0, 130) + ":" : "";
  const size_t bare_from = lookup.size();
  lookup += key.substr(0, 132 - lookup.size());
  const std::string bare = lookup.substr(bare_from);
  for (const std::string& wanted : prog ? std::vector{lookup, bare} : std::vector{lookup}) {
    for (const std::string* file : files) {
      const std::vector<std::string> found = model_values(*file, wanted);
      if (!found.empty()) return found.front();
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is room: writing files on a disk for every input
  // would set the pace.
  char shm[] = "/dev/shm/conf_fuzz.XXXXXX", tmp[] = "/tmp/conf_fuzz.XXXXXX";
  const char* path = mkdtemp(shm);
  if (!path) path = mkdtemp(tmp);
  FUZZ_CHECK(path);
  folder = path;
  std::atexit([] {
    for (const char* name : {"/local.conf", "/.sonikit.conf", "/global.conf"}) unlink((folder + name).c_str());
    rmdir(folder.c_str());
  });
  home_folder = "HOME=" + folder;
  home_long = home_folder + "/" + std::string(150, 'h');
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned control = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t split = rest.find('\xff', from);
    parts.emplace_back(rest.substr(from, split == std::string_view::npos ? split : split - from));
    if (split == std::string_view::npos) break;
    from = split + 1;
  }
  parts.resize(std::max<size_t>(parts.size(), 4));

  const std::string local = folder + "/local.conf", global = folder + "/global.conf";
  const bool home_is_folder = (control >> 3 & 3) == 0;
  write_file(local, parts[0], control & 1);
  write_file(folder + "/.sonikit.conf", parts[1], control & 2);
  write_file(global, parts[2], control & 4);
  switch (control >> 3 & 3) {
    case 0: putenv(home_folder.data()); break;
    case 1: unsetenv("HOME"); break;  // the home file is then /.sonikit.conf
    default: putenv(home_long.data()); break;
  }
  std::vector<const std::string*> present;
  if (control & 1) present.push_back(&parts[0]);
  if ((control & 2) && home_is_folder) present.push_back(&parts[1]);
  if (control & 4) present.push_back(&parts[2]);
  const int verbosity = control >> 5 & 3;
  const char* prog = control & 0x80 ? parts[3].c_str() : nullptr;

  FUZZ_CHECK(init_conf_files(local.c_str(), ".sonikit.conf", global.c_str(), verbosity) == 0);
  const char def[] = "default";
  for (size_t k = 4; k < parts.size() && k < 20; ++k) {
    const std::string key = parts[k].c_str();  // up to a NUL, as the reader sees it
    const char* value = get_conf_value(prog, key.c_str(), def);
    FUZZ_CHECK(value);
    const std::optional<std::string> expected = key.empty() ? std::nullopt : model_lookup(present, prog, key);
    FUZZ_CHECK(expected ? value != def && *expected == value : value == def);
  }
  close_conf_files();

  // Xlat straight on a stream: every line that defines the key, in order.
  if (!parts[0].empty()) {
    FILE* fp = fmemopen(parts[0].data(), parts[0].size(), "r");
    FUZZ_CHECK(fp);
    const std::string key = parts.size() > 4 ? parts[4].c_str() : "";
    for (const std::string& expected : model_values(parts[0], key)) {
      const char* value = Xlat(key.c_str(), fp);
      FUZZ_CHECK(value && expected == value);
    }
    FUZZ_CHECK(Xlat(key.c_str(), fp) == nullptr);
    std::fclose(fp);
  }
  return 0;
}
