// SPDX-License-Identifier: BSD-2-Clause
// The interactive loop and the field navigation it does for the form.
#pragma once

#include "fields.h"

// Sets up the form on the open device fd and runs until 'q' or a stop
// signal (returns 0) or a failure (returns the error number its message was
// reported with; the screen is closed and the message printed by then).
int WinGen(int fd);

// Writes as many whole fragments of what the form holds as the device takes
// without blocking; playsamples(-1) restarts every harmonic at phase 0.
// Returns 0, or -1 with errno set.
int playsamples(int fd);

int doinput(int key, scfield** list, const char* const* helps, scfield* info, int cur);
int next_field(scfield* const* list, int cur);
int prev_field(scfield* const* list, int cur);
void dispfield(scfield** list, const char* const* helps, scfield* info, int i);
int doinfo(const char* message, int seconds, scfield* info);
int dotime(scfield* clock);
int delay(int microseconds);
