// SPDX-License-Identifier: BSD-2-Clause
// parse() on any line: the first byte is the extra separator, the rest the
// line (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int sep = data[0] | (size > 1 ? data[1] << 8 : 0);  // only the low 8 bits count
  const size_t skip = size > 1 ? 2 : 1;
  std::vector<char> line(data + skip, data + size);
  line.push_back('\0');
  char* const begin = line.data();
  char* const end = begin + line.size();  // one past the terminator

  char* words[PARSE_MAX_WORDS];
  const int count = parse(begin, words, sep);
  FUZZ_CHECK(count >= 1 && count <= PARSE_MAX_WORDS - 1);
  for (int i = 0; i < count; ++i) {
    // Each word is a terminated text inside the line, with its quotes
    // dropped and no line feed (which ends the line).
    FUZZ_CHECK(words[i] >= begin && words[i] < end);
    FUZZ_CHECK(std::memchr(words[i], '\0', end - words[i]));
    FUZZ_CHECK(*words[i] == '\n' || !std::strpbrk(words[i], "\"'\n"));
    FUZZ_CHECK(i == 0 || words[i] > words[i - 1]);
  }
  return 0;
}
