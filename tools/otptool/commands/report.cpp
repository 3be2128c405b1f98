// `otptool report -o PAGE`: judge a lot and write one self-contained HTML
// page of it (report/page.h); with --db and no PATH, the page of recorded
// runs, made from the database alone.
#include "cli/shared_options.h"
#include "commands/commands.h"
#include "run/lot_command.h"

namespace otptool {

// Binds the report options to one shared settings object and returns the action that judges the
// lot with them. Nothing is read or judged here: CLI11 fills the object through the references
// bound below when it parses, and the action runs after that. The callbacks hold shared pointers
// to the object, so it outlives this function.
command_run attach_report(CLI::App& cmd) {
  auto o = std::make_shared<lot_options>();
  o->command = lot_command::report;
  cmd.footer(kUsageFooter);
  // Required, so the page reaches standard output only when - is given outright.
  cmd.add_option("-o,--output", o->report, "The HTML page to write (- stdout)")
      ->type_name("FILE")
      ->required()
      ->check(non_empty_path());
  add_lot_options(cmd, *o);
  add_resume(cmd, *o);
  // Set through a callback, so without the option no target is stored, which differs from a target
  // of 0. The range includes both ends: 98.5 and 100 pass, 100.5 is refused while parsing.
  cmd.add_option_function<double>(
         "--yield-target", [o](double pct) { o->yield_target = pct; },
         "The yield the page's verdict holds the lot to, in per cent (98.5)")
      ->type_name("PCT")
      ->check(CLI::Range(0.0, 100.0));
  cmd.add_option("--baseline", o->baseline,
                 "Compare the lot with the lot in DIR (judged alike) or in FILE (check --json or "
                 "--jsonl of it): changes larger than chance")
      ->type_name("DIR|FILE")
      ->check(non_empty_path());
  cmd.add_option_function<int64_t>(
         "--run", [o](int64_t id) { o->run = id; },
         "With --db and no PATH: the page of run ID, from the database")
      ->type_name("ID")
      ->check(a_run_id());
  add_optional(cmd, "--since", o->since,
               "With --db and no PATH: of the runs started on DAY or later", "DAY")
      ->check(a_day());
  add_optional(cmd, "--until", o->until,
               "With --db and no PATH: of the runs started on DAY or earlier", "DAY")
      ->check(a_day());
  cmd.add_option("--trend-page", o->trend_page,
                 "With --db and no PATH: link the page back to the trend page at URL that links "
                 "to it (trend -o --run-page)")
      ->type_name("URL")
      ->check(non_empty_path());
  return [o] { return run_lot_command(*o); };
}

}  // namespace otptool
