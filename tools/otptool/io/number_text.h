// Numbers as every output writes them: the shortest decimal that reads back
// as the value (a single-precision value at its own precision).
#pragma once

#include <charconv>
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

}  // namespace otptool
