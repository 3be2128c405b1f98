// A line's trend as the database gives it, read once and analysed: what
// `otptool trend` prints and `otptool serve` shows, from one reader and one
// JSON writer (docs/database.md names every field).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/trend.h"
#include "report/trend_page.h"
#include "store/database.h"
#include "store/history.h"

namespace otptool {

struct trend_request {
  std::string db_shown;  // the database as named, as the outputs say it
  trend_by by = trend_by::day;
  run_filter filter;
  std::string limits_file;  // "": the limits recorded with the newest run
  std::optional<std::string> baseline_until;
};

// The trend of a request: its groups, the causes recorded, and the analysis,
// which points into both (so a view is neither copied nor moved).
struct trend_view {
  trend_request request;
  std::string limits_source;  // "the limits file 'l.json'", "as recorded with run 180", ...
  std::vector<trend_metric> metrics;
  std::vector<trend_group> groups;
  std::vector<assigned_cause> causes;
  trend_analysis analysis;
  trend_view() = default;
  trend_view(const trend_view&) = delete;
  trend_view& operator=(const trend_view&) = delete;
};

// The trend, or a tool_error (the limits, the database).
std::unique_ptr<trend_view> read_trend(database& db, const trend_request& r);

// --json's document, to `out` a series at a time.
void write_trend_json(const trend_view& v, const std::function<void(std::string_view)>& out);

// The page (trend -o, serve's /trend).
std::string trend_page_of(const trend_view& v, const std::string& tool_version,
                          const std::string& made_at, const std::string& run_page);

// The words every output shares.
std::string plural(trend_by by, size_t n);  // "day", "days"
// "af.distance mean: 8 days in a row above the centre line, 2026-12-14 to
// 2026-12-21, station B"
std::string alarm_line(const trend_chart& c, const spc_alarm& a, const trend_series& s,
                       trend_by by);
std::string percent(double share);  // "97.6 %"
// "a steady line shows one as strong 2.1e-80 times over these 25 points"
std::string chance_words(const trend_chart& c, const spc_alarm& al);
// "cause 3 by ana at 2026-12-30T05:01:02Z: nozzle replaced"
std::string cause_words(const assigned_cause& c);

struct alarm_counts {
  size_t counting = 0, acknowledged = 0, chance = 0;
};
alarm_counts count_alarms(const trend_analysis& a);

}  // namespace otptool
