/*
 * Turns the options into one plan, then returns its single runner's exit status.
 */
#include "run/lot_command.h"

namespace otptool {

int run_lot_command(lot_options o) {
  const run_plan plan = plan_run(o);
  // Tested first, so it outranks the command.
  if (plan.from_database)
    return run_recorded_lot(o, plan);
  if (o.command == lot_command::watch)
    return run_watched_lot(o, plan);
  return run_judged_lot(o, plan);
}

}  // namespace otptool
