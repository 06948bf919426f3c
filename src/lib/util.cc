// SPDX-License-Identifier: BSD-2-Clause
#include "util.h"

#include <climits>
#include <cstdint>

namespace {

bool ends_line(char c) { return c == '\0' || c == '\n'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

int parse(char* line, char** words, int sep) {
  const char extra = static_cast<char>(sep & 0xff);
  auto separates = [extra](char c) { return c == ' ' || c == '\t' || c == extra; };
  int found = 0;
  char* p = line;
  for (;;) {
    while (!ends_line(*p) && separates(*p)) ++p;
    words[found] = p;
    if (ends_line(*p)) return found == 0 ? 1 : found;
    if (found == PARSE_MAX_WORDS - 1) return found;
    ++found;

    // Copy the word down over the quotes it loses.
    char* out = p;
    while (!ends_line(*p) && !separates(*p)) {
      if (!is_quote(*p)) {
        *out++ = *p++;
        continue;
      }
      for (++p; !ends_line(*p) && !is_quote(*p);) *out++ = *p++;
      if (is_quote(*p)) ++p;
    }
    const bool line_ended = ends_line(*p);
    *out = '\0';  // may overwrite the separator at p, which was already seen
    if (line_ended) return found;
    ++p;
  }
}

int mstosamples(int ms, int rate) {
  if (rate <= 0) return 0;
  // The exact quotient: 0 for rates whose fourfold value leaves 32 bits.
  const int64_t limit = INT32_MAX / (4 * static_cast<int64_t>(rate));
  if (ms <= limit) {
    // Only a negative ms can take this beyond 32 bits; the exact result is
    // then clamped to the int range.
    const int64_t samples = (static_cast<int64_t>(ms) * rate + 500) / 1000;
    return samples < INT_MIN ? INT_MIN : static_cast<int>(samples);
  }
  int divisor = 1000;
  do {
    divisor /= 10;
    ms /= 10;
  } while (divisor > 0 && ms > limit);
  if (divisor == 0) return 0;
  return (ms * rate + divisor / 2) / divisor;
}
