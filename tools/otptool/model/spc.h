// Statistical process control over groups of modules (a day, a lot, a
// station), as SPC practice does it: the centre line and control limits
// come from a baseline of groups (phase I), and every charted group is
// judged against them by named run rules (phase II). Each rule says how
// often chance alone trips it, so that an alarm can be weighed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace otptool {

enum class run_rule : uint8_t {
  beyond_3_sigma,         // a point beyond 3 sigma
  two_of_three_beyond_2,  // 2 of 3 in a row beyond 2 sigma, on one side
  four_of_five_beyond_1,  // 4 of 5 in a row beyond 1 sigma, on one side
  eight_on_one_side,      // 8 in a row on one side of the centre line
  six_trending,           // 6 in a row rising, or falling
};
inline constexpr size_t kRunRules = 5;

// A rule is one row of run_rules(): a window of `points` in a row trips it
// where `need` of them are beyond its zone on one side. A zone is `zone`
// sigmas from the centre line (0: that side of it); a trend's points rise
// (or fall) from the one before instead.
struct run_rule_info {
  run_rule rule;
  const char* key;  // "beyond_3_sigma", as JSON names it
  size_t points;    // the window it looks at
  size_t need;      // of them beyond the zone; fewer than `points`: "2 of 3"
  double zone;      // sigmas
  bool trend;       // rising or falling, not beyond a zone
  // What an alarm of it says, filled in: {count} the groups it covers ("a
  // day", "8 days"), {groups} the groups' noun ("days"), {side} "above" or
  // "below" ("rising" or "falling" for a trend).
  const char* sentence;
  // How often a window of an in-control process (independent, normal
  // points) trips it: at each point, the chance that the window ending
  // there does.
  double chance;
};
const std::array<run_rule_info, kRunRules>& run_rules();
inline const run_rule_info& rule_info(run_rule r) {
  return run_rules()[static_cast<size_t>(r)];
}

// A charted point: its value, and its distance from the centre line in
// its own sigmas (limits may differ from group to group).
struct chart_point {
  double value;
  double z;
};

// One alarm: the points it covers (indices into the series given: the
// windows that trip, or for the "2 of 3" and "4 of 5" rules, from their
// first point beyond to their last), and its side: +1 above the centre
// line or rising, -1 below or falling. Spans of one rule that overlap or
// touch are one alarm.
struct spc_alarm {
  run_rule rule;
  size_t first, last;
  int side;
  size_t points;  // charted points in the span
  size_t beyond;  // of them beyond the rule's zone on its side (rising, for a trend)
  // The chance that a window of a steady line shows a span at least as
  // strong: at least `beyond` of `points` beyond (the first three rules),
  // `points` in a row on one side (2 / 2^points), or rising or falling
  // (2 / points!).
  double chance;
};

// Every rule over the points in order; a point that is not charted
// (nullopt: its group too small) is passed over, neither breaking nor
// extending a run. A point within 1e-9 sigma of the centre line (where
// the sums' rounding alone puts it off the line) is on neither side.
std::vector<spc_alarm> find_alarms(const std::vector<std::optional<chart_point>>& points);

// The bias-correction constant of a sample standard deviation, c4(n), for
// n >= 2.
double c4(size_t n);

struct control_limits {
  double centre, lower, upper;
  double sigma;  // of the charted statistic, for the rules' zones
};

// p-chart of a share (the yield), for a group of n from the baseline's
// share p: p +/- 3 sqrt(p (1 - p) / n), clipped to [0, 1].
control_limits p_chart(double p, size_t n);

// X-bar and S charts for groups of varying size: the baseline's grand mean
// (weighted by size) and pooled s, sbar = sqrt(sum (n_i - 1) s_i^2 /
// sum (n_i - 1)); a group of n is held to grand mean +/- A3(n) sbar and to
// B3(n) sbar .. B4(n) sbar around sbar.
control_limits xbar_chart(double grand_mean, double sbar, size_t n);
control_limits s_chart(double sbar, size_t n);

}  // namespace otptool
