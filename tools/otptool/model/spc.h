// Statistical process control over groups of modules (a day, a lot, a
// station), as SPC practice does it: the centre line and control limits
// come from a baseline of groups (phase I), and every charted group is
// judged against them by named run rules (phase II), and two charts for
// small sustained shifts (EWMA, CUSUM) follow the standardised points.
// Each alarm is weighed by how often a steady line shows one at least as
// strong over the chart's points: one chance alone raises often is said as
// such and is no alarm.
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
  ewma,                   // the EWMA of the points beyond its limit
  cusum,                  // a tabular CUSUM beyond its decision interval
};
inline constexpr size_t kRunRules = 5;  // the rules over windows of points, first
inline constexpr size_t kAllRules = 7;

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
// Any rule's row, the two small-shift charts' among them (their `points`
// 0: not a window).
const run_rule_info& rule_info(run_rule r);

// A share's point (a p-chart's): `count` of `n`, against the centre line's
// share `p`; its chances are the binomial's, not the normal's.
struct binomial_point {
  int64_t n = 0, count = 0;
  double p = 0;
};

// A charted point: its value, and its distance from the centre line in
// its own sigmas (limits may differ from group to group).
struct chart_point {
  double value;
  double z;
  std::optional<binomial_point> binomial;
};

// An alarm counts when a steady line would show one at least as strong
// over the chart's points less often than this, for each of the five run
// rules; so a steady chart raises any at most 5 % of the time (the bound
// of a union: five rules at 1 % each). An EWMA or CUSUM chart, one rule
// each, is held to 5 % alone.
inline constexpr double kRuleBar = 0.01;
inline constexpr double kChartBar = 0.05;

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
  // The chance that a window of a steady line, there, shows a span at
  // least as strong, on either side: for a point beyond 3 sigma, twice its
  // own tail (a run of them: twice the product); for "2 of 3", "4 of 5" and
  // "8 in a row", that at least `beyond` of the span's points are beyond
  // its zone (each point's own chance: the normal's, or a share's
  // binomial); for a trend, 2 / points!; for EWMA and CUSUM, that of a
  // chart whose limit is the span's most extreme statistic, per point
  // (1 / its average run length).
  double chance;
  // How many such spans chance alone would show over the chart's points
  // (its windows of the span's length times `chance`): an alarm that is
  // not rare (kRuleBar, or kChartBar for EWMA and CUSUM) is said as chance.
  double expected;
  bool by_chance;
  // Whether chance and expected are only bounds from above: a small-shift
  // chart's run length past what its chain computes exactly (kArlCeiling).
  bool bound = false;
};

// The longest in-control run length a small-shift chart's chain is taken
// at: beyond it the chain's solution loses its digits, and an alarm's
// chance is said as below 1 / kArlCeiling.
inline constexpr double kArlCeiling = 1e9;

// Every rule over the points in order; a point that is not charted
// (nullopt: its group too small) is passed over, neither breaking nor
// extending a run. A point within 1e-9 sigma of the centre line (where
// the sums' rounding alone puts it off the line) is on neither side.
std::vector<spc_alarm> find_alarms(const std::vector<std::optional<chart_point>>& points);

// The chance that a steady line raises an alarm that counts over `charted`
// points of a chart judged by the five rules: at most kRuleBar per rule,
// less where a rule has few windows.
double shewhart_false_alarm(size_t charted, double rule_bar = kRuleBar);

// The small-shift charts of standardised points z (nullopt: not charted):
// the EWMA with lambda kEwmaLambda and limits kEwmaL times its own sigma
// at each point; the tabular CUSUM with reference kCusumK and decision
// interval kCusumH (in sigmas), its statistic the upper sum where it is
// the larger, else minus the lower.
inline constexpr double kEwmaLambda = 0.2;
inline constexpr double kEwmaL = 2.8592;  // an in-control average run length of 370
inline constexpr double kCusumK = 0.5, kCusumH = 5;
struct shift_point {
  double statistic;
  double limit;  // the chart's limit there, on either side of 0
};
struct shift_chart {
  std::vector<std::optional<shift_point>> points;
  std::vector<spc_alarm> alarms;
  double in_control_arl;  // points between false alarms, on average
  double false_alarm;     // the chance a steady line raises one that counts here
};
shift_chart ewma_chart(const std::vector<std::optional<double>>& z);
shift_chart cusum_chart(const std::vector<std::optional<double>>& z);

// Average run lengths (points until a signal) of a process whose mean is
// `shift` sigmas off, worked out as a Markov chain (Brook and Evans): an
// EWMA with asymptotic limits L sigmas of its own, and a two-sided CUSUM.
double ewma_arl(double lambda, double L, double shift);
double cusum_arl(double k, double h, double shift);

// A share's point as the normal point as rare (its mid-P through the
// normal's quantile), so that a small group's skewed binomial feeds the
// small-shift charts as a standard normal would.
double normal_score(const binomial_point& b);

// The binomial's tails: P(X >= k) and P(X <= k) for X of n at p.
double binomial_at_least(int64_t n, double p, int64_t k);
double binomial_at_most(int64_t n, double p, int64_t k);

// The chi-square distribution's quantile: the x with P(X <= x) = p for X
// of df degrees of freedom (0 < p < 1, df >= 1).
double chi_square_quantile(double p, size_t df);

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
