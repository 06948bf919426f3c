// SPDX-License-Identifier: BSD-2-Clause
#include "text.h"

#include <cctype>

namespace ossemu {

// Both helpers scan the text once from left to right and keep no state: the number parser gives up
// at the first character that is no digit of its base, and the splitter keeps empty pieces.
std::optional<long long> parse_number(const std::string& text) {
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  // Only an empty text ends here; a bare "0x" is too short for the prefix test and fails at its x.
  if (start == text.size()) return std::nullopt;
  long long value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      return std::nullopt;
    // Tested before multiplying, so the new value stays within 2^62 and cannot overflow.
    if (value > ((1LL << 62) - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // For the last piece end is npos and substr cuts the count to what is left. "a,,b" gives three
    // pieces, the middle one empty.
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace ossemu
