// SPDX-License-Identifier: BSD-2-Clause
// toneloom's start-up settings: the command line and the configuration files.
#pragma once

// Sets sys from argv[0] and every setting read at start-up back to unset.
void start_settings(const char* argv0);

// Reads the options of argv and returns the index of the first positional
// argument.
int read_options(int argc, char** argv);

// Fills every numeric setting the command line left at 0 from configuration,
// then the ones always read from it, and checks what the files gave.
void read_configuration();

// Takes the waveform name and the frequency.
void read_positionals(int count, char** args);

// Where every refusal above ends, with the exit status after its message and
// usage text. The program exits; a harness that calls these functions
// defines its own, which must not return either.
[[noreturn]] void end_startup(int status);
