// SPDX-License-Identifier: BSD-2-Clause
// toneloom on the emulated device in a terminal, for tests that read back
// what it played.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound_capture.h"
#include "term_harness.h"

// Starts toneloom with args at home in dir, its capture begun afresh, and
// waits until the first screen is drawn.
inline std::unique_ptr<harness::Terminal> start_playing(const std::string& dir, const std::vector<std::string>& args,
                                                        int rows = 24, int cols = 80) {
  std::remove((dir + "/capture.wav").c_str());
  auto term = std::make_unique<harness::Terminal>(
      toneloom_on_emulator(dir, {}, args),
      harness::TermOptions{.rows = rows, .cols = cols, .env = {"HOME=" + dir, "ESCDELAY=25"}, .cwd = dir});
  EXPECT_TRUE(term->settle());
  return term;
}
