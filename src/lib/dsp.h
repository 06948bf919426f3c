// SPDX-License-Identifier: BSD-2-Clause
// The DSP device layer: opens and configures an OSS DSP device and asks it
// for fragments. Every function answers -1 with errno set when a request
// fails and prints nothing (printibufs prints only on success).
#pragma once

// Opens path for reading ("r...") or writing ("w..."), then sets the format
// (0 asks for 16 bits when offered, else the format in use), the mode (-1
// tries stereo and falls back to mono) and the rate, writing each granted
// value back. Returns the descriptor, or -1; a descriptor already opened is
// closed again on failure.
int DACopen(const char* path, const char* mode, int* rate, int* format, int* stereo);

// The SNDCTL_DSP_SETFRAGMENT selector for nbufs fragments of a power-of-two
// size close to persec fragments a second; persec must not be 0.
int fragment_selector(int nbufs, int persec, int rate, int format, int stereo);

// Asks for nbufs fragments sized for persec fragments a second and returns
// the fragment size in bytes the driver grants, or -1 (EINVAL for nbufs
// below 1 or persec 0, without asking the driver).
int setfragsize(int fd, int nbufs, int persec, int rate, int format, int stereo);

// Whole fragments writable without blocking, 0 when the device is full, or -1.
int getfreeobufs(int fd);
// getfreeobufs, with the bytes writable without blocking (part of a
// fragment counted; 0 when the layer answers less) in *bytes: one request.
int getfreeospace(int fd, int* bytes);

// 16 (AFMT_S16_LE) when the device offers signed 16-bit little-endian
// samples, else 0 (also when the request fails).
int is16bit(int fd);

// Current fragment size in bytes, or -1.
int getfragsize(int fd);

// Bytes recorded so far according to the input pointer, or -1.
int getfullibufs(int fd);

// Prints the input pointer record on standard output and returns 0, or -1.
int printibufs(int fd);
