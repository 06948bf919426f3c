// SPDX-License-Identifier: BSD-2-Clause
// Built with the analysis: nothing is missing.
#include "analyse.h"

Refusal analysis_missing() { return {}; }
