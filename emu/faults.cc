// SPDX-License-Identifier: BSD-2-Clause
#include "faults.h"

#include <cstdint>

#include "requests.h"
#include "text.h"

namespace ossemu {

namespace {

// A request by its full name or its 0x number.
std::optional<unsigned long> parse_request(const std::string& what) {
  std::optional<unsigned long> code = request_code(what);
  // The name table is tried first. Only text starting with 0x is then read as a number, so a plain
  // decimal is refused.
  if (!code && what.rfind("0x", 0) == 0) {
    if (const auto number = parse_number(what); number && *number <= 0xffffffffLL)
      code = static_cast<unsigned long>(*number);
  }
  return code;
}

// Cuts "@N" or "@N+" off the end of text into nth and onward.
bool parse_occurrence(std::string& text, long long& nth, bool& onward, std::string& why) {
  // Without an @ the text is left whole and nth and onward keep the caller's defaults, where nth 0
  // means every call.
  const size_t at = text.find('@');
  if (at == std::string::npos) return true;
  std::string count = text.substr(at + 1);
  // The count is copied out before this cut, which also stays in place when the count turns out to
  // be bad.
  text.resize(at);
  if (!count.empty() && count.back() == '+') {
    onward = true;
    count.pop_back();
  }
  const auto n = parse_number(count);
  // Zero is refused because nth 0 already stands for every call.
  if (!n || *n < 1) {
    why = "the call number after @ must be 1 or more";
    return false;
  }
  nth = *n;
  return true;
}

// seen already includes the current call, so it starts at 1. With nth 3, calls 1 and 2 pass and
// call 3 fires; call 4 fires only with onward.
bool fires(long long seen, long long nth, bool onward) { return nth == 0 || seen == nth || (onward && seen > nth); }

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
  // "open:" is five characters, so at least one path character must follow. An empty path in the
  // spec would match every path.
  if (what.rfind("open:", 0) == 0 && what.size() > 5) {
    spec.call = CallKind::open;
    spec.path = what.substr(5);
    return true;
  }
  const std::optional<unsigned long> code = parse_request(what);
  if (!code) return false;
  spec.call = CallKind::ioctl;
  spec.request = code;
  return true;
}

}  // namespace

std::optional<FaultSpec> parse_fault(const std::string& text, std::string& why) {
  // The last = is the separator, so a path may contain one: "open:/tmp/a=b=EIO" splits into
  // "open:/tmp/a=b" and "EIO". An @ in the path is also harmless, since the call number is looked
  // for only after this point.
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
  if (!parse_occurrence(err, spec.nth, spec.onward, why)) return std::nullopt;
  const auto number = errno_from_text(err);
  if (!number) {
    why = "unknown error number '" + err + "'";
    return std::nullopt;
  }
  spec.err = *number;
  return spec;
}

// The size is read from the member specs_, not from the moved parameter, so specs_ must stay
// declared before seen_ in the class.
FaultPlan::FaultPlan(std::vector<FaultSpec> specs) : specs_(std::move(specs)), seen_(specs_.size(), 0) {}

int FaultPlan::check(CallKind call, const std::string& path, unsigned long request) {
  int err = 0;
  for (size_t i = 0; i < specs_.size(); ++i) {
    const FaultSpec& spec = specs_[i];
    if (spec.call != call) continue;
    if (!spec.path.empty() && spec.path != path) continue;
    if (spec.request && *spec.request != request) continue;
    // fires comes first in the condition so that the counter advances even when an earlier spec
    // has set the error. With EIO@1 and EBUSY@2 on the same call, the second call makes both
    // counters 2 and gives EBUSY.
    if (fires(++seen_[i], spec.nth, spec.onward) && err == 0) err = spec.err;
  }
  return err;
}

std::optional<GrantSpec> parse_grant(const std::string& text, std::string& why) {
  const size_t equals = text.rfind('=');
  if (equals == std::string::npos) {
    why = "expected REQUEST=VALUE[@N[+]]";
    return std::nullopt;
  }
  GrantSpec spec;
  const std::string what = text.substr(0, equals);
  const std::optional<unsigned long> code = parse_request(what);
  // Text that names no request gets ArgKind::none and so shares the error below with requests that
  // answer no number.
  const ArgKind answer = code ? describe_request(*code).out : ArgKind::none;
  if (answer != ArgKind::decimal && answer != ArgKind::hex) {
    why = "'" + what + "' is no request that answers a number";
    return std::nullopt;
  }
  spec.request = *code;
  std::string value = text.substr(equals + 1);
  if (!parse_occurrence(value, spec.nth, spec.onward, why)) return std::nullopt;
  // Any int, or the bits of an unsigned word such as a mask.
  const bool negative = !value.empty() && value[0] == '-';
  const auto n = parse_number(negative ? value.substr(1) : value);
  // n is the magnitude without its sign, so the negative limit is one above the largest int.
  if (!n || (negative ? *n > 0x80000000LL : *n > 0xffffffffLL)) {
    why = "the value must be a number from -2147483648 to 0xffffffff";
    return std::nullopt;
  }
  // Going through uint32_t wraps modulo 2^32, so -1 and 0xffffffff both end up as the int -1.
  spec.value = static_cast<int>(static_cast<uint32_t>(negative ? -*n : *n));
  return spec;
}

GrantPlan::GrantPlan(std::vector<GrantSpec> specs) : specs_(std::move(specs)), seen_(specs_.size(), 0) {}

std::optional<int> GrantPlan::check(unsigned long request) {
  std::optional<int> value;
  for (size_t i = 0; i < specs_.size(); ++i) {
    const GrantSpec& spec = specs_[i];
    if (spec.request != request) continue;
    // An optional marks "nothing fired yet" because 0 is a legitimate answer.
    if (fires(++seen_[i], spec.nth, spec.onward) && !value) value = spec.value;
  }
  return value;
}

std::optional<ShortWriteSpec> parse_short_write(const std::string& text, std::string& why) {
  ShortWriteSpec spec;
  std::string bytes = text;
  if (!parse_occurrence(bytes, spec.nth, spec.onward, why)) return std::nullopt;
  const auto n = parse_number(bytes);
  if (!n || *n > 1048576) {
    why = "expected BYTES[@N[+]], BYTES from 0 to 1048576";
    return std::nullopt;
  }
  spec.bytes = *n;
  return spec;
}

ShortWritePlan::ShortWritePlan(std::vector<ShortWriteSpec> specs) : specs_(std::move(specs)), seen_(specs_.size(), 0) {}

std::optional<long long> ShortWritePlan::check() {
  std::optional<long long> bytes;
  // No filter applies here, so each call advances every counter. With specs 100@2 and 50, the
  // first write gets 50 and the second 100.
  for (size_t i = 0; i < specs_.size(); ++i)
    if (fires(++seen_[i], specs_[i].nth, specs_[i].onward) && !bytes) bytes = specs_[i].bytes;
  return bytes;
}

}  // namespace ossemu
