// SPDX-License-Identifier: BSD-2-Clause
// Terminfo look-ups for the terminal harness. <term.h> defines hundreds of
// macros (lines, columns, bell, ...) that clash with C++ names, so it is
// included only by terminfo.cc and nothing else sees it.
#pragma once

#include <optional>
#include <string>

namespace harness {

// The string capability `capname` (e.g. "kcuu1") of terminal type `term`;
// nothing when the type lacks it. Throws std::runtime_error for a type the
// terminfo database does not know, or a name that is not a string capability.
std::optional<std::string> terminfo_string(const std::string& term, const std::string& capname);

// The numeric capability `capname` (e.g. "colors"), or -1 when absent.
// Throws like terminfo_string.
int terminfo_number(const std::string& term, const std::string& capname);

}  // namespace harness
