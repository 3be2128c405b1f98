#include "output/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "io/names.h"

namespace otptool {

// The comma belongs to the enclosing container, so separate() runs before the new marker is
// pushed: in [[1],[2]] the second inner '[' finds the outer marker at 0 and gets its comma.
json_writer& json_writer::open(char c) {
  separate();
  out_ += c;
  first_.push_back(1);
  return *this;
}

// Needs an open container, since pop_back() on an empty string is undefined.
json_writer& json_writer::close(char c) {
  out_ += c;
  first_.pop_back();
  return *this;
}

// after_key_ is set only after value() has written the key; set earlier, the key itself would use
// it up and lose its comma.
json_writer& json_writer::key(std::string_view k) {
  value(k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

json_writer& json_writer::value(std::string_view text) {
  separate();
  // Most texts (every key) are printable ASCII with nothing to escape.
  bool plain = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  }
  if (plain) {
    out_ += '"';
    out_.append(text);
    out_ += '"';
    return *this;
  }
  if (!is_utf8(text)) {
    // Rare (a name's bytes): nlohmann's own replacing dump.
    out_ += nlohmann::json(std::string(text))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
  return *this;
}

json_writer& json_writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

json_writer& json_writer::number(double v) {
  if (!std::isfinite(v))
    return null();
  separate();
  char buf[64];
  out_.append(buf, number_chars(buf, v));
  return *this;
}

char* json_writer::number_chars(char* first, double v) {
  return nlohmann::detail::to_chars(first, first + 64, v);
}

json_writer& json_writer::single(float v) {
  separate();
  char buf[40];
  out_.append(buf, single_chars(buf, v));
  return *this;
}

namespace {

// The double nearest the decimal that is a float's shortest, as strtod
// reads that decimal's text, for a finite float below 1e9 in magnitude that
// is not whole (whose text holds no digit beyond its shortest); made
// without text: the decimal's at most nine digits are an integer a double
// holds exactly, and so is each power of ten up to 1e22, so one
// multiplication or division, rounded once, is the nearest double. Beyond
// those powers, strtod reads the text.
double nearest_double_of_shortest(float v) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  const char* p = text;
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  uint64_t digits = static_cast<uint64_t>(*p++ - '0');
  int count = 1;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p, ++count)
      digits = digits * 10 + static_cast<uint64_t>(*p - '0');
  }
  ++p;  // 'e'
  const bool below_one = *p++ == '-';
  int exponent = 0;
  for (; p < end; ++p)
    exponent = exponent * 10 + (*p - '0');
  exponent = (below_one ? -exponent : exponent) - (count - 1);  // of the digits as an integer
  if (exponent < -22 || exponent > 22) {
    *std::to_chars(text, text + sizeof text - 1, v).ptr = '\0';
    return std::strtod(text, nullptr);
  }
  const double whole = static_cast<double>(digits);
  const double d = exponent >= 0 ? whole * kPowersOfTen[exponent] : whole / kPowersOfTen[-exponent];
  return negative ? -d : d;
}

}  // namespace

char* json_writer::single_chars(char* first, float v) {
  const bool small = v > -1e9f && v < 1e9f;
  const int32_t whole = small ? static_cast<int32_t>(v) : 0;
  if (small && static_cast<float>(whole) == v)
    return std::to_chars(first, first + 32, whole).ptr;
  // Beyond, a float is whole and its text its every digit ("1000219072"):
  // read back.
  if (!small)
    return single_chars_plain(first, v);
  // The float's shortest decimal, read back as a double and written as the
  // double's shortest: the same digits, with a double's point.
  return number_chars(first, nearest_double_of_shortest(v));
}

// The plain path the one above stands for.
char* json_writer::single_chars_plain(char* first, float v) {
  const bool small = v > -1e9f && v < 1e9f;
  const int32_t whole = small ? static_cast<int32_t>(v) : 0;
  if (small && static_cast<float>(whole) == v)
    return std::to_chars(first, first + 32, whole).ptr;
  char text[32];
  *std::to_chars(text, text + sizeof text - 1, v).ptr = '\0';
  const double d = std::strtod(text, nullptr);
  if (!std::isfinite(d)) {
    std::memcpy(first, "null", 4);
    return first + 4;
  }
  return number_chars(first, d);
}

json_writer& json_writer::null() {
  separate();
  out_ += "null";
  return *this;
}

}  // namespace otptool
