// SPDX-License-Identifier: BSD-2-Clause
// toneloom's usage text.
#pragma once

// Writes the usage text to standard error and returns status unchanged, so
// that exit(help(err_rpt(...))) reports, explains and ends in one go.
int help(int status);

// The line that shows --analyse and its companions, written to standard
// error after a refusal of them; returns status unchanged, as help() does.
int analyse_usage(int status);
