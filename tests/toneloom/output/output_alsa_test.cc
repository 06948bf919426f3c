// SPDX-License-Identifier: BSD-2-Clause
// The ALSA output on ALSA's own devices that need no daemon: `null`, and the
// `file` plugin in front of it, which keeps every byte written. The
// configuration is private (ALSA_CONFIG_PATH), never the machine's.
#ifdef SONIKIT_ALSA

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "output_alsa.h"
#include "process.h"

namespace {

class AlsaOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(tmp_.file("asound.conf"), "pcm.sonikit_null {\n  type null\n}\n"
                                         "pcm.sonikit_file {\n  type file\n  slave.pcm sonikit_null\n"
                                         "  file \"" + written() + "\"\n  format raw\n}\n");
    if (const char* before = std::getenv("ALSA_CONFIG_PATH")) saved_ = before;
    setenv("ALSA_CONFIG_PATH", tmp_.file("asound.conf").c_str(), 1);
  }
  void TearDown() override {
    if (open_) alsa_output.close(context());
    if (saved_.empty())
      unsetenv("ALSA_CONFIG_PATH");
    else
      setenv("ALSA_CONFIG_PATH", saved_.c_str(), 1);
  }

  std::string written() const { return tmp_.file("written.raw"); }

  int open(const OutputAsk& ask) {
    context_.assign(alsa_output.context_size, 0);
    const int result = alsa_output.open(context(), ask, &grant_, &failed_);
    open_ = result == 0;
    return result;
  }
  void close() {
    alsa_output.close(context());
    open_ = false;
  }
  void* context() { return context_.data(); }
  // Whole periods of room, as the mixer asks before each write.
  int room() {
    OutputState state;
    return alsa_output.state(context(), true, &state) < 0 ? -1 : state.free_fragments;
  }

  OutputGrant grant_{};
  OpenStep failed_ = OpenStep::device;
  bool open_ = false;
  std::vector<unsigned char> context_;

 private:
  TempDir tmp_;
  std::string saved_;
};

OutputAsk ask(const char* device, int rate, int format, int stereo, int fragments, int persec) {
  return OutputAsk{device, rate, format, stereo, fragments, persec, false};
}

// A period is the fragment the OSS request would ask for (2^e frames, as in
// its selector) and the buffer `fragments` of them.
TEST_F(AlsaOutput, GrantsThePeriodAndBufferTheOssRequestCarries) {
  struct Case {
    OutputAsk ask;
    OutputGrant grant;
    unsigned long buffer_frames;
  };
  const Case cases[] = {
      {ask("sonikit_null", 22050, 0, 0, 3, 15), {22050, 16, 0, 2048, 3}, 3072},
      {ask("sonikit_null", 22050, 0, 0, 3, 60), {22050, 16, 0, 512, 3}, 768},
      {ask("sonikit_null", 8000, 8, 0, 3, 15), {8000, 8, 0, 512, 3}, 1536},
      {ask("sonikit_null", 44100, 16, 1, 3, 15), {44100, 16, 1, 8192, 3}, 6144},
      {ask("sonikit_null", 44100, 16, -1, 2, 15), {44100, 16, 1, 8192, 2}, 4096},
      {ask("sonikit_null", 8000, 8, 0, 3, 200), {8000, 8, 0, 32, 3}, 96},
      {ask("sonikit_file", 11025, 8, 1, 4, 15), {11025, 8, 1, 1024, 4}, 2048},
      // A rate of 0 is not 1 Hz: the rate an OSS device opens with.
      {ask("sonikit_null", 0, 8, 0, 3, 15), {8000, 8, 0, 512, 3}, 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ask.rate) + " Hz, format " + std::to_string(c.ask.format) + ", stereo " +
                 std::to_string(c.ask.stereo) + ", " + std::to_string(c.ask.fragments) + " x 1/" +
                 std::to_string(c.ask.persec) + " s");
    ASSERT_GE(open(c.ask), 0) << alsa_error_text();
    EXPECT_EQ(grant_.rate, c.grant.rate);
    EXPECT_EQ(grant_.format, c.grant.format);
    EXPECT_EQ(grant_.stereo, c.grant.stereo);
    EXPECT_EQ(grant_.fragment_bytes, c.grant.fragment_bytes);
    EXPECT_EQ(grant_.fragments, c.grant.fragments);
    EXPECT_EQ(alsa_buffer_frames(context()), c.buffer_frames);
    EXPECT_EQ(room(), static_cast<int>(c.buffer_frames * (c.grant.stereo + 1) *
                                                          (c.grant.format / 8) / c.grant.fragment_bytes));
    close();
  }
}

TEST_F(AlsaOutput, WritesEveryFragmentAsGiven) {
  ASSERT_GE(open(ask("sonikit_file", 22050, 16, 0, 3, 60)), 0) << alsa_error_text();
  const size_t bytes = static_cast<size_t>(grant_.fragment_bytes);
  std::string expected;
  for (int n = 0; n < 20; ++n) {
    std::string fragment(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) fragment[i] = static_cast<char>((n * 131 + i * 7) & 0xff);
    ASSERT_GT(room(), 0);
    ASSERT_EQ(alsa_output.write(context(), fragment.data(), bytes), static_cast<long>(bytes));
    expected += fragment;
  }
  OutputState state;
  ASSERT_EQ(alsa_output.state(context(), false, &state), 0);
  EXPECT_EQ(state.ran_dry, 0u);
  EXPECT_EQ(state.free_fragments, -1) << "not asked";
  close();
  EXPECT_EQ(read_file(written()), expected);
}

// Nothing stays open after a refusal, and ALSA's own messages never reach
// standard error (they would land on the form or beside the error line).
TEST_F(AlsaOutput, RefusesWithTheStepTheErrorAndAlsasText) {
  struct Case {
    OutputAsk ask;
    OpenStep step;
    int err;
    std::string text;
  };
  const Case cases[] = {
      {ask("sonikit_nosuch", 22050, 0, 0, 3, 15), OpenStep::device, ENOENT, "Unknown PCM sonikit_nosuch"},
      {ask("sonikit_file", 22050, 0, 0, 0, 15), OpenStep::fragments, EINVAL, "Invalid argument"},
      {ask("sonikit_file", 22050, 0, 0, -1, 15), OpenStep::fragments, EINVAL, "Invalid argument"},
      {ask("sonikit_file", 22050, 0, 0, 3, 0), OpenStep::fragments, EINVAL, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ask.device) + ", " + std::to_string(c.ask.fragments) + " x 1/" +
                 std::to_string(c.ask.persec) + " s");
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(open(c.ask), -1);
    const int err = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(failed_, c.step);
    EXPECT_EQ(alsa_error_text(), c.text);
    ASSERT_GE(open(ask("sonikit_null", 22050, 0, 0, 3, 15)), 0) << "the refused device was left open";
    close();
  }
}

// Each stream is its own context: two open at once play apart.
TEST_F(AlsaOutput, TwoStreamsKeepTheirOwnContexts) {
  ASSERT_EQ(open(ask("sonikit_null", 22050, 0, 0, 3, 15)), 0);
  std::vector<unsigned char> other(alsa_output.context_size, 0);
  OutputGrant other_grant{};
  ASSERT_EQ(alsa_output.open(other.data(), ask("sonikit_null", 8000, 8, 0, 2, 15), &other_grant, &failed_), 0);
  EXPECT_EQ(alsa_buffer_frames(context()), 3072u);
  EXPECT_EQ(alsa_buffer_frames(other.data()), 1024u);
  alsa_output.close(other.data());
  EXPECT_GT(room(), 0) << "the first stream plays on";
}

}  // namespace

#endif
