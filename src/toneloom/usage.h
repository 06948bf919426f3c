// SPDX-License-Identifier: BSD-2-Clause
// toneloom's usage text.
#pragma once

// Writes the usage text to standard error and returns status unchanged, so
// that exit(help(err_rpt(...))) reports, explains and ends in one go.
int help(int status);

// --help: the usage text and the long options, on standard output; 0.
int long_help();
// --version: the program's name and version, on standard output; 0.
int print_version();

// The line that shows --analyse and its companions, written to standard
// error after a refusal of them; returns status unchanged, as help() does.
int analyse_usage(int status);
