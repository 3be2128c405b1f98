// The tool's own lines on stderr: "otptool: LINE".
#pragma once

#include <cstdio>
#include <string>

namespace otptool {

inline void say(const std::string& line) {
  std::fprintf(stderr, "otptool: %s\n", line.c_str());
}

}  // namespace otptool
