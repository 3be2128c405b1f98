// The lot page of recorded runs, from the database alone (report --db, and
// serve's /runs/ID).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/lot_summary.h"
#include "store/database.h"
#include "store/recorded_entries.h"

namespace otptool {

struct recorded_page_options {
  std::string db_shown;  // the database as named
  bool fail_on_warning = false;
  std::optional<double> yield_target;
  std::string trend_page;  // the trend page linked back to ("" none)
};

// The page of the runs `s` takes, to `out` in pieces, and their totals; a
// tool_error where no run is taken or the database fails. `runs` is set to
// how the page names them ("run 3", "4 runs").
lot_summary write_recorded_page(database& db, const recorded_selection& s,
                                const recorded_page_options& o,
                                const std::function<void(std::string_view)>& out,
                                std::string& runs);

}  // namespace otptool
