// Finds a fixed list of texts ("markers", such as "AWB : empty") in the
// plug-in's log lines, either in formatted lines or straight from each
// line's format and arguments, without formatting the line.
//
// Without formatting, a line's text is known exactly except where a number
// stands: strings and characters (%s, %c) are written as printf writes
// them, and each number (%d, %x, %p, %f, %e, ...) is one placeholder
// character. A marker found in that text is in the full line; it is within
// the line's first 1023 characters (the platform's truncation) when it is
// even if each number before it takes its longest text. The line is
// formatted in full (exactly as the platform's liblog formats it) whenever
// the answer could depend on a number's digits: a marker that only the
// longest numbers would push past the truncation (after a float or a
// number with a width, whose text has no bound), or one that a number's
// text could complete, by the characters that conversion can write. A
// format this scanner does not understand (%n, %m, positional or wide
// arguments) is formatted in full as well. Each format's verdict is
// remembered with the strings it was found for, so a call site seen again
// costs a comparison.
#pragma once

#include <stdarg.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/printf_directive.h"

namespace otptool {

class marker_scan {
 public:
  static constexpr size_t kMaxMarkers = 64;
  static constexpr size_t kLineMax = 1023;  // the platform's line, without its NUL

  explicit marker_scan(std::vector<std::string> markers);
  ~marker_scan();
  marker_scan(const marker_scan&) = delete;
  marker_scan& operator=(const marker_scan&) = delete;

  // A line's text as the logger received it.
  void text(std::string_view line);
  // A line as format and arguments.
  void call(const char* fmt, va_list ap);

  // Bit i set: marker i was in some line since the last clear().
  uint64_t seen() const { return seen_; }
  void clear() { seen_ = 0; }

  // Lines `call` had to format in full, since construction.
  size_t formatted() const { return formatted_; }

  // Forgets what it learnt of each format, by its address: to be called
  // when the library that holds them is unloaded.
  void forget();
  // Memory whose text cannot change (a loaded library's read-only
  // segments): a format there is known by its address alone. Any other
  // format is compared with the one learnt at its address, each time.
  void trust(std::vector<std::pair<uintptr_t, uintptr_t>> read_only);

  struct compiled;
  struct verdict;

 private:
  void format_in_full(const char* fmt, va_list ap);
  const verdict& decide(compiled& c, const std::vector<printf_arg>& args);

  std::vector<std::string> markers_;
  std::array<uint64_t, 256> starting_{};  // by first character, the markers that begin with it
  uint64_t always_ = 0;                   // empty markers
  uint64_t seen_ = 0;
  size_t formatted_ = 0;
  std::unordered_map<const char*, std::unique_ptr<compiled>> formats_;
  bool fixed_text(const char* text) const;

  std::vector<printf_arg> args_;
  std::vector<std::pair<uintptr_t, uintptr_t>> read_only_;
  static constexpr size_t kFixedSlots = 256;
  std::array<std::pair<const char*, compiled*>, kFixedSlots> fixed_{};
};

}  // namespace otptool
