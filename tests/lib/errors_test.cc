// SPDX-License-Identifier: BSD-2-Clause
#include "errors.h"

#include <gtest/gtest.h>

#include "capture.h"

namespace {

// Checks that err_rpt prints one line to stderr, tagged with the global sys, and returns the error
// number cut to its low 16 bits. For 0x10016 these are 0x16, so it reports error 22, and 0x10000
// counts as no error.
struct ErrRptCase {
  int err;
  const char* expected_line;
  int expected_result;
};

TEST(ErrRpt, PrintsOneLineAndReturnsTheSixteenBitErrorNumber) {
  sys = "toneloom";
  const ErrRptCase cases[] = {
      {22, "[toneloom] Invalid argument : Too many parameters\n", 22},
      {0, "", 0},
      {0x10000, "", 0},                                              // low 16 bits are 0
      {0x10016, "[toneloom] Invalid argument : Too many parameters\n", 22},
      {5, "[toneloom] Input/output error : Too many parameters\n", 5},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a result left unset fails.
    int result = -1;
    const std::string text = capture_stderr([&] { result = err_rpt(c.err, "Too many parameters"); });
    EXPECT_EQ(text, c.expected_line) << "err " << c.err;
    EXPECT_EQ(result, c.expected_result) << "err " << c.err;
  }
}

}  // namespace
