// SPDX-License-Identifier: BSD-2-Clause
#include "soak_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace soak {
namespace {

// Judges a finished soak run from the evidence it left: the device request log, the captured WAV
// files, the memory samples and any sanitizer output. The log is replayed line by line into one
// record per device open, and each open that wrote is then paired, in order, with one WAV file so
// that the two accounts of the same bytes can be compared. Faults are gathered as text instead of
// thrown, so one bad line doesn't hide later ones, and an empty result means the check passed.
constexpr size_t kMaxFaults = 20;

// The list stops at 21 entries: 20 faults and the closing note, after which calls change nothing.
// The log replay and the WAV comparison share one list, so they share this limit too.
void add_fault(std::vector<std::string>& faults, const std::string& fault) {
  if (faults.size() < kMaxFaults) faults.push_back(fault);
  else if (faults.size() == kMaxFaults) faults.push_back("(further faults not shown)");
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The call's result: the word after "=".
long long result_of(const std::vector<std::string>& words) {
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "=") return std::strtoll(words[i + 1].c_str(), nullptr, 10);
  return -1;
}

// The number behind `key` in a word such as out=2048 or out={fragments=3,...}.
bool number_after(const std::vector<std::string>& words, const std::string& key, long long& value) {
  for (const auto& w : words) {
    const auto at = w.find(key);
    if (at == std::string::npos) continue;
    value = std::strtoll(w.c_str() + at + key.size(), nullptr, 10);
    return true;
  }
  return false;
}

// Little-endian read, taken from the last byte down: bytes 44 AC (hex) give AC44, which is 44100.
// The caller must make sure that `at + size` lies within the string.
uint32_t le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A file that cannot be opened reads as an empty string, which callers treat as having no content.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<DeviceOpen> read_opens(const std::string& log_text, std::vector<std::string>& faults,
                                   const std::string& dsp) {
  std::vector<DeviceOpen> opens;
  // Holds indexes, not pointers, because `opens` may move its elements as it grows. Descriptors
  // are reused, so the same number can lead to a different open later in the log.
  std::map<int, size_t> open_now;  // descriptor -> index in opens
  std::map<int, bool> room;        // the last GETOSPACE since the last write found a free fragment
  std::istringstream in(log_text);
  long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const auto w = words_of(line);
    if (w.size() < 2) continue;
    const std::string where = "log line " + std::to_string(number) + " (" + line + ")";
    if (w[0] == "open") {
      const long long fd = result_of(w);
      if (w[1] == dsp && fd >= 0) {
        open_now[static_cast<int>(fd)] = opens.size();
        // A new open starts without known room, so its first write also needs a GETOSPACE before
        // it.
        room[static_cast<int>(fd)] = false;
        opens.push_back(DeviceOpen{.fd = static_cast<int>(fd)});
      }
      continue;
    }
    const int fd = std::atoi(w[1].c_str());
    const auto it = open_now.find(fd);
    if (it == open_now.end()) continue;  // another emulated device
    DeviceOpen& o = opens[it->second];
    // Only a call that returned 0 changes the record; the values come from "out=", what the device
    // granted and not what was asked for.
    if (w[0] == "ioctl" && w.size() > 2 && result_of(w) == 0) {
      long long v = 0;
      const std::string& request = w[2];
      if (request == "SNDCTL_DSP_SETFMT" && number_after(w, "out=", v)) o.bits = v == 16 ? 16 : 8;
      if (request == "SNDCTL_DSP_STEREO" && number_after(w, "out=", v)) o.channels = v ? 2 : 1;
      if (request == "SNDCTL_DSP_SPEED" && number_after(w, "out=", v)) o.rate = static_cast<int>(v);
      if (request == "SNDCTL_DSP_GETBLKSIZE" && number_after(w, "out=", v)) o.fragsize = static_cast<int>(v);
      if (request == "SNDCTL_DSP_GETOSPACE" && number_after(w, "fragments=", v)) room[fd] = v > 0;
    } else if (w[0] == "write" && w.size() > 2) {
      const long long count = std::strtoll(w[2].c_str(), nullptr, 10), written = result_of(w);
      ++o.writes;
      if (written > 0) o.bytes += written;
      // With fragments of 2048, a write of 1000 fails the first test, and one of 2048 that returns
      // 1024 fails the second. A write that failed outright also lands here, as its result differs
      // from its count.
      if (count != o.fragsize) add_fault(faults, where + ": not one fragment of " + std::to_string(o.fragsize));
      else if (written != count) add_fault(faults, where + ": the fragment was not taken whole");
      if (!room[fd]) add_fault(faults, where + ": written without asking for a free fragment first");
      // Each write uses up the answer, so two writes after a single GETOSPACE give a fault for the
      // second.
      room[fd] = false;
    } else if (w[0] == "underrun") {
      ++o.underruns;
    } else if (w[0] == "close" || w[0] == "exit") {
      // Only the descriptor is forgotten; the record stays in `opens` for the totals.
      open_now.erase(it);
    }
  }
  return opens;
}

// A file that is missing or lacks the RIFF/WAVE header comes back with only its path set, and the
// comparison with the log then works on the default values.
WavFile read_wav_file(const std::string& path) {
  const std::string file = read_all(path);
  WavFile wav{.path = path};
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return wav;
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id = file.substr(at, 4);
    const uint32_t size = le(file, at + 4, 4);
    // `at` is the start of the chunk's 8-byte header. The last field read, the bits per sample,
    // ends at `at + 24`, hence the bound.
    if (id == "fmt " && at + 24 <= file.size()) {
      wav.channels = static_cast<int>(le(file, at + 10, 2));
      wav.rate = static_cast<int>(le(file, at + 12, 4));
      wav.bits = static_cast<int>(le(file, at + 22, 2));
    } else if (id == "data") {
      wav.data_size = size;
      // Counted from the real file length, independent of the header's size, so that the two can
      // be compared.
      wav.data_present = static_cast<long long>(file.size() - at - 8);
      break;
    }
    // RIFF chunks are padded to an even length: a body of 5 bytes advances by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return wav;
}

// Follows the numbering capture.wav, capture.2.wav, capture.3.wav and stops at the first name that
// doesn't exist, so the order is that of the numbers, not of the alphabet.
std::vector<std::string> capture_files(const std::string& first) {
  std::vector<std::string> files;
  const bool wav = first.size() > 4 && first.compare(first.size() - 4, 4, ".wav") == 0;
  const std::string stem = wav ? first.substr(0, first.size() - 4) : first;
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? first : stem + "." + std::to_string(n) + (wav ? ".wav" : "");
    if (!std::filesystem::exists(name)) break;
    files.push_back(name);
  }
  return files;
}

FragmentReport check_fragments(const std::string& log_text, const std::vector<WavFile>& wavs) {
  FragmentReport report;
  report.opens = read_opens(log_text, report.faults);
  // Opens that never wrote are left out, since they would shift the pairing by position below. The
  // pointers stay valid because `report.opens` no longer changes.
  std::vector<const DeviceOpen*> writing;
  for (const DeviceOpen& o : report.opens) {
    report.underruns += o.underruns;
    report.bytes += o.bytes;
    // Whole fragments only: 5000 bytes at 2048 count as 2.
    if (o.fragsize > 0) report.fragments += o.bytes / o.fragsize;
    if (o.writes > 0) writing.push_back(&o);
  }
  if (report.opens.empty()) add_fault(report.faults, "the log shows no open of the device");
  if (writing.size() != wavs.size())
    add_fault(report.faults, std::to_string(writing.size()) + " opens wrote to the device but there are " +
                                 std::to_string(wavs.size()) + " WAV files");
  for (size_t i = 0; i < std::min(writing.size(), wavs.size()); ++i) {
    const DeviceOpen& o = *writing[i];
    const WavFile& wav = wavs[i];
    const std::string which = wav.path + " (open " + std::to_string(i + 1) + ", fragment " +
                              std::to_string(o.fragsize) + " bytes)";
    if (wav.rate != o.rate || wav.bits != o.bits || wav.channels != o.channels)
      add_fault(report.faults, which + ": format " + std::to_string(wav.rate) + "/" + std::to_string(wav.bits) +
                                   "/" + std::to_string(wav.channels) + " but the device granted " +
                                   std::to_string(o.rate) + "/" + std::to_string(o.bits) + "/" +
                                   std::to_string(o.channels));
    if (wav.data_size != wav.data_present)
      add_fault(report.faults, which + ": header says " + std::to_string(wav.data_size) + " data bytes, file has " +
                                   std::to_string(wav.data_present));
    // Compares the capture with the sum of the write results, so bytes lost or added between the
    // two show up.
    if (wav.data_size != o.bytes)
      add_fault(report.faults, which + ": " + std::to_string(wav.data_size) + " bytes captured, " +
                                   std::to_string(o.bytes) + " written");
    // The zero test must come first, as it keeps the remainder from dividing by zero.
    if (o.fragsize <= 0 || wav.data_size % o.fragsize != 0)
      add_fault(report.faults, which + ": " + std::to_string(wav.data_size) + " bytes is not whole fragments");
  }
  return report;
}

// Compares peaks of the first and last thirds by time, not by sample count; the middle is ignored.
// Over 30 s these are samples before 10 s and from 20 s on. With a first peak of 20000 KiB and a
// slack of 8192, 28192 passes and 28193 fails.
std::string memory_fault(const std::vector<MemorySample>& samples, long slack_kib) {
  if (samples.size() < 3) return "too few memory samples (" + std::to_string(samples.size()) + ")";
  const double start = samples.front().seconds, end = samples.back().seconds;
  const double third = (end - start) / 3;
  long first_max = -1, last_max = -1;
  for (const MemorySample& s : samples) {
    if (s.seconds < start + third) first_max = std::max(first_max, s.rss_kib);
    if (s.seconds >= end - third) last_max = std::max(last_max, s.rss_kib);
  }
  // Reached when all samples carry the same time: the third is then 0 and no sample is earlier
  // than the start.
  if (first_max < 0 || last_max < 0) return "no memory sample in the first or the last third";
  if (last_max > first_max + slack_kib)
    return "RSS grew: last third max " + std::to_string(last_max) + " KiB > first third max " +
           std::to_string(first_max) + " KiB + " + std::to_string(slack_kib) + " KiB";
  return "";
}

// Returns false when there is no VmRSS line, as for a process that has gone. The caller fills in
// `seconds`.
bool sample_memory(int pid, MemorySample& sample) {
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/status"));
  bool rss = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      sample.rss_kib = std::atol(line.c_str() + 6);
      rss = true;
    } else if (line.rfind("VmHWM:", 0) == 0) {
      sample.hwm_kib = std::atol(line.c_str() + 6);
    }
  }
  return rss;
}

std::vector<std::string> sanitizer_reports(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path base(prefix);
  // The sanitizers add a dot and the process id to log_path, so the dot belongs to the match.
  const std::string stem = base.filename().string() + ".";
  std::vector<std::string> found;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened yields no reports instead of an exception.
  for (const auto& entry : fs::directory_iterator(base.parent_path(), ec))
    if (entry.path().filename().string().rfind(stem, 0) == 0) found.push_back(entry.path().string());
  // Directory order is unspecified; sorting keeps the output stable.
  std::sort(found.begin(), found.end());
  return found;
}

// Catches reports that reached the terminal instead of the log files. "runtime error:" is how
// UBSan words its messages, which need not contain "Sanitizer".
std::vector<std::string> sanitizer_lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
      lines.push_back(line);
  return lines;
}

}  // namespace soak
