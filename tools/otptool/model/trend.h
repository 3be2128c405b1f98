// A line's drift: groups of judged modules (a day of a station, a lot, a
// station) summed by the database, charted as SPC practice does it (a
// p-chart of the yield; an X-bar and an S chart of each limited metric),
// limits from a baseline of groups, every chart judged by the run rules of
// model/spc. Nothing is made up: a group too small, a baseline too short, a
// metric no module of a group has, each is said and left uncharted.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/capability.h"
#include "model/spc.h"

namespace otptool {

enum class trend_by : uint8_t { day, lot, station };
const char* to_string(trend_by by);  // "day", "lot", "station"

// Sums of one metric's column over a group's entries that have it, of
// each value's difference from a reference near the values (the metric's
// limits' middle), so that a spread is not lost in the rounding of large
// squares; and its extremes, so that a metric that never varies has a
// spread of exactly 0.
struct column_sums {
  int64_t n = 0;
  double reference = 0;
  double sum = 0, sum_squares = 0;  // of value - reference
  double min = 0, max = 0;          // n > 0
};

// A spread this small beside the values (relative) is below what the
// values resolve, and counted as none.
inline constexpr double kResolution = 1e-9;

struct trend_group {
  // By day, the module's production date where its module information is
  // valid (a real month and day), else the run's day; by lot or station,
  // its name (none: runs recorded without one).
  std::optional<std::string> key;
  std::optional<std::string> station;  // by day: a series per station
  std::string first_run;               // the earliest start of a run with entries in it
  int64_t first_run_id = 0, last_run_id = 0, runs = 0;  // the runs behind it
  int64_t entries = 0, ok = 0, fail = 0, rejected = 0, unreadable = 0, warned = 0;
  int64_t dated_by_module = 0;  // by day: entries dated by their module
  // The images whose first judgement in the history is here (each entry
  // without an image one of its own), those that passed at it (first
  // pass), and those whose latest judgement passed (final).
  int64_t first_judged = 0, first_ok = 0, final_ok = 0;
  std::array<int64_t, 8> bits{};     // entries whose mask holds each bit
  std::vector<column_sums> columns;  // one per trend_metric, in order
};

// A metric's limits (no lower one: an upper limit only).
struct metric_bounds {
  std::optional<double> lower;
  double upper = 0;
};

// A metric charted: its column and its limits, common or a station's own.
struct trend_metric {
  std::string label;   // "af.distance", "lsc.falloff_pct (r)"
  std::string column;  // "af_distance", "lsc_r_falloff_pct"
  std::optional<double> lower;
  double upper = 0;
  // Whether lower and upper are the common limits (else only some
  // stations bound the metric, and they are the first such station's).
  bool common = true;
  std::map<std::string, metric_bounds> stations;  // the stations' own
  // The reference its sums are taken from: its limits' middle.
  double reference() const { return lower ? (*lower + upper) / 2 : upper; }
  // The limits a group of `station` is held to: its own, else the common
  // ones; none where neither bounds it.
  std::optional<metric_bounds> bounds_for(const std::optional<std::string>& station) const;
};

// The mean and sample sd of a group's column (sd exactly 0 where every
// value is the same, or its spread is below kResolution).
struct column_moments {
  int64_t n = 0;
  double mean = 0, sd = 0;
};
column_moments moments_of(const column_sums& s);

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

// What a chart plots: a p-chart of the yield, an X-bar or an S chart of a
// metric, or a small-shift chart (EWMA, CUSUM) of the yield's or a mean's
// standardised points (in sigmas).
enum class chart_kind : uint8_t { p, xbar, s, ewma, cusum };
const char* to_string(chart_kind k);  // "p", "xbar", "s", "ewma", "cusum"

// An alarm's assignable cause, as a quality engineer recorded it: against
// a group of a series (by day, the station's), and one chart of it (its
// small-shift charts with it) or all of them.
struct assigned_cause {
  int64_t id = 0;
  std::optional<std::string> station;  // by day, the series' station
  std::string group;                   // the group's name (group_name)
  std::optional<std::string> chart;    // none: every chart of the group
  std::string cause, who, recorded_at;
  bool covers(const std::optional<std::string>& series_station, const std::string& group_key,
              const std::string& chart_name) const;
};

struct trend_chart {
  std::string name;  // "yield", "af.distance mean", "af.distance sd", "yield EWMA"
  chart_kind kind = chart_kind::p;
  std::vector<chart_value> values;  // one per group of the series
  std::vector<bool> in_baseline;    // per group: one the limits come from
  size_t baseline_groups = 0;
  // Baseline groups left out, each beyond the limits the others set (the
  // limits computed again until none is).
  std::vector<size_t> left_out;
  // Groups left out of the baseline for a cause recorded against them.
  std::vector<size_t> left_out_for_cause;
  std::optional<double> centre;
  std::string not_charted;  // why there are no limits ("" when there are)
  std::vector<spc_alarm> alarms;
  // Per alarm, the cause recorded against one of its points (none: not
  // acknowledged); an acknowledged alarm no longer counts.
  std::vector<const assigned_cause*> causes;
  // The chance that a steady line raises an alarm that counts over its
  // points (at most kChartBar), and its average run length in control
  // (EWMA and CUSUM; none for the run rules together).
  double false_alarm = 0;
  std::optional<double> in_control_arl;
};

struct group_metric {
  int64_t n = 0;
  capability_figures figures;           // mean, sd, Cp, Cpk against the limits
  std::optional<metric_bounds> bounds;  // the limits it is held to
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
  // The bar of each chart: kChartBar shared among the trend's charted
  // charts (each run rule a fifth of its chart's), so that a steady line
  // raises an alarm that counts on any of them at most 5 % of the time.
  double chart_bar = kChartBar;
  size_t charted_charts = 0;
};

// `causes` are kept by the analysis' charts: they must outlive it.
trend_analysis analyse_trend(const std::vector<trend_group>& groups, trend_by by,
                             const std::vector<trend_metric>& metrics,
                             const baseline_rule& baseline,
                             const std::vector<assigned_cause>& causes = {});

// Whether an alarm counts: not one chance alone raises often, and no cause
// recorded for it.
bool counts(const trend_chart& c, size_t alarm);

// The chart's charted points (those with a place against its limits).
size_t charted_points(const trend_chart& c);

// Every alarm of the trend: those that count first, the strongest (the
// rarest by chance) first; then those acknowledged with a cause, then those
// chance alone raises often, each in chart order.
struct trend_alarm {
  size_t series, chart;  // indices into the analysis, and its series' charts
  const spc_alarm* alarm;
  const assigned_cause* cause;  // none: not acknowledged
};
std::vector<trend_alarm> alarms_in_order(const trend_analysis& a);

// "2026-12-14", the lot's or station's name, or "(none)".
std::string group_name(const trend_group& g);

}  // namespace otptool
