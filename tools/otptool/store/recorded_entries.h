// The entries of recorded runs read back as records, for what is made from
// the database alone (the lot page of a run, without its files): every
// value the row walk wrote, by column name. What the database does not
// keep is absent: the run's log, its properties and converted record, the
// calibration's digests (a lot's identical calibration comes back from the
// entries' identical_to instead).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "model/entry_record.h"
#include "store/database.h"
#include "store/history.h"

namespace otptool {

struct recorded_selection {
  std::optional<int64_t> run;  // one run, or every run the filter takes
  run_filter filter;
};

// The runs' entries (a run that did not finish: what it recorded), in the order the runs began and
// each lot's order, one at a time.
result<void> read_recorded_entries(database& db, const recorded_selection& s,
                                   const std::function<bool(const entry_record&)>& take);

// The newest run the selection takes: its id, plug-in, machine,
// limits and start, for the page's head.
struct recorded_run {
  int64_t id = 0;
  std::string started_at, plugin_path, plugin_machine;
  std::optional<std::string> limits;
  size_t runs = 0;        // how many runs the selection takes
  size_t unfinished = 0;  // of them, how many did not finish (killed, cut off, still running)
  std::optional<std::string> station, lot;  // the newest run's
};
result<std::optional<recorded_run>> newest_recorded_run(database& db, const recorded_selection& s);

}  // namespace otptool
