// SPDX-License-Identifier: BSD-2-Clause
// The device routine on a table of fake outputs: which output auto tries and
// when it moves on, which failure is reported, and what the grant becomes.
#include "device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

// Three fake outputs: each fails with its planned error, or opens and
// grants its planned settings. Every call is recorded; each stream's
// context holds its number, 10 + the output's index.
struct Plan {
  int err = 0;  // 0: opens
  OpenStep step = OpenStep::device;
  OutputGrant grant{8000, 16, 0, 512, 3};
};
Plan plans[3];
std::vector<std::string> calls;
int last_opened = -1;
// What the state call answers next (the first fake tells underruns).
std::vector<OutputState> answers;

struct FakeStream {
  int number;
  char room_for_more[60];  // the context is as large as the output says
};
int number_of(void* context) { return static_cast<FakeStream*>(context)->number; }

template <int N>
int fake_open(void* context, const OutputAsk& ask, OutputGrant* grant, OpenStep* failed) {
  calls.push_back("open " + std::to_string(N) + " " + ask.device);
  if (plans[N].err != 0) {
    *failed = plans[N].step;
    errno = plans[N].err;
    return -1;
  }
  *grant = plans[N].grant;
  static_cast<FakeStream*>(context)->number = last_opened = 10 + N;
  return 0;
}
void fake_close(void* context) { calls.push_back("close " + std::to_string(number_of(context))); }
int fake_state(void* context, bool ask, OutputState* state) {
  calls.push_back(std::string(ask ? "ask " : "know ") + std::to_string(number_of(context)));
  *state = OutputState{};
  if (!answers.empty()) {
    *state = answers.front();
    answers.erase(answers.begin());
  }
  return 0;
}
long fake_write(void* context, const void*, size_t bytes) {
  calls.push_back("write " + std::to_string(number_of(context)) + " " + std::to_string(bytes));
  return static_cast<long>(bytes);
}
const char* second_reason() { return "no server"; }

const OutputOps kFirst{.name = "first", .sound_word = "First", .device_key = "firstdevice", .device_default = "/dev/one",
                       .fragment_word = "part", .context_size = sizeof(FakeStream), .tells_underruns = true,
                       .open = fake_open<0>, .state = fake_state, .write = fake_write, .close = fake_close};
const OutputOps kSecond{.name = "second", .sound_word = "Second", .device_key = "seconddevice",
                        .device_default = "two", .fragment_word = "part", .context_size = sizeof(FakeStream),
                        .open = fake_open<1>, .state = fake_state, .write = fake_write, .close = fake_close,
                        .own_reason = second_reason};
const OutputOps kThird{.name = "third", .sound_word = "Third", .device_key = "thirddevice", .device_default = "three",
                       .context_size = sizeof(FakeStream), .open = fake_open<2>, .state = fake_state,
                       .write = fake_write, .close = fake_close};
const OutputOps* const kOutputs[] = {&kFirst, &kSecond, &kThird};
const OutputTable kTable{kOutputs, 3};

class DeviceRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    close_device(granted_);
    for (Plan& p : plans) p = Plan{};
    calls.clear();
    answers.clear();
    last_opened = -1;
  }
  void TearDown() override {
    close_device(granted_);
    choose_outputs({&built_in_outputs(), "auto", {}});
  }

  // The number of the stream opened, or -1.
  int open(const std::string& name) {
    close_device(granted_);
    choose_outputs({&kTable, name, {"/dev/one", "two", "three"}});
    return reopen();
  }
  int reopen() {
    close_device(granted_);
    granted_ = Device{};
    last_opened = -1;
    return open_device(OutputAsk{"ignored", 8000, 16, 0, 3, 15, true}, &granted_, &failed_) < 0 ? -1 : last_opened;
  }

  Device granted_{};
  OpenStep failed_{};
};

TEST_F(DeviceRoutine, AutoMovesOnOnlyWhenADeviceDoesNotExist) {
  struct Case {
    int first_err;
    bool second_tried;
  } cases[] = {{ENOENT, true}, {ENODEV, true}, {ENXIO, true}, {EACCES, false}, {EBUSY, false}, {EIO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_err);
    SetUp();
    plans[0].err = c.first_err;
    const int handle = open("auto");
    if (c.second_tried) {
      EXPECT_EQ(handle, 11);
      EXPECT_EQ(calls, (std::vector<std::string>{"open 0 /dev/one", "open 1 two"}));
      EXPECT_STREQ(device_output().name, "second");
      EXPECT_STREQ(device_name(), "two");
    } else {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(errno, c.first_err);
      EXPECT_EQ(calls, (std::vector<std::string>{"open 0 /dev/one"}));
      EXPECT_STREQ(open_failure_message(failed_, granted_), "Opening First device \"/dev/one\" for output.");
    }
  }
}

// A device that exists but cannot be set up is not passed over either.
TEST_F(DeviceRoutine, AutoStaysWithAnOutputThatFailedPastItsDevice) {
  plans[0] = Plan{ENOENT, OpenStep::fragments};
  EXPECT_EQ(open("auto"), -1);
  EXPECT_EQ(calls, (std::vector<std::string>{"open 0 /dev/one"}));
  EXPECT_STREQ(open_failure_message(failed_, granted_),
               "Problem setting appropriate part size on First device \"/dev/one\".");
}

TEST_F(DeviceRoutine, WhenEveryOutputFailsTheFirstOnesErrorIsReportedAndTheOthersSayWhy) {
  plans[0].err = ENOENT;
  plans[1].err = ENXIO;
  plans[2].err = EBUSY;
  EXPECT_EQ(open("auto"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(failed_, OpenStep::device);
  EXPECT_STREQ(open_failure_message(failed_, granted_), "Opening First device \"/dev/one\" for output.");
  EXPECT_EQ(other_failures(), (std::vector<std::string>{"Second device \"two\": no server",
                                                        "Third device \"three\": Device or resource busy"}));
  EXPECT_EQ(own_failure_line(), "") << "the first output has nothing to add";

  // An output that exists but failed ends the search.
  SetUp();
  plans[0].err = ENOENT;
  plans[1].err = EACCES;
  EXPECT_EQ(open("auto"), -1);
  EXPECT_EQ(calls, (std::vector<std::string>{"open 0 /dev/one", "open 1 two"}));
  EXPECT_EQ(other_failures(), (std::vector<std::string>{"Second device \"two\": no server"}));
}

TEST_F(DeviceRoutine, ANamedOutputIsTheOnlyOneTriedAndReopensKeepTheOneThatOpened) {
  plans[1].err = ENOENT;
  EXPECT_EQ(open("second"), -1);
  EXPECT_EQ(calls, (std::vector<std::string>{"open 1 two"}));
  EXPECT_STREQ(open_failure_message(failed_, granted_), "Opening Second device \"two\" for output.");
  EXPECT_EQ(own_failure_line(), "Second device \"two\": no server");
  EXPECT_TRUE(other_failures().empty());

  SetUp();
  plans[0].err = ENOENT;
  ASSERT_EQ(open("auto"), 11);
  plans[0].err = 0;  // the first device came back: the sound stays where it is
  plans[1].err = EBUSY;
  EXPECT_EQ(reopen(), -1);
  EXPECT_EQ(calls.back(), "open 1 two");
  EXPECT_STREQ(reopen_failure_message(failed_, granted_), "Opening Second device \"two\" for output.");
}

TEST_F(DeviceRoutine, TheGrantIsPlayedInWholeFramesOrRefused) {
  plans[0].grant = OutputGrant{22050, 16, 1, 4098, 5};  // not a whole number of 4-byte frames
  ASSERT_EQ(open("auto"), 10);
  EXPECT_NE(granted_.stream, nullptr);
  EXPECT_EQ(granted_.fragment_bytes, 4096);
  EXPECT_EQ(granted_.fragment_frames, 1024);
  EXPECT_EQ(granted_.fragment_us, 46439);
  EXPECT_EQ(granted_.fragments, 5);

  // A fragment longer than an int counts in microseconds: the most an int holds.
  SetUp();
  plans[0].grant = OutputGrant{1, 16, 0, 1 << 30, 2};
  ASSERT_EQ(open("auto"), 10);
  EXPECT_EQ(granted_.fragment_us, INT_MAX);

  struct Case {
    OutputGrant grant;
    const char* why;
  } refused[] = {
      {{0, 16, 0, 512, 3}, "Sound card granted 0 samples/sec, which cannot be played."},
      {{kMaxRate + 1, 16, 0, 512, 3}, "Sound card granted 1000001 samples/sec, which cannot be played."},
      {{8000, 16, 2, 512, 3}, "Sound card granted neither mono nor stereo (2)."},
      {{8000, 16, 1, 3, 3}, "Sound card granted a fragment of 3 bytes, less than one frame."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    SetUp();
    plans[0].grant = c.grant;
    EXPECT_EQ(open("auto"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(failed_, OpenStep::grant);
    EXPECT_STREQ(open_failure_message(failed_, granted_), c.why);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 0 /dev/one", "close 10"})) << "nothing left open";
  }
}

// The loop owns the device it plays; a failure that has it out of reach
// closes the one open now, once.
TEST_F(DeviceRoutine, ClosingADeviceClosesItOnce) {
  ASSERT_EQ(open("second"), 11);
  EXPECT_NE(granted_.stream, nullptr);
  close_device(granted_);
  EXPECT_EQ(granted_.stream, nullptr);
  close_device(granted_);
  close_open_device();
  EXPECT_EQ(calls, (std::vector<std::string>{"open 1 two", "close 11"}));

  ASSERT_EQ(reopen(), 11);
  close_open_device();
  close_open_device();
  granted_ = Device{};  // closed behind its back, as only the way out of a failure does
  EXPECT_EQ(calls, (std::vector<std::string>{"open 1 two", "close 11", "open 1 two", "close 11"}));
}

// The mixer writes through the device routine, each call with the open
// stream's own context; the routine counts what the output tells on the
// way and prints the verbose end line itself, for an output that tells it.
TEST_F(DeviceRoutine, TheSinkPassesTheContextAndCountsUnderrunsAndTheLargestDelay) {
  ASSERT_EQ(open("first"), 10);
  const OutputOps& sink = device_sink();
  answers = {{1, 4096, 0, 5000, 1}, {2, 2048, 2048, 12000, 2}, {0, 0, 4096, 9000, 0}, {0, 0, 0, 3000, 1}};
  OutputState state;
  ASSERT_EQ(sink.state(granted_.stream, true, &state), 0);
  EXPECT_EQ(state.free_fragments, 1);
  EXPECT_EQ(sink.write(granted_.stream, "abcd", 4), 4);
  ASSERT_EQ(sink.state(granted_.stream, true, &state), 0);
  EXPECT_EQ(device_free_bytes(granted_), 0) << "from what the output knows";
  close_device(granted_);  // the last answer is asked for before the close
  EXPECT_EQ(calls, (std::vector<std::string>{"open 0 /dev/one", "ask 10", "write 10 4", "ask 10", "know 10",
                                             "know 10", "close 10"}));
  testing::internal::CaptureStdout();
  report_end();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "First device \"/dev/one\": underruns 4, largest delay 12 ms.\n");

  // An output that cannot tell them has no end line.
  ASSERT_EQ(open("second"), 11);
  testing::internal::CaptureStdout();
  report_end();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(device_free_bytes(Device{}), -1) << "nothing open";
}

}  // namespace
