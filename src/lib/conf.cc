// SPDX-License-Identifier: BSD-2-Clause
// Configuration files: the three files stay open for the whole run and every
// look-up reads them again from the top, so a key found in one file hides the
// same key further down the search order.
#include "conf.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t NAME_CUT = 130;    // recorded names, home directory, program prefix
constexpr size_t LOOKUP_CUT = 132;  // home path and look-up texts
constexpr int LINE_LIMIT = 256;     // a line is read in pieces of up to 255 characters

const char* const KIND[3] = {"Local", "Home", "Global"};

FILE* F[3];
char* Text[3];  // each open file's contents, which F[i] reads from memory
std::string Refused;
char nm1[LOOKUP_CUT], nm2[LOOKUP_CUT], nm3[LOOKUP_CUT];
char* const Fnm[3] = {nm1, nm2, nm3};
int verbose;
char Xlat_bf[LINE_LIMIT + 2];

// Appends at most max characters of src to the text in dst, keeping the
// whole within limit characters.
void append_cut(char* dst, const char* src, size_t max, size_t limit) {
  size_t used = std::strlen(dst);
  for (size_t n = 0; n < max && src[n] != '\0' && used < limit; ++n) dst[used++] = src[n];
  dst[used] = '\0';
}

// A directory opens as a stream on Linux but reads nothing; treat it as a
// file that cannot be opened.
FILE* open_readable(const char* path) {
  FILE* fp = std::fopen(path, "r");
  struct stat st;
  if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(fp);
    fp = nullptr;
  }
  return fp;
}

// Reads fp to its end, or one byte past the limit; a read error ends the
// text where it happened, as it ends a look-up. NULL with errno set when
// memory runs out.
char* read_bounded(FILE* fp, size_t& size) {
  size = 0;
  size_t room = 4096;
  char* text = static_cast<char*>(std::malloc(room));
  while (text && size <= CONF_FILE_LIMIT) {
    if (size == room) {
      room = room * 2 > CONF_FILE_LIMIT ? CONF_FILE_LIMIT + 1 : room * 2;
      char* larger = static_cast<char*>(std::realloc(text, room));
      if (!larger) std::free(text);
      text = larger;
      if (!text) break;
    }
    const size_t got = std::fread(text + size, 1, room - size, fp);
    if (got == 0) break;
    size += got;
  }
  return text;
}

// Opens the file and reads it whole, so that look-ups can rewind even a pipe
// and a file that never ends is found out at once. False with errno set when
// it could not be read whole.
bool open_entry(int which, const char* path) {
  Fnm[which][0] = '\0';
  append_cut(Fnm[which], path, NAME_CUT, NAME_CUT);
  FILE* fp = open_readable(path);
  if (!fp) return true;
  size_t size = 0;
  char* text = read_bounded(fp, size);
  const int err = text ? EFBIG : errno;
  std::fclose(fp);
  if (text && size > 0 && size <= CONF_FILE_LIMIT) {
    F[which] = fmemopen(text, size, "r");
  } else if (text && size == 0) {
    // Some systems refuse a memory stream of 0 bytes; a single NUL reads as
    // a line that defines no key.
    text[0] = '\0';
    F[which] = fmemopen(text, 1, "r");
  } else {
    std::free(text);
    Refused = path;
    errno = err;
    return false;
  }
  if (!F[which]) {
    const int fail = errno;
    std::free(text);
    Refused = path;
    errno = fail;
    return false;
  }
  Text[which] = text;
  if (verbose) std::fprintf(stderr, "%s config file %s opened.\n", KIND[which], Fnm[which]);
  return true;
}

// The first of the open files that defines key, with its trace line.
const char* look_up(const char* key) {
  for (int i = 0; i < 3; ++i) {
    if (!F[i]) continue;
    std::rewind(F[i]);
    if (const char* value = Xlat(key, F[i])) {
      if (verbose >= 2) std::fprintf(stderr, "%s : %s = %s\n", Fnm[i], key, value);
      return value;
    }
  }
  return nullptr;
}

}  // namespace

int init_conf_files(const char* localname, const char* homename, const char* globalname, int verbosity) {
  verbose = verbosity;
  close_conf_files();
  Refused.clear();
  bool whole = !localname || open_entry(0, localname);
  if (whole && homename) {
    char path[LOOKUP_CUT + 1] = "";
    const char* home = std::getenv("HOME");
    append_cut(path, home ? home : "", NAME_CUT, NAME_CUT);
    append_cut(path, "/", 1, LOOKUP_CUT);
    append_cut(path, homename, LOOKUP_CUT, LOOKUP_CUT);
    whole = open_entry(1, path);
  }
  if (whole && globalname) whole = open_entry(2, globalname);
  if (whole) return 0;
  const int err = errno;
  close_conf_files();
  errno = err;
  return -1;
}

const char* conf_file_refused() { return Refused.c_str(); }

namespace {

const char* conf_value(const char* prog, const char* key, const char* def, bool trace_default) {
  if (!key || key[0] == '\0') return def;
  char lookup[LOOKUP_CUT + 1] = "";
  const char* bare = lookup;
  if (prog) {
    append_cut(lookup, prog, NAME_CUT, NAME_CUT);
    append_cut(lookup, ":", 1, LOOKUP_CUT);
    bare = lookup + std::strlen(lookup);
  }
  append_cut(lookup, key, LOOKUP_CUT, LOOKUP_CUT);

  if (const char* value = look_up(lookup)) return value;
  if (prog) {
    if (const char* value = look_up(bare)) return value;
  }
  if (verbose >= 2 && trace_default) std::fprintf(stderr, "%s : %s = %s\n", "DEFAULT", lookup, def ? def : "(null)");
  return def;
}

}  // namespace

const char* get_conf_value(const char* prog, const char* key, const char* def) {
  return conf_value(prog, key, def, true);
}

const char* get_added_conf_value(const char* prog, const char* key, const char* def) {
  return conf_value(prog, key, def, false);
}

void close_conf_files() {
  for (int i = 0; i < 3; ++i) {
    if (!F[i]) continue;
    std::fclose(F[i]);
    F[i] = nullptr;
    std::free(Text[i]);
    Text[i] = nullptr;
    if (verbose) std::fprintf(stderr, "Config file %s closed.\n", Fnm[i]);
  }
}

char* Xlat(const char* key, FILE* fp) {
  const size_t n = std::strlen(key);
  while (std::fgets(Xlat_bf, LINE_LIMIT, fp)) {
    if (std::strncmp(Xlat_bf, key, n) != 0 || Xlat_bf[n] != ' ') continue;
    char* value = Xlat_bf + n;
    while (*value == ' ') ++value;
    if (char* line_feed = std::strchr(value, '\n')) *line_feed = '\0';
    return value;
  }
  return nullptr;
}
