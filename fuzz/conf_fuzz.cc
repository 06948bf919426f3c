// The configuration reader on any file contents and keys. The input is a
// control byte, then sections split by 0xff bytes: local file, home file,
// global file, program prefix, then keys. The files are written to a private
// folder that HOME points at.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A value found in a file is one line's rest: within the line limit, without
// its line feed, and taken from that text.
void check_value(const char* value, std::string_view files) {
  const size_t length = std::strlen(value);
  FUZZ_CHECK(length <= 255 && !std::memchr(value, '\n', length));
  FUZZ_CHECK(files.find(std::string_view(value, length)) != std::string_view::npos);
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
  write_file(local, parts[0], control & 1);
  write_file(folder + "/.sonikit.conf", parts[1], control & 2);
  write_file(global, parts[2], control & 4);
  switch (control >> 3 & 3) {
    case 0: putenv(home_folder.data()); break;
    case 1: unsetenv("HOME"); break;
    default: putenv(home_long.data()); break;
  }
  const int verbosity = control >> 5 & 3;
  const char* prog = control & 0x80 ? parts[3].c_str() : nullptr;
  // The files' text, where every value found must come from.
  std::string files;
  for (int i = 0; i < 3; ++i) files += parts[i] + '\n';

  init_conf_files(local.c_str(), ".sonikit.conf", global.c_str(), verbosity);
  const char def[] = "default";
  for (size_t k = 4; k < parts.size() && k < 20; ++k) {
    const char* value = get_conf_value(prog, parts[k].c_str(), def);
    FUZZ_CHECK(value);
    if (value != def) check_value(value, files);
  }
  close_conf_files();

  // Xlat straight on a stream: every line that defines the key, in order.
  if (!parts[0].empty()) {
    FILE* fp = fmemopen(parts[0].data(), parts[0].size(), "r");
    FUZZ_CHECK(fp);
    const char* key = parts.size() > 4 ? parts[4].c_str() : "";
    size_t found = 0;
    while (const char* value = Xlat(key, fp)) {
      check_value(value, files);
      FUZZ_CHECK(++found <= parts[0].size());  // each value takes at least one byte of the file
    }
    std::fclose(fp);
  }
  return 0;
}
