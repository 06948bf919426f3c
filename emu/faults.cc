#include "faults.h"

#include "requests.h"
#include "text.h"

namespace ossemu {

namespace {

bool parse_what(const std::string& what, FaultSpec& spec) {
  const std::pair<const char*, CallKind> calls[] = {
      {"open", CallKind::open}, {"ioctl", CallKind::ioctl}, {"read", CallKind::read},
      {"write", CallKind::write}, {"close", CallKind::close}};
  for (const auto& [name, call] : calls) {
    if (what == name) {
      spec.call = call;
      return true;
    }
  }
  if (what.rfind("open:", 0) == 0 && what.size() > 5) {
    spec.call = CallKind::open;
    spec.path = what.substr(5);
    return true;
  }
  std::optional<unsigned long> code = request_code(what);
  if (!code && what.rfind("0x", 0) == 0) {
    if (const auto number = parse_number(what); number && *number <= 0xffffffffLL)
      code = static_cast<unsigned long>(*number);
  }
  if (!code) return false;
  spec.call = CallKind::ioctl;
  spec.request = code;
  return true;
}

}  // namespace

std::optional<FaultSpec> parse_fault(const std::string& text, std::string& why) {
  const size_t equals = text.rfind('=');
  if (equals == std::string::npos) {
    why = "expected WHAT=ERRNO[@N[+]]";
    return std::nullopt;
  }
  FaultSpec spec;
  if (!parse_what(text.substr(0, equals), spec)) {
    why = "unknown call or request '" + text.substr(0, equals) + "'";
    return std::nullopt;
  }
  std::string err = text.substr(equals + 1);
  if (const size_t at = err.find('@'); at != std::string::npos) {
    std::string count = err.substr(at + 1);
    err.resize(at);
    if (!count.empty() && count.back() == '+') {
      spec.onward = true;
      count.pop_back();
    }
    const auto n = parse_number(count);
    if (!n || *n < 1) {
      why = "the call number after @ must be 1 or more";
      return std::nullopt;
    }
    spec.nth = *n;
  }
  const auto number = errno_from_text(err);
  if (!number) {
    why = "unknown error number '" + err + "'";
    return std::nullopt;
  }
  spec.err = *number;
  return spec;
}

FaultPlan::FaultPlan(std::vector<FaultSpec> specs) : specs_(std::move(specs)), seen_(specs_.size(), 0) {}

int FaultPlan::check(CallKind call, const std::string& path, unsigned long request) {
  int err = 0;
  for (size_t i = 0; i < specs_.size(); ++i) {
    const FaultSpec& spec = specs_[i];
    if (spec.call != call) continue;
    if (!spec.path.empty() && spec.path != path) continue;
    if (spec.request && *spec.request != request) continue;
    const long long n = ++seen_[i];
    const bool fires = spec.nth == 0 || n == spec.nth || (spec.onward && n > spec.nth);
    if (fires && err == 0) err = spec.err;
  }
  return err;
}

}  // namespace ossemu
