// SPDX-License-Identifier: BSD-2-Clause
// The interactive loop and the field navigation it does for the form.
#pragma once

#include "fields.h"
#include "sound.h"

// Sets up the form on the open device fd and runs until 'q' or a stop
// signal (returns 0) or a failure (returns the error number its message was
// reported with; the screen is closed and the message printed by then).
int WinGen(int fd);

// Writes as many whole fragments of the sound as the device takes without
// blocking; fd -1 restarts every harmonic at phase 0. Returns 0, or -1 with
// errno set.
int play_sound(const Sound& sound, int fd);
// play_sound() of the sound the loop plays.
int playsamples(int fd);

int doinput(int key, scfield** list, const char* const* helps, scfield* info, int cur);
int next_field(scfield* const* list, int cur);
int prev_field(scfield* const* list, int cur);
void dispfield(scfield** list, const char* const* helps, scfield* info, int i);
int dotime(scfield* clock);
int delay(int microseconds);
