// Numbers as every output writes them: the shortest decimal that reads back
// as the value (a single-precision value at its own precision).
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>

namespace otptool {

inline std::string number_text(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline std::string number_text(float v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// A figure's 95 % confidence interval as the text outputs add it after the
// figure, " (95 % 0.1376 to 0.6598)"; nothing without one.
inline std::string interval_text(const std::optional<double>& low,
                                 const std::optional<double>& high) {
  if (!low || !high)
    return {};
  return " (95 % " + number_text(*low) + " to " + number_text(*high) + ")";
}

// A count with its thousands grouped, as a page or a terminal shows it:
// 1204 as "1,204".
inline std::string grouped(size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace otptool
