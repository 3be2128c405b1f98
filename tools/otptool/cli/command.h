// The table of commands (in main.cpp) and what each command gives it: its
// name, its one-line summary and a function that adds the command's
// options to its CLI11 subcommand and returns what runs it once they are
// parsed. Each command lives in its own file under commands/.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "io/result.h"

namespace otptool {

// Bad input found by a command (a bad option, an entry or a plug-in that
// cannot be used, output that cannot be written): main prints the message
// as one line on stderr and exits with status 2.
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

// Runs a parsed command and gives the exit status (0, 1 or 2).
using command_run = std::function<int()>;

struct command {
  const char* name;
  const char* summary;
  command_run (*attach)(CLI::App& cmd);
};

// The tool's name and version, as --version and the outputs' headers say.
extern const char* const kToolVersion;

// Paths, exit status and examples, shown under the tool's and check's help.
extern const char* const kUsageFooter;

}  // namespace otptool
