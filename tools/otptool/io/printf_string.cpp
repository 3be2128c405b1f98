/*
 * Formats into a 512-byte stack buffer, so a longer result is cut to 511 bytes.
 */
#include "io/printf_string.h"

#include <cstdarg>
#include <cstdio>

namespace otptool {

std::string printf_string(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

}  // namespace otptool
