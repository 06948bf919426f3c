// SPDX-License-Identifier: BSD-2-Clause
// Small utilities of the suite: the version text, splitting a line into
// words, and converting milliseconds into samples.
#pragma once

// Version text shown by both programs.
inline constexpr char version_text[] = "2.3.10 (May 2008)";

// Room parse() needs in its words array.
inline constexpr int PARSE_MAX_WORDS = 50;

// Splits line in place into words separated by blanks, tabs and the low 8
// bits of sep; quotes (" or ') group characters into one word and are
// dropped. words receives a pointer to each word and needs PARSE_MAX_WORDS
// entries. Returns the number of words, 1 for an empty line (words[0] then
// points at its end), and at most 49.
int parse(char* line, char** words, int sep);

// Samples in ms milliseconds at rate samples per second, rounded to the
// nearest sample, without any intermediate product leaving 32 bits. A rate
// of 0 or below gives 0.
int mstosamples(int ms, int rate);
