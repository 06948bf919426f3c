// Stand-ins for the waveform module until it is merged; delete this file
// and provisional.cc then.
#pragma once

extern int vflg;  // verbosity

// The NULL-terminated list of waveform names.
const char* const* getWavNames();
