// The one call of every command that judges a lot or pages a recorded one
// (check, report, watch): the options checked into one plan before anything
// is opened for writing (run/run_plan.h), then the lot judged, watched or
// read back through one set of sinks (run/lot_sinks.h), every total and page
// from one summary (model/lot_tally.h). The exit status (0, 1 or 2); bad
// input found before the lot is judged raises tool_error.
#pragma once

#include "run/lot_options.h"
#include "run/run_plan.h"

namespace otptool {

int run_lot_command(lot_options o);

// Its three ways, each after the plan.
int run_judged_lot(lot_options& o, const run_plan& plan);    // check, report
int run_watched_lot(lot_options& o, const run_plan& plan);   // watch
int run_recorded_lot(lot_options& o, const run_plan& plan);  // report --db, no PATH

}  // namespace otptool
