// SPDX-License-Identifier: BSD-2-Clause
// What the soak driver checks after a run: the device's request log against
// the WAV capture, the memory samples, and the sanitizers' report files.
#pragma once

#include <string>
#include <vector>

namespace soak {

// One open of the DSP device as its request log shows it.
struct DeviceOpen {
  int fd = -1;
  int rate = 0, bits = 0, channels = 1;
  int fragsize = 0;          // as GETBLKSIZE last answered
  long writes = 0;           // write calls
  long long bytes = 0;       // bytes the writes queued
  long underruns = 0;
};

struct WavFile {
  std::string path;
  int rate = 0, bits = 0, channels = 0;
  long long data_size = 0;   // as the data chunk's header says
  long long data_present = 0;  // bytes of the file behind that header
};

struct FragmentReport {
  std::vector<DeviceOpen> opens;
  long long fragments = 0, bytes = 0;
  long underruns = 0;
  std::vector<std::string> faults;  // empty when every check passed
};

// Reads the request log of one process: every open of `dsp` with what the
// driver granted and what was written to it.
std::vector<DeviceOpen> read_opens(const std::string& log_text, std::vector<std::string>& faults,
                                   const std::string& dsp = "/dev/dsp");

WavFile read_wav_file(const std::string& path);

// The WAV files of a capture named `first` (x.wav, x.2.wav, x.3.wav, ...), in order.
std::vector<std::string> capture_files(const std::string& first);

// Every write a whole fragment of its open, asked for room first, and each
// open that wrote kept whole in its own WAV file with the granted format.
FragmentReport check_fragments(const std::string& log_text, const std::vector<WavFile>& wavs);

struct MemorySample {
  double seconds = 0;
  long rss_kib = 0, hwm_kib = 0;
};

// Flat: the largest RSS of the last third of the run (by time) is at most
// the largest of the first third plus `slack_kib`. Empty when flat, else why.
std::string memory_fault(const std::vector<MemorySample>& samples, long slack_kib);

// VmRSS and VmHWM of a running process; false when it is gone.
bool sample_memory(int pid, MemorySample& sample);

// Files the sanitizers wrote under `prefix` (their log_path), and the lines
// of `screen` that look like a sanitizer's report.
std::vector<std::string> sanitizer_reports(const std::string& prefix);
std::vector<std::string> sanitizer_lines(const std::string& screen);

}  // namespace soak
