// `otptool check`: judge images (or the built-in sample) and write the
// lot's outputs: text, JSON, JSON Lines, CSV, and a plot of one image.
#include "cli/shared_options.h"
#include "commands/commands.h"
#include "run/lot_command.h"

namespace otptool {

command_run attach_check(CLI::App& cmd) {
  auto o = std::make_shared<lot_options>();
  o->command = lot_command::check;
  cmd.footer(kUsageFooter);
  add_lot_options(cmd, *o);
  add_resume(cmd, *o);
  cmd.add_flag("--log", o->log, "Show the plug-in's log lines (in JSON too)");
  add_json_formats(cmd, o->json, "One JSON document for the whole lot", o->jsonl,
                   "One JSON object per entry per line, then the total");
  cmd.add_option("--plot", o->plot, "Write an SVG of the lens-shading and PDAF maps (- stdout)")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_option("--csv", o->csv, "Also write a CSV row per entry (- stdout)")
      ->type_name("FILE")
      ->check(non_empty_path());
  return [o] { return run_lot_command(*o); };
}

}  // namespace otptool
