// The tool's own lines on stderr: "otptool: LINE".
#pragma once

#include <cstdio>
#include <string>

namespace otptool {

// A failure without words (standard output's reader gone) says nothing.
inline void say(const std::string& line) {
  if (!line.empty())
    std::fprintf(stderr, "otptool: %s\n", line.c_str());
}

}  // namespace otptool
