// JSON written as it goes, with no tree: the entries of a lot are rendered
// by this writer, byte for byte as nlohmann's dump() renders the same
// values (no blanks; numbers in nlohmann's shortest form, a double always
// with its point, "100.0"; strings escaped as nlohmann escapes valid UTF-8).
// A tree per entry cost more than the plug-in's run: every JSON output of a
// lot is written through this writer, and a test holds what it writes to
// nlohmann's rendering of the same document parsed back.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace otptool {

class json_writer {
 public:
  explicit json_writer(std::string& out) : out_(out) {}

  json_writer& begin_object() { return open('{'); }
  json_writer& end_object() { return close('}'); }
  json_writer& begin_array() { return open('['); }
  json_writer& end_array() { return close(']'); }
  // An object's key; its value follows.
  json_writer& key(std::string_view k);

  // Text that is valid UTF-8 (anything else is written with its invalid
  // bytes as U+FFFD, as nlohmann's replacing dump does).
  json_writer& value(std::string_view text);
  json_writer& value(const char* text) { return value(std::string_view(text)); }
  json_writer& value(bool b);
  template <std::integral T>
  json_writer& value(T n) {
    if constexpr (std::is_signed_v<T>)
      return whole(static_cast<int64_t>(n));
    else
      return whole(static_cast<uint64_t>(n));
  }
  json_writer& number(double v);  // null when not finite
  // A single-precision value as the shortest decimal that reads back as it,
  // so that 0.5478983f is 0.5478983 and not its double's 0.547898292541504,
  // and a whole value below 1e9 in magnitude (a lens-shading gain) as an
  // integer; null when not finite.
  json_writer& single(float v);
  json_writer& null();
  // A value already written as JSON (an array of numbers made in one go).
  json_writer& raw(std::string_view json) {
    separate();
    out_.append(json);
    return *this;
  }
  // A finite double as number() writes it; at most 32 characters.
  static char* number_chars(char* first, double v);
  // A float as single() writes it; at most 32 characters.
  static char* single_chars(char* first, float v);
  // The same by reading the float's shortest text back with strtod: the
  // plain path single_chars is held to.
  static char* single_chars_plain(char* first, float v);

 private:
  template <typename N>
  json_writer& whole(N n) {
    separate();
    char buf[24];
    // A few characters each: pushed one by one, which is inline, where an
    // append of a run would call memmove for each number.
    for (const char *p = buf, *end = std::to_chars(buf, buf + sizeof buf, n).ptr; p < end; ++p)
      out_.push_back(*p);
    return *this;
  }
  json_writer& open(char c);
  json_writer& close(char c);
  // The comma before an element, but for a container's first and a key's
  // value.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (first_.back() == 0)
        out_ += ',';
      first_.back() = 0;
    }
  }

  std::string& out_;
  std::string first_;  // per open container: 1 while no element is written
  bool after_key_ = false;
};

}  // namespace otptool
