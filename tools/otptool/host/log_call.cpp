#include "host/log_call.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "host/printf_directive.h"

namespace otptool {

struct call_format {
  std::string fmt;
  bool understood = true;
  std::string literal_before;
  std::vector<conversion> conversions;
};

namespace {

constexpr size_t kLineMax = 1023;  // the platform's line, without its NUL

void compile(call_format& c) {
  // A string with a width or precision may be read short of its NUL, and a
  // long double is not kept: such a line is formatted when logged.
  c.understood = split_format(c.fmt, c.literal_before, c.conversions) &&
                 std::none_of(c.conversions.begin(), c.conversions.end(), [](const conversion& v) {
                   return v.kind == arg_kind::f80 || (v.kind == arg_kind::string && v.sized);
                 });
}

// The formats met so far, by address, each checked against the text found
// there (a library unloaded and another loaded may put other text at the
// same address). Lines hold on to their formats, so forgetting them all
// when there are many costs nothing but compiling again.
std::shared_ptr<const call_format> format_at(const char* fmt) {
  static std::unordered_map<const char*, std::shared_ptr<const call_format>> known;
  constexpr size_t kMostKnown = 4096;
  std::shared_ptr<const call_format>& slot = known[fmt];
  if (slot == nullptr || std::strcmp(slot->fmt.c_str(), fmt) != 0) {
    if (known.size() > kMostKnown) {
      known.clear();
      return format_at(fmt);
    }
    auto c = std::make_shared<call_format>();
    c->fmt = fmt;
    compile(*c);
    slot = std::move(c);
  }
  return slot;
}

}  // namespace

void call_log::record(const char* fmt, va_list ap) {
  line l;
  l.values = l.values_end = values_.size();
  l.strings = strings_.size();
  std::shared_ptr<const call_format> format = format_at(fmt);
  if (!format->understood) {
    char text[kLineMax + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, fmt, ap);
#pragma GCC diagnostic pop
    strings_ += text;
    l.strings_end = strings_.size();
    lines_.push_back(std::move(l));
    return;
  }
  thread_local std::vector<printf_arg> args;
  read_printf_args(format->conversions, format->conversions.size(), ap, args);
  for (const printf_arg& a : args) {
    // A string: where its contents begin among the line's, from 1 (0 is a
    // null pointer, printed "(null)").
    values_.push_back(a.text == nullptr ? a.bits : strings_.size() - l.strings + 1);
    if (a.text != nullptr)
      strings_.append(a.text).push_back('\0');
  }
  l.values_end = values_.size();
  l.strings_end = strings_.size();
  l.format = std::move(format);
  lines_.push_back(std::move(l));
}

void call_log::add_text(std::string_view text) {
  line l;
  l.values = l.values_end = values_.size();
  l.strings = strings_.size();
  strings_ += text;
  l.strings_end = strings_.size();
  lines_.push_back(std::move(l));
}

void call_log::clear() {
  lines_.clear();
  values_.clear();
  strings_.clear();
}

std::string call_log::text(size_t i) const {
  const line& l = lines_[i];
  if (l.format == nullptr)
    return strings_.substr(l.strings, l.strings_end - l.strings);
  std::string t = l.format->literal_before;
  std::vector<printf_arg> args;
  size_t slot = l.values;
  for (const conversion& v : l.format->conversions) {
    args.clear();
    for (int k = 0; k <= v.stars; ++k, ++slot) {
      const uint64_t value = values_[slot];
      if (k == v.stars && v.kind == arg_kind::string)
        args.push_back({0, value == 0 ? nullptr : strings_.data() + l.strings + (value - 1)});
      else
        args.push_back({value, nullptr});
    }
    append_conversion(v, args.data(), t);
    t += v.literal_after;
    if (t.size() > kLineMax)
      break;
  }
  if (t.size() > kLineMax)
    t.resize(kLineMax);
  // A %c of 0 ends the line for whoever reads it as a C string, as the
  // logger does.
  if (const size_t nul = t.find('\0'); nul != std::string::npos)
    t.resize(nul);
  return t;
}

std::string formatted_line(const char* fmt, va_list ap) {
  thread_local call_log one;
  one.clear();
  one.record(fmt, ap);
  return one.text(0);
}

bool call_log::same_call(size_t i, const call_log& other, size_t j) const {
  const line &a = lines_[i], &b = other.lines_[j];
  if ((a.format == nullptr) != (b.format == nullptr))
    return false;
  if (a.format != nullptr && a.format != b.format && a.format->fmt != b.format->fmt)
    return false;
  const std::string_view sa(strings_.data() + a.strings, a.strings_end - a.strings),
      sb(other.strings_.data() + b.strings, b.strings_end - b.strings);
  return sa == sb && std::equal(values_.begin() + static_cast<ptrdiff_t>(a.values),
                                values_.begin() + static_cast<ptrdiff_t>(a.values_end),
                                other.values_.begin() + static_cast<ptrdiff_t>(b.values),
                                other.values_.begin() + static_cast<ptrdiff_t>(b.values_end));
}

}  // namespace otptool
