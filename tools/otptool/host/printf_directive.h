// One printf directive of a log line's format ("%-8.3lx"), read as the C
// library reads it: what it takes from the arguments, whether it is written
// without printf, and what its text can hold; the arguments read, and one
// conversion written as printf writes it. Those the marker scan does not
// follow (positional arguments, %n, wide characters, an integer whose
// precision may print nothing) are refused, and the line is formatted in full.
#pragma once

#include <stdarg.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

// What one conversion takes from the arguments.
enum class arg_kind : uint8_t {
  i32,  // int (and char, short, their unsigned forms, %c)
  i64,  // long, long long, intmax_t, size_t, ptrdiff_t (LP64 and ILP32 alike: read as stated)
  ilong,
  isize,
  iptrdiff,
  imax,
  pointer,  // %p
  string,   // %s
  f64,      // %f %e %g %a and capitals
  f80,      // the same with L
};

// The characters a float conversion can write, flags, width and the
// locale's separators included (generously).
const char* float_alphabet(char conv);

constexpr size_t kUnbounded = SIZE_MAX;

struct conversion {
  arg_kind kind = arg_kind::i32;
  int stars = 0;         // '*' width and precision: ints taken first
  bool plain = true;     // no flags, width or precision: written without printf
  bool sized = false;    // a width or a precision
  bool flagged = false;  // flags ("-+ #0'I")
  bool wide = false;     // a width, given or '*'
  int precision = -1;    // as given; -1: none, -2: '*'
  char conv = 0;
  std::string directive;  // the conversion as written, "%-8.3lx", for printf
  std::string literal_after;

  // Written as printf writes it (strings, characters), or a placeholder.
  bool written() const { return kind == arg_kind::string || conv == 'c'; }
  // The characters a placeholder's text can hold, and at most how many.
  const char* alphabet() const {
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
        return "0123456789+- ";
      case 'o':
        return "01234567+- ";
      case 'x':
        return "0123456789abcdefx+- ";
      case 'X':
        return "0123456789ABCDEFX+- ";
      case 'p':
        return "0123456789abcdefx(nil)+- ";
      default:
        return float_alphabet(conv);
    }
  }
  size_t longest() const {
    if (sized || kind == arg_kind::f64 || kind == arg_kind::f80)
      return kUnbounded;
    return kind == arg_kind::i32 ? 14 : 26;  // sign, prefix and every digit
  }
};

// The directive that starts at f[at] (a '%' not followed by another), into
// `v`, `at` moved past it; false where it is none the scan follows.
bool parse_directive(const std::string& f, size_t& at, conversion& v);

// A format split into its text before the first conversion and its
// conversions, each with the text after it ("%%" written as '%'); false at
// a directive parse_directive refuses.
bool split_format(const std::string& f, std::string& literal_before,
                  std::vector<conversion>& conversions);

// One argument as read: integers widened, a pointer's address, a double's
// bits; a string's address.
struct printf_arg {
  uint64_t bits = 0;
  const char* text = nullptr;
};

// Reads the arguments the first `count` conversions take, in order: one
// value per '*', then the conversion's (a long double's is read and left 0).
void read_printf_args(const std::vector<conversion>& conversions, size_t count, va_list ap,
                      std::vector<printf_arg>& out);

// Appends conversion `v` as printf writes it, its arguments (the '*'
// values first) at `args`; a long double's writes nothing.
void append_conversion(const conversion& v, const printf_arg* args, std::string& t);

}  // namespace otptool
