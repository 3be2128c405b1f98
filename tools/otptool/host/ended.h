// How a process that judged for the tool ended, in the words every report
// of it uses: "signal 6 (SIGABRT)".
#pragma once

#include <string.h>

#include <string>

namespace otptool {

inline std::string signal_text(int sig) {
  const char* name = sigabbrev_np(sig);
  return "signal " + std::to_string(sig) +
         (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

}  // namespace otptool
