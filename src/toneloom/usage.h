// SPDX-License-Identifier: BSD-2-Clause
// toneloom's usage text.
#pragma once

// Writes the usage text to standard error and returns status unchanged, so
// that exit(help(err_rpt(...))) reports, explains and ends in one go.
int help(int status);
