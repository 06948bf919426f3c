/*
 * Supplies the verbosity flag and the waveform list, whose order fixes each name's index.
 */
#include "provisional.h"

int vflg;

const char* const* getWavNames() {
  static const char* const names[] = {"sine", "cosine", "square", "triangle", "sawtooth", "pulse", "noise", "off", nullptr};
  return names;
}
