// A log line kept as the plug-in called the logger: its format and its
// arguments, not yet formatted. Two calls with the same format text and the
// same arguments (integers and pointers by value, doubles by their bits,
// strings by their contents) give the same line; where they differ, each
// line is formatted, on demand, exactly as the platform's liblog formats it
// (1024 bytes with the NUL, the text ending at a %c of 0). A format the
// directive parser does not follow (host/printf_directive.h) is formatted in
// full when it is logged, and the call keeps that text.
#pragma once

#include <stdarg.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace otptool {

struct call_format;

// A run's lines, in order; its arguments and strings kept together.
class call_log {
 public:
  // A line as the logger received it.
  void record(const char* fmt, va_list ap);
  // A line whose text alone is known.
  void add_text(std::string_view text);

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  void clear();

  // Line i, as liblog formats it.
  std::string text(size_t i) const;
  // Line i here and line j of `other` have the same format text and
  // arguments: they are the same line. False tells nothing: the texts may
  // still agree.
  bool same_call(size_t i, const call_log& other, size_t j) const;

 private:
  struct line {
    std::shared_ptr<const call_format> format;  // none: the text is the line
    size_t values = 0, values_end = 0;          // one per argument slot
    size_t strings = 0, strings_end = 0;        // contents, each ended by a NUL
  };
  std::vector<line> lines_;
  std::vector<uint64_t> values_;
  std::string strings_;  // a text line's text, or a call's strings
};

// One line as liblog formats it, formatted here directive by directive
// (call_log::text) where the format is one the parser follows, by vsnprintf
// elsewhere.
std::string formatted_line(const char* fmt, va_list ap);

}  // namespace otptool
