// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the field drawing and editing code; not part of the API.
#pragma once

// Number of texts before the NULL of an option list; 0 for no list.
int option_count(const char* const* list);
