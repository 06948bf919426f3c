// SPDX-License-Identifier: BSD-2-Clause
// Small text helpers for option values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ossemu {

// A non-negative number in decimal or with a 0x prefix in hexadecimal, the
// whole text and nothing else; nothing when it is not one or exceeds 2^62.
std::optional<long long> parse_number(const std::string& text);

// The pieces between separators; an empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace ossemu
