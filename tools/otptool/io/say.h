// The tool's own lines on stderr: "otptool: LINE".
#pragma once

#include <cstdio>
#include <string>

#include "io/progress.h"

namespace otptool {

// A failure without words (standard output's reader gone) says nothing.
// A line of progress on the terminal is cleared first.
inline void say(const std::string& line) {
  if (line.empty())
    return;
  clear_progress();
  std::fprintf(stderr, "otptool: %s\n", line.c_str());
}

}  // namespace otptool
