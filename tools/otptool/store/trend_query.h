// A line's history summed by group in the database itself (SQL over the
// view of finished runs' entries): a row per group, so that millions of
// recorded entries trend in bounded memory, on SQLite and PostgreSQL alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/trend.h"
#include "store/database.h"
#include "store/history.h"

namespace otptool {

// The groups, in each series' order (by day: station, then day; by lot or
// station: the first run's start); each column an entries' metric column,
// summed from its reference (column_sums).
struct trend_column {
  std::string name;
  double reference = 0;
};
result<std::vector<trend_group>> trend_groups(database& db, trend_by by, const run_filter& f,
                                              const std::vector<trend_column>& columns);

// The limits the newest finished run within the filter was judged with,
// and that run's id; none if no run had limits.
struct recorded_limits {
  int64_t run_id;
  std::string text;
};
result<std::optional<recorded_limits>> latest_limits(database& db, const run_filter& f);

}  // namespace otptool
