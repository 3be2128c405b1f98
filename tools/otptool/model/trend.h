// A line's drift: groups of judged modules (a day of a station, a lot, a
// station) summed by the database, charted as SPC practice does it (a
// p-chart of the yield; an X-bar and an S chart of each limited metric),
// limits from a baseline of groups, every chart judged by the run rules of
// model/spc. Nothing is made up: a group too small, a baseline too short, a
// metric no module of a group has, each is said and left uncharted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/capability.h"
#include "model/spc.h"

namespace otptool {

enum class trend_by : uint8_t { day, lot, station };
const char* to_string(trend_by by);  // "day", "lot", "station"

// Sums of one metric's column over a group's entries that have it.
struct column_sums {
  int64_t n = 0;
  double sum = 0, sum_squares = 0;
};

struct trend_group {
  // By day, the module's production date where its module information is
  // valid (a real month and day), else the run's day; by lot or station,
  // its name (none: runs recorded without one).
  std::optional<std::string> key;
  std::optional<std::string> station;  // by day: a series per station
  std::string first_run;               // the earliest start of a run with entries in it
  int64_t first_run_id = 0, last_run_id = 0, runs = 0;  // the runs behind it
  int64_t entries = 0, ok = 0, fail = 0, rejected = 0, unreadable = 0, warned = 0;
  int64_t dated_by_module = 0;       // by day: entries dated by their module
  std::array<int64_t, 8> bits{};     // entries whose mask holds each bit
  std::vector<column_sums> columns;  // one per trend_metric, in order
};

// A metric charted: its column and its limits.
struct trend_metric {
  std::string label;   // "af.distance", "lsc.falloff_pct (r)"
  std::string column;  // "af_distance", "lsc_r_falloff_pct"
  std::optional<double> lower;
  double upper = 0;
};

// A group smaller than this is listed but not charted.
inline constexpr int64_t kMinGroupSize = 10;
// A baseline of fewer groups sets no limits.
inline constexpr size_t kMinBaselineGroups = 5;
// The baseline without --baseline-until: each series' first groups.
inline constexpr size_t kDefaultBaselineGroups = 20;

struct baseline_rule {
  std::optional<std::string>
      until;  // groups up to this day (by day: its key; else its first run's day)
};

struct chart_value {
  std::optional<double> value;  // none: not charted (too small, or the metric absent)
  std::optional<control_limits> limits;
  std::optional<double> z;
};

struct trend_chart {
  std::string name;                 // "yield", "af.distance mean", "af.distance sd"
  std::vector<chart_value> values;  // one per group of the series
  std::vector<bool> in_baseline;    // per group: one the limits come from
  size_t baseline_groups = 0;
  std::optional<double> centre;
  std::string not_charted;  // why there are no limits ("" when there are)
  std::vector<spc_alarm> alarms;
};

struct group_metric {
  int64_t n = 0;
  capability_figures figures;  // mean, sd, Cp, Cpk against the limits
};

struct trend_series {
  std::optional<std::string> station;  // by day
  std::vector<const trend_group*> groups;
  std::vector<std::vector<group_metric>> metrics;  // per group, per trend_metric
  std::vector<trend_chart> charts;
};

struct trend_analysis {
  std::vector<trend_series> series;
  size_t charts = 0, points = 0;  // charted with limits, and their charted points
  // How many windows chance alone would trip in an in-control line over
  // these points, per rule.
  std::array<double, kRunRules> chance_alarms{};
};

// An alarm that a steady line would show by chance in one trend of 20 or
// more, over all the points charted here, is said as such and is no alarm.
inline constexpr double kChanceBar = 0.05;
// How many alarms at least as strong chance alone would raise over the
// trend's points.
double expected_by_chance(const spc_alarm& a, const trend_analysis& t);
inline bool by_chance(const spc_alarm& a, const trend_analysis& t) {
  return expected_by_chance(a, t) >= kChanceBar;
}

trend_analysis analyse_trend(const std::vector<trend_group>& groups, trend_by by,
                             const std::vector<trend_metric>& metrics,
                             const baseline_rule& baseline);

// "2026-12-14", the lot's or station's name, or "(none)".
std::string group_name(const trend_group& g);

}  // namespace otptool
