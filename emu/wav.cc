// SPDX-License-Identifier: BSD-2-Clause
#include "wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "dsp.h"
#include "oss.h"

namespace ossemu {

namespace {

// Stores played samples in a WAV file that grows as they come. Starting a file resets the
// converter and the byte count and writes a header for no data, so it must come before appending.
// Each append converts the bytes if their format needs it, writes them behind the data so far and
// then rewrites the header with the new count. Writes go to explicit offsets, so the byte count
// alone decides where the next samples land.
constexpr uint16_t kTagPcm = 1, kTagALaw = 6, kTagMuLaw = 7;
constexpr uint32_t kHeaderBytes = 44;

uint16_t format_tag(int format) {
  if (format == AFMT_MU_LAW) return kTagMuLaw;
  if (format == AFMT_A_LAW) return kTagALaw;
  return kTagPcm;
}

// Low byte first, as RIFF wants: 0x1234 becomes 34 12. Bits above the lowest 16 are dropped, which
// lets put32 pass its whole value for the first half.
void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. It leaves the
// file position alone.
bool write_all(int fd, const void* data, size_t size, off_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, offset);
    if (n < 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

bool capturable(int format) {
  switch (format) {
    case AFMT_U8:
    case AFMT_S8:
    case AFMT_S16_LE:
    case AFMT_S16_BE:
    case AFMT_U16_LE:
    case AFMT_U16_BE:
    case AFMT_MU_LAW:
    case AFMT_A_LAW:
      return true;
    default:
      return false;
  }
}

std::array<unsigned char, 44> wav_header(const WavFormat& format, uint32_t data_bytes) {
  std::array<unsigned char, 44> h{};
  // 8-bit formats and ADPCM's nibbles are stored a byte a sample, the rest two.
  const int bits = std::max(bits_per_sample(format.format), 8);
  // Bytes of one sample across the channels: 16-bit stereo gives 2 * 16 / 8 = 4, so at a rate of
  // 22050 the byte rate below is 88200.
  const auto block_align = static_cast<uint32_t>(format.channels * bits / 8);
  unsigned char* p = h.data();
  std::copy_n("RIFF", 4, p);
  // The RIFF size leaves out its own tag and size field, 8 bytes, so it is 36 for an empty
  // capture.
  put32(p + 4, kHeaderBytes - 8 + data_bytes);
  std::copy_n("WAVEfmt ", 8, p + 8);
  put32(p + 16, 16);
  put16(p + 20, format_tag(format.format));
  put16(p + 22, static_cast<uint32_t>(format.channels));
  put32(p + 24, static_cast<uint32_t>(format.rate));
  put32(p + 28, static_cast<uint32_t>(format.rate) * block_align);
  put16(p + 32, block_align);
  put16(p + 34, static_cast<uint32_t>(bits));
  std::copy_n("data", 4, p + 36);
  put32(p + 40, data_bytes);
  return h;
}

std::string capture_name(const std::string& base, int index) {
  if (index <= 1) return base;
  // Not "." + std::to_string(): GCC 12 warns falsely (-Wrestrict) on it at -O3.
  std::string number(1, '.');
  number += std::to_string(index);
  const std::string ext = ".wav";
  // The size test keeps a base of just ".wav" out: it becomes ".wav.2", while "a.wav" becomes
  // "a.2.wav".
  if (base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
    return base.substr(0, base.size() - ext.size()) + number + ext;
  return base + number;
}

// Must name the formats that convert alters: append writes the bytes of any other format as they
// came.
bool SampleConverter::changes_bytes() const {
  return format_ == AFMT_S8 || format_ == AFMT_S16_BE || format_ == AFMT_U16_LE || format_ == AFMT_U16_BE;
}

std::vector<unsigned char> SampleConverter::convert(const unsigned char* data, size_t size) {
  std::vector<unsigned char> out;
  switch (format_) {
    case AFMT_S8:
      out.assign(data, data + size);
      // WAV keeps 8-bit samples unsigned; flipping the top bit moves -128 to 0 and 0 to 128.
      for (auto& b : out) b ^= 0x80;
      return out;
    case AFMT_S16_BE:
    case AFMT_U16_LE:
    case AFMT_U16_BE:
      break;
    default:
      return {data, data + size};
  }
  // The byte left over by the last call goes first. Three bytes give one stored sample and leave
  // one byte in partial_, which the next call completes.
  std::vector<unsigned char> bytes = partial_;
  bytes.insert(bytes.end(), data, data + size);
  const size_t whole = bytes.size() / 2 * 2;
  partial_.assign(bytes.begin() + static_cast<long>(whole), bytes.end());
  out.reserve(whole);
  for (size_t i = 0; i < whole; i += 2) {
    unsigned char low = bytes[i], high = bytes[i + 1];
    if (format_ != AFMT_U16_LE) std::swap(low, high);
    // Flipping the top bit turns unsigned into signed: the U16_BE midpoint 80 00 is swapped to low
    // 00, high 80, and ends as 00 00.
    if (format_ != AFMT_S16_BE) high ^= 0x80;
    out.push_back(low);
    out.push_back(high);
  }
  return out;
}

bool WavFile::begin(const std::string& path, const WavFormat& format) {
  // The format is kept even when the file cannot be made, so that the
  // caller does not try again at every write.
  format_ = format;
  // A new converter also drops half a sample left over from an earlier capture.
  converter_ = SampleConverter(format.format);
  data_bytes_ = 0;
  if (!file_.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) return false;
  const auto header = wav_header(format_, 0);
  return write_all(file_.fd(), header.data(), header.size(), 0);
}

bool WavFile::append(const void* data, size_t size) {
  const int fd = file_.fd();
  if (fd < 0) return false;
  // Most programs play a format stored as it is: write their bytes without
  // a copy, which would otherwise churn the heap at every fragment.
  const auto* stored = static_cast<const unsigned char*>(data);
  // Declared outside the branch because stored points into it until the write is done.
  std::vector<unsigned char> converted;
  if (converter_.changes_bytes()) {
    converted = converter_.convert(stored, size);
    stored = converted.data();
    size = converted.size();
  }
  // The sizes are 32-bit: a capture stops short of 4 GiB.
  if (size > UINT32_MAX - kHeaderBytes - data_bytes_) return false;
  if (!write_all(fd, stored, size, kHeaderBytes + data_bytes_)) return false;
  // Counted only after the data is written: when that write fails, count and header stay as they
  // were and the next append starts at the same offset.
  data_bytes_ += static_cast<uint32_t>(size);
  const auto header = wav_header(format_, data_bytes_);
  return write_all(fd, header.data(), header.size(), 0);
}

}  // namespace ossemu
