// SPDX-License-Identifier: BSD-2-Clause
// Configuration files: a local, a home and a global file of "key value"
// lines, looked up with the program's name as a key prefix first.
#pragma once

#include <cstddef>
#include <cstdio>

// The most a configuration file may hold: each file is read whole when it is
// opened, and a larger one (or /dev/zero, or a pipe that never ends) is
// refused rather than read forever.
constexpr size_t CONF_FILE_LIMIT = 1 << 20;

// Closes the files of an earlier call, then opens the local file, the file
// homename in $HOME and the global file (a NULL name skips that file). At a
// verbosity of 1 or more every file opened or closed is reported on standard
// error, at 2 or more every look-up too. Returns 0, or -1 with errno set
// (EFBIG for a file over CONF_FILE_LIMIT) when a file could not be read
// whole; every file is then closed and conf_file_refused names that one.
int init_conf_files(const char* localname, const char* homename, const char* globalname, int verbosity);

// The name of the file the last init_conf_files refused ("" when none).
const char* conf_file_refused();

// The value of "prog:key", else of the bare key, searched in the local, home
// and global file in that order; def when neither is found. A value from a
// file lives in a buffer overwritten by the next look-up.
const char* get_conf_value(const char* prog, const char* key, const char* def);

// The same for a key added to a program's original set: a value found is
// traced like any other, but a default is not, so that a run which sets none
// of the added keys traces its look-ups as it always did.
const char* get_added_conf_value(const char* prog, const char* key, const char* def);

// Closes every open configuration file.
void close_conf_files();

// Reads fp from its current position and returns the value of the first line
// that begins with key and a blank, or NULL at the end of the file. The value
// lives in the same buffer as get_conf_value's.
char* Xlat(const char* key, FILE* fp);
