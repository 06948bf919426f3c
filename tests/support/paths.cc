// SPDX-License-Identifier: BSD-2-Clause
#include "paths.h"

// These three only join strings with a slash; whether the path exists shows when it is used.
std::string bin_path(const std::string& program) { return std::string(SONIKIT_BIN_DIR) + "/" + program; }
std::string lib_path(const std::string& library) { return std::string(SONIKIT_LIB_DIR) + "/" + library; }
std::string source_path(const std::string& relative) { return std::string(SONIKIT_SOURCE_DIR) + "/" + relative; }
