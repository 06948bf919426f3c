// SPDX-License-Identifier: BSD-2-Clause
// The interactive loop.
#pragma once

#include "device.h"
#include "settings.h"

// How the loop ended: 0 after 'q' or a stop signal, else the error number its
// message was reported with (the screen is closed and the message printed by
// then); and the device open at the end (handle -1 when a reopen failed),
// for the caller to close.
struct LoopEnd {
  int failed;
  Device device;
};

// Sets up the form for the settings on the open device and runs until 'q',
// a stop signal or a failure.
LoopEnd WinGen(const Settings& settings, Device device);
