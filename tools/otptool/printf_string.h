// printf into a std::string, for the short formatted pieces the outputs
// are made of (at most 511 bytes each).
#pragma once

#include <cstdio>
#include <string>

namespace otptool {

template <typename... Args>
__attribute__((format(printf, 1, 0))) std::string printf_string(const char* format, Args... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

}  // namespace otptool
