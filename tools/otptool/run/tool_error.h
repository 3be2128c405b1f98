// Bad input found by a command or by the run it asks for (a bad option, an
// entry or a plug-in that cannot be used, output that cannot be written):
// main prints the message as one line on stderr and exits with status 2.
// Below run/ a step returns a result; run/ and the commands raise this.
#pragma once

#include <string>
#include <utility>

#include "io/result.h"

namespace otptool {

struct tool_error {
  std::string message;
};

// Raises a failed step's message, after `context` ("'x.json': ") if given.
template <typename T>
T value_or_raise(result<T> r, const std::string& context = "") {
  if (!r)
    throw tool_error{context + r.error()};
  return std::move(*r);
}
inline void raise_if_failed(const result<void>& r, const std::string& context = "") {
  if (!r)
    throw tool_error{context + r.error()};
}

// The tool's name and version, as --version, the outputs' headers and the
// recorded runs say.
extern const char* const kToolVersion;

}  // namespace otptool
