// Injected failures: which calls on emulated paths fail, with what error
// number, and on which of their occurrences.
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

}  // namespace ossemu
