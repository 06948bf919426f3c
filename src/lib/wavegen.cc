// SPDX-License-Identifier: BSD-2-Clause
// Registry of the named generators, name matching, and the base tables.
#include "wavegen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Trace level, with output from 2 up. The generators read it directly, so the verbosity handed to
// generate_traced() governs only that function's own match line.
int vflg = 0;

const char* WavNAMES[] = {"sine", "cosine", "square", "triangle", "sawtooth", "pulse", "noise", "off", nullptr};
// Rows must stay in the order of WavNAMES: the index found by name also picks the function here
// and the default in WavDefr.
const genfunc WavFuncs[] = {mksin, mkcos, mksquare, mktriangle, mksawtooth, mkpulse, mknoise, mknull, nullptr};
// Only pulse has a nonzero default: 10 makes the first 10 percent of each period high.
const int32_t WavDefr[] = {0, 0, 0, 0, 0, 10, 0, 0, 0};

unsigned char** wavbufs = nullptr;
const char** WAVEFORMS = nullptr;

namespace {

void* heap_allocate(size_t bytes) { return std::malloc(bytes); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A name matches an entry when it is a case-insensitive prefix of it, at
// least two characters long.
bool matches(const char* name, const char* entry) {
  const size_t length = std::strlen(name);
  // Two characters are enough to be unambiguous: sine, square and sawtooth already differ in their
  // second letter.
  if (length < 2 || length > std::strlen(entry)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (ascii_lower(name[i]) != ascii_lower(entry[i])) return false;
  }
  return true;
}

int find_generator(const char* name) {
  for (int i = 0; WavNAMES[i] != nullptr; ++i) {
    if (matches(name, WavNAMES[i])) return i;
  }
  return -1;
}

// Bytes of `rate` samples at the sample size (1 byte a sample unless 16-bit).
uint64_t second_bytes(unsigned rate, int bits) { return uint64_t{rate} * (bits == 16 ? 2 : 1); }

// A table or tone buffer; one that would not fit the generators' 32-bit byte
// count cannot be had, like one the heap refuses.
unsigned char* allocate_samples(uint64_t bytes) {
  if (bytes > UINT32_MAX) return nullptr;
  // A zero-byte request may legally yield null, which would look like exhausted memory, so at
  // least one byte is requested.
  return static_cast<unsigned char*>(wavalloc(bytes == 0 ? 1 : static_cast<size_t>(bytes)));
}

}  // namespace

void* (*wavalloc)(size_t bytes) = heap_allocate;

const char* const* getWavNames() { return WavNAMES; }

int generate(const char* name, unsigned char* buffer, unsigned size, unsigned frequency, int scale, unsigned rate,
             int parameter, int bits) {
  return generate_traced(name, buffer, size, frequency, scale, rate, parameter, bits, vflg);
}

int generate_traced(const char* name, unsigned char* buffer, unsigned size, unsigned frequency, int scale,
                    unsigned rate, int parameter, int bits, int verbosity) {
  if (name == nullptr || frequency > size / 2) return 0;
  const int index = find_generator(name);
  if (index < 0) return 0;
  if (verbosity >= 2) std::printf("%s matches generator function : %s\n", name, WavNAMES[index]);
  // -1 is reserved as the request for the default, so a sine cannot be given a phase of -1 degree;
  // it starts at 0.
  if (parameter == -1) parameter = WavDefr[index];

  const int samples = WavFuncs[index](buffer, size, frequency, scale, rate, parameter, bits);
  if (samples <= 0) return 0;
  const uint64_t period_bytes = uint64_t{static_cast<uint32_t>(samples)} * (bits == 16 ? 2 : 1);
  const uint64_t copies = size / period_bytes;
  // The generator wrote copy 0, so copying starts at 1. For example, 440 Hz at rate 22050 has a
  // period of 2205 samples; 5000 bytes at 8 bits hold 2 copies, and 4410 is returned. Noise and
  // silence fill the buffer themselves, leaving nothing to repeat.
  for (uint64_t j = 1; j < copies; ++j) std::memcpy(buffer + j * period_bytes, buffer, period_bytes);
  return static_cast<int>(copies * static_cast<uint64_t>(samples));
}

int genAllWaveforms(const char*** names, unsigned char*** tables, unsigned frequency, unsigned rate, int bits,
                    int verbosity) {
  if (*names == nullptr) {
    *names = WavNAMES;
  } else if (*names != WavNAMES) {
    size_t i = 0;
    for (; WavNAMES[i] != nullptr; ++i) (*names)[i] = WavNAMES[i];
    (*names)[i] = nullptr;
  }

  size_t count = 0;
  while (WavNAMES[count] != nullptr) ++count;

  if (*tables == nullptr) {
    *tables = static_cast<unsigned char**>(wavalloc((count + 1) * sizeof(unsigned char*)));
    if (*tables == nullptr) return ENOMEM;
    // Null entries make the free() in the first build harmless, and the extra one at index count
    // ends the list.
    for (size_t i = 0; i <= count; ++i) (*tables)[i] = nullptr;
  }

  const uint64_t bytes = second_bytes(rate, bits);
  for (size_t i = 0; i < count; ++i) {
    // The old table goes before its replacement is allocated, so pointers a caller kept to it are
    // invalid after a rebuild.
    std::free((*tables)[i]);
    (*tables)[i] = allocate_samples(bytes);
    if ((*tables)[i] == nullptr) return ENOMEM;
    // The cast loses nothing, since allocate_samples() has refused sizes beyond 32 bits. A tiny
    // rate can fail here: 1 Hz at rate 1 and 8 bits exceeds size / 2, which is 0.
    if (generate_traced(WavNAMES[i], (*tables)[i], static_cast<unsigned>(bytes), frequency, 100, rate, -1, bits,
                        verbosity) == 0) {
      // Silence rather than stale bytes, for a caller that plays on.
      std::memset((*tables)[i], bits == 8 ? 128 : 0, static_cast<size_t>(bytes));
      return EINVAL;
    }
  }
  return 0;
}

unsigned char* maketone(const char* name, unsigned frequency, unsigned rate, int scale, int bits) {
  const uint64_t bytes = second_bytes(rate, bits);
  unsigned char* buffer = allocate_samples(bytes);
  if (buffer == nullptr) return nullptr;
  // The periodic shapes reject frequency 0, so the name is replaced, even a null or unknown one;
  // matching ignores case and finds "off".
  if (frequency == 0) name = "OFF";
  if (generate(name, buffer, static_cast<unsigned>(bytes), frequency, scale, rate, -1, bits) == 0) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}
