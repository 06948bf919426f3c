// SPDX-License-Identifier: BSD-2-Clause
// Injected failures and answers: which calls on emulated paths fail, with
// what error number, which requests answer a value of the test's choosing,
// and on which of their occurrences.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ossemu {

enum class CallKind { open, ioctl, read, write, close };

struct FaultSpec {
  CallKind call = CallKind::open;
  std::string path;                      // open:PATH; empty matches every emulated path
  std::optional<unsigned long> request;  // one request; empty matches every ioctl
  int err = 0;
  long long nth = 0;    // fail only the nth matching call (from 1); 0 fails every one
  bool onward = false;  // with nth: that call and every later one
};

// Parses WHAT=ERRNO[@N[+]]; on failure returns nothing and says why.
std::optional<FaultSpec> parse_fault(const std::string& text, std::string& why);

// Counts the matching calls of every spec and tells which call fails.
class FaultPlan {
 public:
  FaultPlan() = default;
  explicit FaultPlan(std::vector<FaultSpec> specs);
  // The error number the call fails with, or 0. Every spec that matches
  // counts the call; the first one that fires decides the error.
  int check(CallKind call, const std::string& path, unsigned long request = 0);

 private:
  std::vector<FaultSpec> specs_;
  std::vector<long long> seen_;
};

// A request that succeeds as usual but answers value in its int argument,
// whatever the device granted: the absurd answers some layers give.
struct GrantSpec {
  unsigned long request = 0;
  int value = 0;
  long long nth = 0;    // only the nth matching call (from 1); 0 every one
  bool onward = false;  // with nth: that call and every later one
};

// Parses REQUEST=VALUE[@N[+]], REQUEST a request that answers an int.
std::optional<GrantSpec> parse_grant(const std::string& text, std::string& why);

// Counts the calls of each request and tells which answer is replaced.
class GrantPlan {
 public:
  GrantPlan() = default;
  explicit GrantPlan(std::vector<GrantSpec> specs);
  // The value the call answers instead, or nothing. Every spec of the
  // request counts the call; the first one that fires decides the value.
  std::optional<int> check(unsigned long request);

 private:
  std::vector<GrantSpec> specs_;
  std::vector<long long> seen_;
};

// A write that accepts at most bytes of what it was given, as a driver does
// when a signal interrupts it part way.
struct ShortWriteSpec {
  long long bytes = 0;
  long long nth = 0;    // only the nth write with data (from 1); 0 every one
  bool onward = false;  // with nth: that write and every later one
};

// Parses BYTES[@N[+]], BYTES from 0 to 1048576.
std::optional<ShortWriteSpec> parse_short_write(const std::string& text, std::string& why);

// Counts the writes with data and tells which is cut short.
class ShortWritePlan {
 public:
  ShortWritePlan() = default;
  explicit ShortWritePlan(std::vector<ShortWriteSpec> specs);
  // The most bytes the write accepts, or nothing. Every spec counts the
  // write; the first one that fires decides the count.
  std::optional<long long> check();

 private:
  std::vector<ShortWriteSpec> specs_;
  std::vector<long long> seen_;
};

}  // namespace ossemu
