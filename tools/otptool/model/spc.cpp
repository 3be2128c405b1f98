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

// Whether the window of charted points [a, b] trips `rule` on `side`, and
// how many of its points do.
size_t tripping(run_rule rule, const std::vector<chart_point>& p, size_t a, size_t b, int side) {
  size_t n = 0;
  for (size_t i = a; i <= b; ++i) {
    // A point on the centre line, within what the sums' rounding can
    // move it, is on neither side.
    const double z = std::abs(p[i].z) < kOnTheLine ? 0 : side * p[i].z;
    switch (rule) {
      case run_rule::beyond_3_sigma: n += z > 3; break;
      case run_rule::two_of_three_beyond_2: n += z > 2; break;
      case run_rule::four_of_five_beyond_1: n += z > 1; break;
      case run_rule::eight_on_one_side: n += z > 0; break;
      case run_rule::six_trending:
        n += i == a || side * (p[i].value - p[i - 1].value) > 0;
        break;
    }
  }
  const size_t need = rule == run_rule::two_of_three_beyond_2   ? 2
                      : rule == run_rule::four_of_five_beyond_1 ? 4
                                                                : b - a + 1;
  return n >= need ? n : 0;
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
        const size_t a = b + 1 - r.points;
        const size_t n = tripping(r.rule, p, a, b, side);
        if (n == 0)
          continue;
        if (open && a <= open->last + 1) {
          open->last = b;
          open->points_beyond = std::max(open->points_beyond, n);
          continue;
        }
        if (open)
          out.push_back(*open);
        open = spc_alarm{r.rule, a, b, side, n};
      }
      if (open)
        out.push_back(*open);
    }
  }
  for (spc_alarm& a : out) {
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
