// `otptool watch DIR`: the station's mode (run/watched_lot.cpp): each dump
// judged once, as soon as it is complete, its line written at once; with
// --db each judgement recorded, with --report the shift's page kept
// current. SIGINT, SIGTERM and SIGHUP end it (exit 0).
#include "cli/shared_options.h"
#include "commands/commands.h"
#include "run/lot_command.h"

namespace otptool {

command_run attach_watch(CLI::App& cmd) {
  auto o = std::make_shared<lot_options>();
  o->command = lot_command::watch;
  cmd.footer(kUsageFooter);
  add_lot_options(cmd, *o);
  cmd.add_option("--report", o->report,
                 "Keep the shift's lot page in FILE current (rewritten whole, renamed into place)")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_option("--journal", o->journal,
                 "With --db: keep the judgements in FILE while the database cannot be reached "
                 "(default: DIR.otptool-journal beside DIR)")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_flag("--since-start", o->since_start,
               "Judge only the dumps that arrive, not those in DIR at the start");
  return [o] { return run_lot_command(*o); };
}

}  // namespace otptool
