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

std::array<run_rule_info, kRunRules> make_rules() {
  return {{
      {run_rule::beyond_3_sigma, "beyond_3_sigma", 1, at_least(1, 1, tail(3))},
      {run_rule::two_of_three_beyond_2, "two_of_three_beyond_2_sigma", 3, at_least(2, 3, tail(2))},
      {run_rule::four_of_five_beyond_1, "four_of_five_beyond_1_sigma", 5, at_least(4, 5, tail(1))},
      {run_rule::eight_on_one_side, "eight_on_one_side", 8, 2 * std::pow(0.5, 8)},
      // Of the 6! orders of six distinct points, one rises and one falls.
      {run_rule::six_trending, "six_trending", 6, 2.0 / 720},
  }};
}

// Whether point i of a window starting at a is beyond the rule's zone on
// `side` (for a trend: the window's first point, or one that rises or falls
// from the point before). A point on the centre line, within what the
// sums' rounding can move it, is on neither side.
bool beyond_at(run_rule rule, const std::vector<chart_point>& p, size_t a, size_t i, int side) {
  const double z = std::abs(p[i].z) < kOnTheLine ? 0 : side * p[i].z;
  switch (rule) {
    case run_rule::beyond_3_sigma:
      return z > 3;
    case run_rule::two_of_three_beyond_2:
      return z > 2;
    case run_rule::four_of_five_beyond_1:
      return z > 1;
    case run_rule::eight_on_one_side:
      return z > 0;
    case run_rule::six_trending:
      return i == a || side * (p[i].value - p[i - 1].value) > 0;
  }
  return false;
}

// Whether the window of charted points [a, b] trips `rule` on `side`: the
// points the alarm covers (the window; for the "m of n" rules, from its
// first point beyond to its last), and how many of them are beyond.
struct trip {
  size_t first, last, beyond;
};
std::optional<trip> tripping(run_rule rule, const std::vector<chart_point>& p, size_t a, size_t b,
                             int side) {
  trip t{b, a, 0};
  for (size_t i = a; i <= b; ++i) {
    if (beyond_at(rule, p, a, i, side)) {
      t.first = std::min(t.first, i);
      t.last = std::max(t.last, i);
      ++t.beyond;
    }
  }
  const bool some =
      rule == run_rule::two_of_three_beyond_2 || rule == run_rule::four_of_five_beyond_1;
  const size_t need = rule == run_rule::two_of_three_beyond_2   ? 2
                      : rule == run_rule::four_of_five_beyond_1 ? 4
                                                                : b - a + 1;
  if (t.beyond < need)
    return std::nullopt;
  if (!some) {
    t.first = a;
    t.last = b;
  }
  return t;
}

// How many points of [a, b] are beyond the rule's zone on `side` (for a
// trend, rise or fall from the one before, the first counted).
size_t tripping_points(run_rule rule, const std::vector<chart_point>& p, size_t a, size_t b,
                       int side) {
  size_t n = 0;
  for (size_t i = a; i <= b; ++i)
    n += beyond_at(rule, p, a, i, side);
  return n;
}

double span_chance(run_rule rule, size_t points, size_t beyond) {
  switch (rule) {
    case run_rule::beyond_3_sigma:
      return at_least(beyond, points, tail(3));
    case run_rule::two_of_three_beyond_2:
      return at_least(beyond, points, tail(2));
    case run_rule::four_of_five_beyond_1:
      return at_least(beyond, points, tail(1));
    case run_rule::eight_on_one_side:
      return 2 * std::pow(0.5, static_cast<double>(points));
    case run_rule::six_trending:
      return 2 / std::tgamma(static_cast<double>(points) + 1);
  }
  return 1;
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
        const std::optional<trip> t = tripping(r.rule, p, b + 1 - r.points, b, side);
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
    a.beyond = tripping_points(a.rule, p, a.first, a.last, a.side);
    a.chance = span_chance(a.rule, a.points, a.beyond);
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
