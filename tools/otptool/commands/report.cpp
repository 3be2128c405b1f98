// `otptool report -o PAGE`: judge a lot and write one self-contained HTML
// page of it (report/page.h); with --db and no PATH, the page of recorded
// runs, made from the database alone (commands/recorded_report.h).
#include "cli/shared_options.h"
#include "commands/commands.h"
#include "commands/lot_command.h"
#include "commands/recorded_report.h"

namespace otptool {

// Declares the report command's options and picks between two ways of making its page: judging the
// lot given on the command line, or drawing recorded runs out of a database. The options land in
// two structs held by shared_ptr, because CLI11 writes into them during parsing, after this
// function has returned, and the returned callable reads them later still. That callable checks
// the combinations first, then hands over to one of the two runners.
command_run attach_report(CLI::App& cmd) {
  auto o = std::make_shared<lot_options>();
  auto recorded = std::make_shared<recorded_report_options>();
  cmd.footer(kUsageFooter);
  cmd.add_option("-o,--output", o->report, "The HTML page to write (- stdout)")
      ->type_name("FILE")
      ->required()
      ->check(non_empty_path());
  add_lot_options(cmd, *o);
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
  cmd.add_option_function<std::string>(
         "--run", [recorded](const std::string& id) { recorded->run = std::stoll(id); },
         "With --db and no PATH: the page of run ID, from the database")
      ->type_name("ID")
      ->check(whole_number());
  add_optional(cmd, "--since", recorded->since,
               "With --db and no PATH: of the runs started on DAY or later", "DAY")
      ->check(a_day());
  add_optional(cmd, "--until", recorded->until,
               "With --db and no PATH: of the runs started on DAY or earlier", "DAY")
      ->check(a_day());
  return [o, recorded] {
    // A database given along with a PATH is not this case: the lot is then judged, through
    // run_lot_command.
    const bool from_database = !o->db.empty() && o->inputs.empty();
    if (from_database && !o->baseline.empty())
      throw tool_error{"--baseline DIR is judged beside a lot: give the lot's PATH"};
    // A judged lot has no runs to choose from, so --run 12 with a PATH, or without --db, stops
    // here instead of being ignored.
    if (!from_database && (recorded->run || recorded->since || recorded->until))
      throw tool_error{
          "--run, --since and --until choose recorded runs: give --db URL and no PATH"};
    return from_database ? run_recorded_report(*o, *recorded) : run_lot_command(*o);
  };
}

}  // namespace otptool
