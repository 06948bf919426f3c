// SPDX-License-Identifier: BSD-2-Clause
// Typing into a program in the terminal harness.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "term_harness.h"

using Keys = std::vector<std::variant<harness::Key, std::string>>;

// Keys and texts, each in a write of its own and handled before the next.
inline void type_each(harness::Terminal& term, const Keys& keys) {
  for (const auto& key : keys) {
    if (const harness::Key* k = std::get_if<harness::Key>(&key))
      term.send_key(*k);
    else
      term.send_text(std::get<std::string>(key));
    ASSERT_TRUE(term.settle());
  }
}
