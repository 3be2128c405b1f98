/*
 * Makes file names and other raw bytes fit for display and for UTF-8 or XML output. utf8_sequence
 * does the decoding for all of it: the loops step by the length it returns, and take a 0 as one
 * bad byte to be escaped, replaced or reported.
 */
#include "io/names.h"

#include <cstdint>
#include <cstdio>

namespace otptool {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at `s[at]`, or 0 (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF).
size_t utf8_sequence(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80)
    return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // The second byte carries the limits: 0xE0 0x9F 0xBF would be U+07FF, which fits in two bytes,
    // and 0xED 0xA0 0x80 would be the surrogate U+D800. Likewise 0xF4 0x90 would start a value
    // above U+10FFFF.
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off at the end of the text is refused before
  // its second byte is read.
  if (at + n > s.size() || byte(at + 1) < lo || byte(at + 1) > hi)
    return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
      return 0;
  }
  return n;
}

// Whether the n-byte sequence at s[at] is a bidirectional control (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), which would show a name
// in another order than its bytes ("rtl-\u202egnp.bin" as "rtl-nib.png").
bool bidi_control(std::string_view s, size_t at, size_t n) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  if (n == 2)
    return byte(0) == 0xD8 && byte(1) == 0x9C;
  if (n != 3 || byte(0) != 0xE2)
    return false;
  const uint8_t b1 = byte(1), b2 = byte(2);
  return (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
         (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

bool needs_quotes(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    const size_t n = utf8_sequence(s, i);
    // n == 0 is tested before the rest, so bidi_control is given only whole sequences.
    if (n == 0 || c < 0x20 || c == 0x7F || c == '"' || c == '\\' || bidi_control(s, i, n))
      return true;
    i += n;
  }
  return false;
}

}  // namespace

std::string bytes_text(size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence(bytes, i);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

// A name that needs no quotes, the empty one included, comes back unchanged. Otherwise the byte
// 0xFF becomes \377 and U+202E becomes \342\200\256, while other well-formed multi-byte characters
// are copied as they are.
std::string quoted_name(std::string_view name) {
  if (!needs_quotes(name))
    return std::string(name);
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    const size_t n = utf8_sequence(name, i);
    if (n > 1 && !bidi_control(name, i, n)) {
      out.append(name.substr(i, n));
      i += n;
      continue;
    }
    if (n > 1) {  // a bidirectional control, shown as its bytes
      for (size_t k = 0; k < n; ++k) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<uint8_t>(name[i + k]));
        out += octal;
      }
      i += n;
      continue;
    }
    ++i;
    // Only a single byte gets here, with n 0 or 1. Each continue goes on with the for loop, past
    // the octal code below.
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
    }
    if (n == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      // Padded to three digits, so a digit that follows in the name cannot be read as part of the
      // escape.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"";
}

std::string utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence(bytes, i);
    // Each bad byte gets its own U+FFFD: a lone 0xE2 0x82 gives two.
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string xml_text(std::string_view bytes) {
  std::string out;
  // Going byte by byte works because the bytes of multi-byte characters are 0x80 or above and
  // match no case.
  for (char c : utf8_text(bytes)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Without the cast, a signed char would make those bytes negative and so less than 0x20.
        // XML 1.0 allows no control characters below 0x20 but these three.
        if (static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// "lot/a/" gives "a"; "/" and "//" both give "/", since one slash is kept and returned whole.
std::string last_part(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path
                                                                         : path.substr(slash + 1));
}

}  // namespace otptool
