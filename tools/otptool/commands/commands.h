// The commands, one file each; main.cpp tables them.
#pragma once

#include "cli/command.h"

namespace otptool {

command_run attach_check(CLI::App& cmd);
command_run attach_report(CLI::App& cmd);
command_run attach_diff(CLI::App& cmd);
command_run attach_sample(CLI::App& cmd);
command_run attach_make(CLI::App& cmd);
command_run attach_compare(CLI::App& cmd);
command_run attach_history(CLI::App& cmd);
command_run attach_trend(CLI::App& cmd);
command_run attach_watch(CLI::App& cmd);
command_run attach_serve(CLI::App& cmd);

}  // namespace otptool
