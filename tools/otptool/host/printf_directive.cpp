#include "host/printf_directive.h"

#include <cstring>

namespace otptool {

const char* float_alphabet(char conv) {
  switch (conv) {
    case 'f':
      return "0123456789.,'+- infa";
    case 'F':
      return "0123456789.,'+- INFA";
    case 'e':
    case 'g':
      return "0123456789.,'+- infae";
    case 'E':
    case 'G':
      return "0123456789.,'+- INFAE";
    case 'a':
      return "0123456789.,'+- infabcdexp";
    default:  // 'A'
      return "0123456789.,'+- INFABCDEXP";
  }
}

namespace {

// The argument a conversion of `length` ("", "l", "ll", ...) takes.
bool integer_kind(conversion& v, const std::string& length) {
  if (v.conv == 'c' && !length.empty())
    return false;  // a wide character
  if (length.empty() || length == "h" || length == "hh")
    v.kind = arg_kind::i32;
  else if (length == "l")
    v.kind = arg_kind::ilong;
  else if (length == "ll" || length == "q")
    v.kind = arg_kind::i64;
  else if (length == "j")
    v.kind = arg_kind::imax;
  else if (length == "z")
    v.kind = arg_kind::isize;
  else if (length == "t")
    v.kind = arg_kind::iptrdiff;
  else
    return false;
  if (!length.empty() || (v.conv != 'd' && v.conv != 'i' && v.conv != 'u'))
    v.plain = false;
  return true;
}

}  // namespace

bool parse_directive(const std::string& f, size_t& at, conversion& v) {
  const size_t start = at++;
  auto take_digits = [&] {
    while (at < f.size() && f[at] >= '0' && f[at] <= '9')
      ++at;
  };
  while (at < f.size() && std::strchr("-+ #0'I", f[at]) != nullptr) {
    v.plain = false;
    ++at;
  }
  if (at < f.size() && f[at] == '*') {
    ++v.stars;
    v.plain = false;
    v.sized = true;
    ++at;
  } else {
    const size_t digits = at;
    take_digits();
    if (at > digits) {
      v.plain = false;
      v.sized = true;
    }
    if (at < f.size() && f[at] == '$') {
      return false;
    }
  }
  // An integer's precision of 0 (".", ".0", or a '*' that may be 0)
  // prints a 0 as nothing at all, where a placeholder stands for at
  // least one character: such a line is formatted in full.
  bool may_print_nothing = false;
  if (at < f.size() && f[at] == '.') {
    v.plain = false;
    v.sized = true;
    ++at;
    if (at < f.size() && f[at] == '*') {
      ++v.stars;
      ++at;
      may_print_nothing = true;
    } else {
      const size_t digits = at;
      take_digits();
      may_print_nothing = f.find_first_not_of('0', digits) >= at;
    }
  }
  std::string length;
  while (at < f.size() && std::strchr("hlLqjzt", f[at]) != nullptr)
    length.push_back(f[at++]);
  if (at >= f.size())
    return false;
  v.conv = f[at++];
  v.directive = f.substr(start, at - start);
  const bool integral = std::strchr("diouxXc", v.conv) != nullptr;
  if (may_print_nothing && std::strchr("diouxX", v.conv) != nullptr)
    return false;
  if (integral) {
    if (!integer_kind(v, length))
      return false;
  } else if (v.conv == 's' && length.empty()) {
    v.kind = arg_kind::string;
  } else if (v.conv == 'p' && length.empty()) {
    v.kind = arg_kind::pointer;
    v.plain = false;
  } else if (std::strchr("fFeEgGaA", v.conv) != nullptr &&
             (length.empty() || length == "l" || length == "L")) {
    v.kind = length == "L" ? arg_kind::f80 : arg_kind::f64;
  } else {
    return false;  // %n, %m, %S, %C, %ls, or unknown
  }
  return true;
}

}  // namespace otptool
