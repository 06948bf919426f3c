// SPDX-License-Identifier: BSD-2-Clause
// Where the build put the programs under test.
#pragma once

#include <string>

std::string bin_path(const std::string& program);  // build/bin/<program>
std::string lib_path(const std::string& library);  // build/lib/<library>
std::string source_path(const std::string& relative);
