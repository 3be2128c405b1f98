// `otptool report -o PAGE`: judge a lot and write one self-contained HTML
// page of it (report/page.h).
#include "commands/commands.h"
#include "commands/lot_command.h"

namespace otptool {

command_run attach_report(CLI::App& cmd) {
  auto o = std::make_shared<lot_options>();
  cmd.footer(kUsageFooter);
  cmd.add_option("-o,--output", o->report, "The HTML page to write (- stdout)")
      ->type_name("FILE")
      ->required()
      ->check(non_empty_path());
  add_lot_options(cmd, *o);
  return [o] { return run_lot_command(*o); };
}

}  // namespace otptool
