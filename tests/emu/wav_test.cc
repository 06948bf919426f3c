// SPDX-License-Identifier: BSD-2-Clause
// WAV headers, file names, sample conversion and the always-valid file.
#include "wav.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "oss.h"
#include "process.h"

namespace ossemu {
namespace {

// Checks the WAV code from its parts up to the finished file: header bytes, numbered capture
// names, sample conversion and the file on disk. The header is compared field by field through
// le32 and le16, which assemble little-endian numbers the same way on any host. Conversion is
// tested first on SampleConverter alone, then again through WavFile, where the sizes in the header
// must follow the converted bytes.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down: 0c 04 00 00 becomes 0x040c, which is 1036. The cast keeps
  // bytes of 0x80 and above from being sign-extended.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}
uint32_t le16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

TEST(Wav, HeaderDescribesTheStoredSamples) {
  struct Case {
    WavFormat format;
    // block_align is channels times bytes per sample, and byte_rate is rate times block_align:
    // 44100 stereo 16-bit gives 4 and 176400.
    uint32_t tag, bits, block_align, byte_rate;
  } cases[] = {
      {{22050, 1, AFMT_S16_LE}, 1, 16, 2, 44100},  {{44100, 2, AFMT_S16_BE}, 1, 16, 4, 176400},
      {{8000, 1, AFMT_U8}, 1, 8, 1, 8000},         {{8000, 2, AFMT_S8}, 1, 8, 2, 16000},
      {{11025, 1, AFMT_U16_LE}, 1, 16, 2, 22050},  {{8000, 1, AFMT_MU_LAW}, 7, 8, 1, 8000},
      {{8000, 1, AFMT_A_LAW}, 6, 8, 1, 8000},
  };
  for (const auto& c : cases) {
    const auto bytes = wav_header(c.format, 1000);
    const std::string h(bytes.begin(), bytes.end());
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes plus 1000 of data minus 8.
    EXPECT_EQ(le32(h, 4), 1036u);
    EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(h, 16), 16u);
    EXPECT_EQ(le16(h, 20), c.tag) << c.format.format;
    EXPECT_EQ(le16(h, 22), static_cast<uint32_t>(c.format.channels));
    EXPECT_EQ(le32(h, 24), static_cast<uint32_t>(c.format.rate));
    EXPECT_EQ(le32(h, 28), c.byte_rate) << c.format.format;
    EXPECT_EQ(le16(h, 32), c.block_align) << c.format.format;
    EXPECT_EQ(le16(h, 34), c.bits) << c.format.format;
    EXPECT_EQ(h.substr(36, 4), "data");
    EXPECT_EQ(le32(h, 40), 1000u);
  }
}

TEST(Wav, CaptureNamesNumberTheFilesAfterTheFirst) {
  // The number goes before the extension. A name without one, or whose single dot comes first,
  // gets it at the end.
  EXPECT_EQ(capture_name("out/capture.wav", 1), "out/capture.wav");
  EXPECT_EQ(capture_name("out/capture.wav", 2), "out/capture.2.wav");
  EXPECT_EQ(capture_name("out/capture.wav", 12), "out/capture.12.wav");
  EXPECT_EQ(capture_name("capture", 3), "capture.3");
  EXPECT_EQ(capture_name(".wav", 2), ".wav.2");
}

TEST(Wav, FormatsWavDoesNotStoreAreConvertedEvenAcrossWrites) {
  struct Case {
    int format;
    // Signed 8-bit and unsigned 16-bit samples have their top bit flipped: 0x8000, the unsigned
    // midpoint, is stored as 0. Big-endian samples are also swapped. S16_LE passes unchanged, so
    // even its odd third byte comes out.
    std::vector<unsigned char> played, stored;
  } cases[] = {
      {AFMT_S8, {0x00, 0x7f, 0x80}, {0x80, 0xff, 0x00}},
      {AFMT_S16_BE, {0x12, 0x34, 0xff, 0xfe}, {0x34, 0x12, 0xfe, 0xff}},
      {AFMT_U16_LE, {0x00, 0x80, 0xff, 0xff}, {0x00, 0x00, 0xff, 0x7f}},
      {AFMT_U16_BE, {0x80, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x01, 0x80}},
      {AFMT_S16_LE, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
      {AFMT_MU_LAW, {0xff, 0x00}, {0xff, 0x00}},
  };
  for (const auto& c : cases) {
    // One byte at a time: a sample split between writes still converts.
    SampleConverter converter(c.format);
    std::vector<unsigned char> stored;
    for (const unsigned char byte : c.played) {
      // The first byte of a sample that needs conversion may yield nothing until its partner
      // arrives, so the parts are joined before comparing.
      const auto part = converter.convert(&byte, 1);
      stored.insert(stored.end(), part.begin(), part.end());
    }
    EXPECT_EQ(stored, c.stored) << c.format;
  }
  EXPECT_FALSE(capturable(AFMT_IMA_ADPCM));
  EXPECT_FALSE(capturable(AFMT_MPEG));
}

TEST(Wav, FileHeaderIsValidAfterEveryAppend) {
  TempDir dir;
  const std::string path = dir.file("capture.wav");
  WavFile file(::open, ::close);
  ASSERT_TRUE(file.begin(path, {8000, 1, AFMT_S16_BE}));
  // begin() already writes a complete header with a data length of 0.
  EXPECT_EQ(read_file(path).size(), 44u);
  EXPECT_EQ(le32(read_file(path), 40), 0u);
  const unsigned char first[] = {0x12, 0x34, 0x56};
  ASSERT_TRUE(file.append(first, sizeof first));
  std::string content = read_file(path);
  // Of the three bytes, 12 34 is stored as 34 12 and 56 waits for its other half. The sizes count
  // stored bytes alone: 36 + 2 here, and 2 below.
  EXPECT_EQ(le32(content, 4), 38u);
  EXPECT_EQ(le32(content, 40), 2u);
  EXPECT_EQ(content.substr(44), std::string("\x34\x12", 2));
  const unsigned char second[] = {0x78};
  // 0x78 completes the waiting 0x56, so the sample is stored as 78 56 and the data length grows to
  // 4.
  ASSERT_TRUE(file.append(second, sizeof second));
  content = read_file(path);
  EXPECT_EQ(le32(content, 40), 4u);
  EXPECT_EQ(content.substr(44), std::string("\x34\x12\x78\x56", 4));
}

TEST(Wav, BeginFailsForAnUnwritablePath) {
  WavFile file(::open, ::close);
  EXPECT_FALSE(file.begin("/nonexistent-dir/capture.wav", {8000, 1, AFMT_U8}));
  const unsigned char byte = 0;
  // After a failed begin() there is no file to write to, and append() must report that too.
  EXPECT_FALSE(file.append(&byte, 1));
}

}  // namespace
}  // namespace ossemu
