// The table of commands (in main.cpp) and what each command gives it: its
// name, its one-line summary and a function that adds the command's
// options to its CLI11 subcommand and returns what runs it once they are
// parsed. Each command lives in its own file under commands/.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "run/tool_error.h"

namespace otptool {

// Runs a parsed command and gives the exit status (0, 1 or 2).
using command_run = std::function<int()>;

struct command {
  const char* name;
  const char* summary;
  command_run (*attach)(CLI::App& cmd);
};

// Paths, exit status and examples, shown under the tool's and check's help.
extern const char* const kUsageFooter;

}  // namespace otptool
