// JSON written as it goes, with no tree: the entries of a lot are rendered
// by this writer, byte for byte as nlohmann's dump() renders the same
// values (no blanks; numbers in nlohmann's shortest form, a double always
// with its point, "100.0"; strings escaped as nlohmann escapes valid UTF-8).
// A tree per entry cost more than the plug-in's run; json.cpp keeps the
// tree form beside it, and a test holds the two to the same bytes.
#pragma once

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
  json_writer& null();

 private:
  json_writer& whole(int64_t n);
  json_writer& whole(uint64_t n);
  json_writer& open(char c);
  json_writer& close(char c);
  void separate();

  std::string& out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

}  // namespace otptool
