// SPDX-License-Identifier: BSD-2-Clause
// The two reports of cardprobe. Each asks its open device only questions,
// prints on standard output and reports failures through err_rpt.
#pragma once

// Report on the DSP device open on fd; name is its path. Returns 0, or the
// error number of the failure that ended the report.
int do_dsp(int fd, const char* name);

// Report on the mixer device open on fd; name is its path, shown in the
// channel heading. Returns 0 when everything was read, otherwise the error
// number of the last failure it reported.
int do_mix(int fd, const char* name);
