// SPDX-License-Identifier: BSD-2-Clause
// The suite's error reporter and the program name it prints.
#pragma once

// Program name as started, after its last '/'; heads every error line.
extern const char* sys;

// Prints "[sys] strerror(err) : msg" on standard error and returns err, taken
// as a signed 16-bit number; an err of 0 prints nothing and returns 0.
int err_rpt(int err, const char* msg);
