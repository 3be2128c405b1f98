// The command line before CLI11 reads it: the default command, a mistyped
// command, and --version, which works before any command.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/command.h"

namespace otptool {

// `otptool` and `otptool PATH...` mean `otptool check ...`. A first word
// that names no command, no file and looks like neither a path nor an
// option, but is close to a command, is taken for a mistyped command
// (tool_error). The arguments come back last first, as CLI11 takes them.
std::vector<std::string> with_default_command(int argc, char** argv,
                                              std::span<const command> commands);

// --version or -V before any "--": true, with the plug-in it names
// (--plugin) or the one built here.
bool wants_version(int argc, char** argv, std::string& plugin);

}  // namespace otptool
