/*
 * Splits a printf format into literal text and conversions, takes the matching arguments off a
 * va_list, and turns one conversion at a time back into text. split_format calls parse_directive
 * at each directive; the kind and star count found there decide which types read_printf_args asks
 * va_arg for and which entries append_conversion looks at. A wrong kind would misread the
 * arguments after it, so a directive that cannot be classed makes the whole format fail. Nothing
 * is kept between calls.
 */
#include "host/printf_directive.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace otptool {

// The letters cover "inf" and "nan" in the conversion's case, then the exponent's 'e', or for 'a'
// the hex digits with 'x' and 'p'. 'g' shares the set of 'e' because it may choose exponent form.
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
  // Only a bare d, i or u stays plain, matching the to_chars shortcut in append_conversion. A
  // length such as "hh" needs printf's narrowing: "%hhd" of 300 prints 44.
  if (!length.empty() || (v.conv != 'd' && v.conv != 'i' && v.conv != 'u'))
    v.plain = false;
  return true;
}

}  // namespace

// Expects f[at] to be '%' and `v` to be freshly constructed, since stars and the flags are only
// added to. After false, `at` and `v` are left part-way and must not be used.
bool parse_directive(const std::string& f, size_t& at, conversion& v) {
  const size_t start = at++;
  auto take_digits = [&] {
    while (at < f.size() && f[at] >= '0' && f[at] <= '9')
      ++at;
  };
  while (at < f.size() && std::strchr("-+ #0'I", f[at]) != nullptr) {
    v.plain = false;
    v.flagged = true;
    ++at;
  }
  if (at < f.size() && f[at] == '*') {
    ++v.stars;
    v.plain = false;
    v.sized = true;
    v.wide = true;
    ++at;
  } else {
    const size_t digits = at;
    take_digits();
    if (at > digits) {
      v.plain = false;
      v.sized = true;
      v.wide = true;
    }
    // The digits just taken as a width were an argument number, as in "%1$d". Arguments are read
    // strictly in order, so these cannot be followed.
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
      v.precision = -2;
    } else {
      const size_t digits = at;
      take_digits();
      // True when no digit other than 0 stands before `at`: "." and ".00" qualify, ".3" does not.
      may_print_nothing = f.find_first_not_of('0', digits) >= at;
      // The cap keeps atoi from overflowing. It does not change the output: 9999 decimals do not
      // fit append_conversion's buffer, so snprintf takes over with the directive as written.
      v.precision = at - digits > 4 ? 9999 : std::atoi(f.substr(digits, at - digits).c_str());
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
  // Floats pass, as "%.0f" still prints a digit.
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
    // An 'l' changes nothing for a double, but 'L' takes a long double, which va_arg must read as
    // its own type.
    v.kind = length == "L" ? arg_kind::f80 : arg_kind::f64;
  } else {
    return false;  // %n, %m, %S, %C, %ls, or unknown
  }
  return true;
}

// Appends to both outputs without clearing them, and leaves them partly filled on false. "a%d%%b"
// gives "a" before and one conversion followed by "%b".
bool split_format(const std::string& f, std::string& literal_before,
                  std::vector<conversion>& conversions) {
  std::string* literal = &literal_before;
  for (size_t at = 0; at < f.size();) {
    if (f[at] != '%') {
      literal->push_back(f[at++]);
      continue;
    }
    if (at + 1 < f.size() && f[at + 1] == '%') {
      literal->push_back('%');
      at += 2;
      continue;
    }
    conversion v;
    if (!parse_directive(f, at, v))
      return false;
    conversions.push_back(std::move(v));
    // Taken anew after each push_back, which may move the elements and leave the old pointer
    // dangling.
    literal = &conversions.back().literal_after;
  }
  return true;
}

// `count` must not exceed the number of conversions. The caller's `ap` is indeterminate
// afterwards, so one needed again must be copied first.
void read_printf_args(const std::vector<conversion>& conversions, size_t count, va_list ap,
                      std::vector<printf_arg>& out) {
  out.clear();
  for (size_t i = 0; i < count; ++i) {
    const conversion& v = conversions[i];
    for (int s = 0; s < v.stars; ++s)
      out.push_back({static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, int))), nullptr});
    switch (v.kind) {
      case arg_kind::i32:
        out.push_back({static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, int))), nullptr});
        break;
      case arg_kind::i64:
        out.push_back({static_cast<uint64_t>(va_arg(ap, long long)), nullptr});
        break;
      // long, size_t and ptrdiff_t change width between ILP32 and LP64, so each is read by its own
      // type; a wrong width would shift the arguments after it.
      case arg_kind::ilong:
        out.push_back({static_cast<uint64_t>(va_arg(ap, long)), nullptr});
        break;
      case arg_kind::isize:
        out.push_back({static_cast<uint64_t>(va_arg(ap, size_t)), nullptr});
        break;
      case arg_kind::iptrdiff:
        out.push_back({static_cast<uint64_t>(va_arg(ap, ptrdiff_t)), nullptr});
        break;
      case arg_kind::imax:
        out.push_back({static_cast<uint64_t>(va_arg(ap, intmax_t)), nullptr});
        break;
      case arg_kind::pointer:
        out.push_back({reinterpret_cast<uintptr_t>(va_arg(ap, void*)), nullptr});
        break;
      case arg_kind::string:
        // Only the address is kept, so the string must outlive `out`'s use.
        out.push_back({0, va_arg(ap, const char*)});
        break;
      case arg_kind::f64:
        out.push_back({std::bit_cast<uint64_t>(va_arg(ap, double)), nullptr});
        break;
      case arg_kind::f80:
        (void)va_arg(ap, long double);
        // The empty entry keeps later conversions' values at their expected index.
        out.push_back({});
        break;
    }
  }
}

// `args` points at this conversion's own first entry; it uses v.stars + 1 of them. For "%*.*f"
// that is width, precision, then value at args[2].
void append_conversion(const conversion& v, const printf_arg* args, std::string& t) {
  const printf_arg& a = args[v.stars];
  // A null string must not be appended directly, so it goes on to snprintf.
  if (v.plain && v.kind == arg_kind::string && a.text != nullptr) {
    t += a.text;
    return;
  }
  if (v.plain && v.kind == arg_kind::i32) {
    char digits[16];
    const auto r =
        v.conv == 'u' ? std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(a.bits))
                      : std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(a.bits));
    t.append(digits, r.ptr);
    return;
  }
  // No conversion's text is kept past the line's 1023 characters.
  char buf[1024];
  // A double in fixed or exponent form with at most a precision: written
  // by the C++ library, whose text is printf's in the C locale, at a
  // fraction of its cost (the plug-in's log holds hundreds of %.3f).
  if (v.kind == arg_kind::f64 && (v.conv == 'f' || v.conv == 'e') && !v.flagged && !v.wide &&
      v.precision >= -1) {
    const auto form = v.conv == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
    // Without a precision printf uses 6, while to_chars would write the shortest form: 1.5 must
    // give "1.500000".
    const auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<double>(a.bits), form,
                                 v.precision < 0 ? 6 : v.precision);
    if (r.ec == std::errc()) {
      t.append(buf, r.ptr);
      return;
    }
  }
  const char* directive = v.directive.c_str();
  // With one star this may be the precision ("%.*f"); it is simply the first int the directive
  // takes.
  const int w = v.stars > 0 ? static_cast<int>(args[0].bits) : 0;
  const int p = v.stars > 1 ? static_cast<int>(args[1].bits) : 0;
  // Generic so that snprintf receives the exact type the directive names.
  auto print = [&](auto value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (v.stars == 2)
      return std::snprintf(buf, sizeof buf, directive, w, p, value);
    if (v.stars == 1)
      return std::snprintf(buf, sizeof buf, directive, w, value);
    return std::snprintf(buf, sizeof buf, directive, value);
#pragma GCC diagnostic pop
  };
  int n = 0;
  switch (v.kind) {
    case arg_kind::i32:
      n = print(static_cast<int>(a.bits));
      break;
    case arg_kind::i64:
      n = print(static_cast<long long>(a.bits));
      break;
    case arg_kind::ilong:
      n = print(static_cast<long>(a.bits));
      break;
    case arg_kind::isize:
      n = print(static_cast<size_t>(a.bits));
      break;
    case arg_kind::iptrdiff:
      n = print(static_cast<ptrdiff_t>(a.bits));
      break;
    case arg_kind::imax:
      n = print(static_cast<intmax_t>(a.bits));
      break;
    case arg_kind::pointer:
      n = print(reinterpret_cast<void*>(static_cast<uintptr_t>(a.bits)));
      break;
    case arg_kind::string:
      n = print(a.text);
      break;
    case arg_kind::f64:
      n = print(std::bit_cast<double>(a.bits));
      break;
    case arg_kind::f80:
      break;
  }
  // snprintf returns the untruncated length: for 2000, only the 1023 characters in the buffer are
  // appended.
  if (n > 0)
    t.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace otptool
