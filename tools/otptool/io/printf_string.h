// printf into a std::string, for the short formatted pieces the outputs
// are made of (at most 511 bytes each), its arguments checked against the
// format as printf's are.
#pragma once

#include <string>

namespace otptool {

__attribute__((format(printf, 1, 2))) std::string printf_string(const char* format, ...);

}  // namespace otptool
