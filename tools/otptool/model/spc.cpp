#include "model/spc.h"

#include <algorithm>
#include <cmath>

namespace otptool {

namespace {

constexpr double kOnTheLine = 1e-9;  // sigmas

// The chance that a normal point is beyond k sigma on one given side.
double tail(double k) {
  return 0.5 * std::erfc(k / std::sqrt(2.0));
}

// The chance that at least `need` of `n` points, each beyond with chance
// p, are beyond on one side; on either side, twice that.
double at_least(size_t need, size_t n, double p) {
  double sum = 0;
  for (size_t k = need; k <= n; ++k) {
    double ways = 1;
    for (size_t i = 0; i < k; ++i)
      ways = ways * static_cast<double>(n - i) / static_cast<double>(i + 1);
    sum += ways * std::pow(p, static_cast<double>(k)) * std::pow(1 - p, static_cast<double>(n - k));
  }
  return 2 * sum;
}

// How often a window of `points` shows `beyond` or more of them beyond the
// rule's zone on one side (of a trend: rising, or falling, throughout).
double span_chance(const run_rule_info& r, size_t points, size_t beyond) {
  if (r.trend)
    return 2 / std::tgamma(static_cast<double>(points) + 1);
  return at_least(beyond, points, tail(r.zone));
}

struct rule_row {
  run_rule rule;
  const char* key;
  size_t points, need;
  double zone;
  bool trend;
  const char* sentence;
};

// The rules, one row each.
constexpr rule_row kRules[] = {
    {run_rule::beyond_3_sigma, "beyond_3_sigma", 1, 1, 3, false,
     "{count} beyond 3 sigma {side} the centre line"},
    {run_rule::two_of_three_beyond_2, "two_of_three_beyond_2_sigma", 3, 2, 2, false,
     "2 of 3 {groups} in a row beyond 2 sigma {side} the centre line"},
    {run_rule::four_of_five_beyond_1, "four_of_five_beyond_1_sigma", 5, 4, 1, false,
     "4 of 5 {groups} in a row beyond 1 sigma {side} the centre line"},
    {run_rule::eight_on_one_side, "eight_on_one_side", 8, 8, 0, false,
     "{count} in a row {side} the centre line"},
    {run_rule::six_trending, "six_trending", 6, 6, 0, true, "{count} in a row {side}"},
};
static_assert(std::size(kRules) == kRunRules);

std::array<run_rule_info, kRunRules> make_rules() {
  std::array<run_rule_info, kRunRules> rules{};
  for (size_t i = 0; i < kRunRules; ++i) {
    const rule_row& r = kRules[i];
    rules[i] = {r.rule, r.key, r.points, r.need, r.zone, r.trend, r.sentence, 0};
    rules[i].chance = span_chance(rules[i], r.points, r.need);
  }
  return rules;
}

// Whether point i of a window starting at a is beyond the rule's zone on
// `side` (for a trend: the window's first point, or one that rises or falls
// from the point before). A point on the centre line, within what the
// sums' rounding can move it, is on neither side.
bool beyond_at(const run_rule_info& r, const std::vector<chart_point>& p, size_t a, size_t i,
               int side) {
  if (r.trend)
    return i == a || side * (p[i].value - p[i - 1].value) > 0;
  const double z = std::abs(p[i].z) < kOnTheLine ? 0 : side * p[i].z;
  return z > r.zone;
}

// Whether the window of charted points [a, b] trips the rule on `side`: the
// points the alarm covers (the window; for the "m of n" rules, from its
// first point beyond to its last), and how many of them are beyond.
struct trip {
  size_t first, last, beyond;
};
std::optional<trip> tripping(const run_rule_info& r, const std::vector<chart_point>& p, size_t a,
                             size_t b, int side) {
  trip t{b, a, 0};
  for (size_t i = a; i <= b; ++i) {
    if (beyond_at(r, p, a, i, side)) {
      t.first = std::min(t.first, i);
      t.last = std::max(t.last, i);
      ++t.beyond;
    }
  }
  if (t.beyond < r.need)
    return std::nullopt;
  if (r.need == r.points) {
    t.first = a;
    t.last = b;
  }
  return t;
}

// How many points of [a, b] are beyond the rule's zone on `side` (for a
// trend, rise or fall from the one before, the first counted).
size_t tripping_points(const run_rule_info& r, const std::vector<chart_point>& p, size_t a,
                       size_t b, int side) {
  size_t n = 0;
  for (size_t i = a; i <= b; ++i)
    n += beyond_at(r, p, a, i, side);
  return n;
}

}  // namespace

const std::array<run_rule_info, kRunRules>& run_rules() {
  static const std::array<run_rule_info, kRunRules> rules = make_rules();
  return rules;
}

std::vector<spc_alarm> find_alarms(const std::vector<std::optional<chart_point>>& points) {
  std::vector<chart_point> p;
  std::vector<size_t> at;  // each charted point's index in `points`
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i]) {
      p.push_back(*points[i]);
      at.push_back(i);
    }
  }
  std::vector<spc_alarm> out;
  for (const run_rule_info& r : run_rules()) {
    for (int side : {1, -1}) {
      std::optional<spc_alarm> open;
      for (size_t b = r.points - 1; b < p.size(); ++b) {
        const std::optional<trip> t = tripping(r, p, b + 1 - r.points, b, side);
        if (!t)
          continue;
        if (open && t->first <= open->last + 1) {
          open->last = std::max(open->last, t->last);
          continue;
        }
        if (open)
          out.push_back(*open);
        open = spc_alarm{r.rule, t->first, t->last, side, 0, 0, 0};
      }
      if (open)
        out.push_back(*open);
    }
  }
  for (spc_alarm& a : out) {
    a.points = a.last - a.first + 1;
    const run_rule_info& r = rule_info(a.rule);
    a.beyond = tripping_points(r, p, a.first, a.last, a.side);
    a.chance = span_chance(r, a.points, a.beyond);
    a.first = at[a.first];
    a.last = at[a.last];
  }
  std::sort(out.begin(), out.end(), [](const spc_alarm& x, const spc_alarm& y) {
    return x.first != y.first ? x.first < y.first : x.rule < y.rule;
  });
  return out;
}

double c4(size_t n) {
  const double m = static_cast<double>(n);
  return std::sqrt(2 / (m - 1)) * std::exp(std::lgamma(m / 2) - std::lgamma((m - 1) / 2));
}

control_limits p_chart(double p, size_t n) {
  const double sigma = std::sqrt(p * (1 - p) / static_cast<double>(n));
  return {p, std::max(0.0, p - 3 * sigma), std::min(1.0, p + 3 * sigma), sigma};
}

control_limits xbar_chart(double grand_mean, double sbar, size_t n) {
  const double sigma = sbar / (c4(n) * std::sqrt(static_cast<double>(n)));  // A3(n) sbar / 3
  return {grand_mean, grand_mean - 3 * sigma, grand_mean + 3 * sigma, sigma};
}

control_limits s_chart(double sbar, size_t n) {
  const double c = c4(n);
  const double sigma = sbar * std::sqrt(1 - c * c) / c;  // (B4(n) - 1) sbar / 3
  return {sbar, std::max(0.0, sbar - 3 * sigma), sbar + 3 * sigma, sigma};
}

}  // namespace otptool
