#include "model/spc.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace otptool {

namespace {

constexpr double kOnTheLine = 1e-9;  // sigmas

// The chance that a normal point is beyond k sigma on one given side.
double tail(double k) {
  return 0.5 * std::erfc(k / std::sqrt(2.0));
}

// The chance that at least `need` of points beyond, each with its own
// chance q[i] (a Poisson binomial).
double at_least_of(size_t need, const std::vector<double>& q) {
  std::vector<double> ways(q.size() + 1, 0.0);  // ways[j]: j beyond so far
  ways[0] = 1;
  for (size_t i = 0; i < q.size(); ++i) {
    for (size_t j = i + 1; j > 0; --j)
      ways[j] = ways[j] * (1 - q[i]) + ways[j - 1] * q[i];
    ways[0] *= 1 - q[i];
  }
  double sum = 0;
  for (size_t j = need; j < ways.size(); ++j)
    sum += ways[j];
  return sum;
}

// How often a window of `points` shows `beyond` or more of them beyond the
// rule's zone on one side (of a trend: rising, or falling, throughout), of
// normal points.
double span_chance(const run_rule_info& r, size_t points, size_t beyond) {
  if (r.trend)
    return 2 / std::tgamma(static_cast<double>(points) + 1);
  return 2 * at_least_of(beyond, std::vector<double>(points, tail(r.zone)));
}

double log_pmf(int64_t n, double p, int64_t k) {
  return std::lgamma(static_cast<double>(n) + 1) - std::lgamma(static_cast<double>(k) + 1) -
         std::lgamma(static_cast<double>(n - k) + 1) + static_cast<double>(k) * std::log(p) +
         static_cast<double>(n - k) * std::log1p(-p);
}

// P(X >= k) summed from k outwards, for k at or above the mode (each term
// smaller than the one before: it stops once they no longer count).
double upper_sum(int64_t n, double p, int64_t k) {
  double sum = 0;
  for (int64_t i = k; i <= n; ++i) {
    const double term = std::exp(log_pmf(n, p, i));
    sum += term;
    if (term <= sum * 1e-17)
      break;
  }
  return sum;
}

double lower_sum(int64_t n, double p, int64_t k) {
  double sum = 0;
  for (int64_t i = k; i >= 0; --i) {
    const double term = std::exp(log_pmf(n, p, i));
    sum += term;
    if (term <= sum * 1e-17)
      break;
  }
  return sum;
}

// The chance that a point is beyond `zone` sigmas on `side` (strictly; a
// zone of 0: that side of the centre line).
double beyond_chance(const chart_point& pt, double zone, int side) {
  if (!pt.binomial)
    return tail(zone);
  const binomial_point& b = *pt.binomial;
  const double mean = static_cast<double>(b.n) * b.p;
  const double sd = std::sqrt(mean * (1 - b.p));
  if (side > 0)
    return binomial_at_least(b.n, b.p, static_cast<int64_t>(std::floor(mean + zone * sd)) + 1);
  return binomial_at_most(b.n, b.p, static_cast<int64_t>(std::ceil(mean - zone * sd)) - 1);
}

// The chance that a point is at least as far out on `side` as this one.
double own_tail(const chart_point& pt, int side) {
  if (!pt.binomial)
    return tail(side * pt.z);
  const binomial_point& b = *pt.binomial;
  return side > 0 ? binomial_at_least(b.n, b.p, b.count) : binomial_at_most(b.n, b.p, b.count);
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

// How often a span as strong as the alarm's, at its points, shows in a
// steady line, on either side: each point with its own chances.
double span_chance_of(const run_rule_info& r, const std::vector<chart_point>& p,
                      const spc_alarm& a) {
  if (r.trend)
    return span_chance(r, a.points, a.beyond);
  if (r.rule == run_rule::beyond_3_sigma) {
    // Each point at least as far out as the alarm's, on its side (twice:
    // either side).
    double product = 1;
    for (size_t i = a.first; i <= a.last; ++i)
      product *= own_tail(p[i], a.side);
    return std::min(1.0, 2 * product);
  }
  double sum = 0;
  for (int side : {a.side, -a.side}) {
    std::vector<double> q;
    for (size_t i = a.first; i <= a.last; ++i)
      q.push_back(beyond_chance(p[i], r.zone, side));
    sum += at_least_of(a.beyond, q);
  }
  return std::min(1.0, sum);
}

// A linear system's solution, A x = b, by Gaussian elimination with
// partial pivoting (A is small: a Markov chain's states).
std::vector<double> solve(std::vector<std::vector<double>> A, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r) {
      if (std::abs(A[r][c]) > std::abs(A[pivot][c]))
        pivot = r;
    }
    std::swap(A[c], A[pivot]);
    std::swap(b[c], b[pivot]);
    for (size_t r = c + 1; r < n; ++r) {
      const double f = A[r][c] / A[c][c];
      if (f == 0)
        continue;
      for (size_t k = c; k < n; ++k)
        A[r][k] -= f * A[c][k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (size_t r = n; r-- > 0;) {
    double v = b[r];
    for (size_t k = r + 1; k < n; ++k)
      v -= A[r][k] * x[k];
    x[r] = v / A[r][r];
  }
  return x;
}

// The regularized lower incomplete gamma P(a, x): its series below a + 1,
// its continued fraction (Lentz) above.
double gamma_p(double a, double x) {
  if (x <= 0)
    return 0;
  const double log_front = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1) {
    double term = 1 / a, sum = term;
    for (int k = 1; k < 100000 && std::fabs(term) > std::fabs(sum) * 1e-16; ++k) {
      term *= x / (a + k);
      sum += term;
    }
    return sum * std::exp(log_front);
  }
  const double tiny = 1e-300;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 100000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    d = std::fabs(d) < tiny ? tiny : d;
    c = b + an / c;
    c = std::fabs(c) < tiny ? tiny : c;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16)
      break;
  }
  return 1 - std::exp(log_front) * h;
}

double phi(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The run lengths from each state of a chain that stays among its states
// with probabilities R: (I - R)^-1 1.
std::vector<double> run_lengths(const std::vector<std::vector<double>>& R) {
  std::vector<std::vector<double>> A(R.size(), std::vector<double>(R.size()));
  for (size_t i = 0; i < R.size(); ++i) {
    for (size_t j = 0; j < R.size(); ++j)
      A[i][j] = (i == j ? 1.0 : 0.0) - R[i][j];
  }
  return solve(std::move(A), std::vector<double>(R.size(), 1.0));
}

// The upper CUSUM's run length from 0 (states: its statistic in steps of
// w from 0 to h).
double upper_cusum_arl(double k, double h, double shift) {
  constexpr size_t m = 120;
  const double w = 2 * h / (2 * static_cast<double>(m) - 1);
  std::vector<std::vector<double>> R(m, std::vector<double>(m));
  for (size_t i = 0; i < m; ++i) {
    const double at = static_cast<double>(i) * w;
    R[i][0] = phi(w / 2 + k - at - shift);
    for (size_t j = 1; j < m; ++j) {
      const double to = static_cast<double>(j) * w;
      R[i][j] = phi(to + w / 2 + k - at - shift) - phi(to - w / 2 + k - at - shift);
    }
  }
  return run_lengths(R)[0];
}

// An alarm of a small-shift chart: the points beyond its limit, spans
// that touch as one; its chance per point from the chart's run length
// were its limit the span's most extreme statistic.
void shift_alarms(shift_chart& c, run_rule rule, const std::function<double(double)>& arl_at) {
  std::vector<size_t> at;
  for (size_t i = 0; i < c.points.size(); ++i) {
    if (c.points[i])
      at.push_back(i);
  }
  std::optional<spc_alarm> open;
  double extreme = 0;  // the open span's, in units of its limits
  size_t first = 0;    // its first point, among the charted
  auto close = [&] {
    if (!open)
      return;
    double arl = arl_at(extreme);
    if (!(arl > 0) || !std::isfinite(arl) || arl > kArlCeiling) {
      arl = kArlCeiling;
      open->bound = true;
    }
    open->chance = std::min(1.0, 1 / arl);
    // Over N points a steady chart signals about N / ARL times.
    open->expected = std::min(1.0, static_cast<double>(at.size()) / arl);
    open->by_chance = open->expected >= kChartBar;
    c.alarms.push_back(*open);
    open.reset();
  };
  for (size_t j = 0; j < at.size(); ++j) {
    const shift_point& pt = *c.points[at[j]];
    const int side = pt.statistic > 0 ? 1 : -1;
    const bool beyond = std::abs(pt.statistic) > pt.limit;
    if (!beyond || (open && open->side != side)) {
      close();
      if (!beyond)
        continue;
    }
    const double strength = std::abs(pt.statistic) / pt.limit;
    if (!open) {
      open = spc_alarm{rule, at[j], at[j], side, 0, 0, 0, 0, false};
      extreme = 0;
      first = j;
    }
    open->last = at[j];
    open->points = j + 1 - first;
    ++open->beyond;
    extreme = std::max(extreme, strength);
  }
  close();
  const double n = static_cast<double>(at.size());
  c.false_alarm = std::min(kChartBar, 1 - std::pow(1 - 1 / c.in_control_arl, n));
}

}  // namespace

const run_rule_info& rule_info(run_rule r) {
  static const run_rule_info shift_rules[] = {
      {run_rule::ewma, "ewma", 0, 0, kEwmaL, false,
       "{count} with the EWMA beyond its limit {side} the centre line", 0},
      {run_rule::cusum, "cusum", 0, 0, kCusumH, false,
       "{count} with the CUSUM beyond its decision interval {side} the centre line", 0},
  };
  const size_t i = static_cast<size_t>(r);
  return i < kRunRules ? run_rules()[i] : shift_rules[i - kRunRules];
}

double binomial_at_least(int64_t n, double p, int64_t k) {
  if (k <= 0)
    return 1;
  if (k > n)
    return 0;
  if (p <= 0)
    return 0;
  if (p >= 1)
    return 1;
  const int64_t mode = static_cast<int64_t>(std::floor(static_cast<double>(n + 1) * p));
  if (k > mode)
    return std::min(1.0, upper_sum(n, p, k));
  return std::max(0.0, 1 - lower_sum(n, p, k - 1));
}

double binomial_at_most(int64_t n, double p, int64_t k) {
  if (k < 0)
    return 0;
  if (k >= n)
    return 1;
  return std::max(0.0, 1 - binomial_at_least(n, p, k + 1));
}

double normal_score(const binomial_point& b) {
  const double below = binomial_at_most(b.n, b.p, b.count - 1);
  const double above = binomial_at_least(b.n, b.p, b.count + 1);
  const double at = std::max(0.0, 1 - below - above);
  // The smaller tail, by its own sum (no 1 - x to lose it), and its side.
  const double lower = below + at / 2, upper = above + at / 2;
  const double q = std::max(std::min(lower, upper), 1e-300);
  double lo = 0, hi = 40;  // z with tail(z) = q
  for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
    const double mid = (lo + hi) / 2;
    (tail(mid) > q ? lo : hi) = mid;
  }
  const double z = (lo + hi) / 2;
  return lower < upper ? -z : z;
}

double shewhart_false_alarm(size_t charted, double rule_bar) {
  double sum = 0;
  for (const run_rule_info& r : run_rules()) {
    if (charted >= r.points)
      sum += std::min(rule_bar, static_cast<double>(charted - r.points + 1) * r.chance);
  }
  return sum;
}

double ewma_arl(double lambda, double L, double shift) {
  // States: the statistic's cells across its asymptotic limits +/- h.
  constexpr size_t m = 151;
  const double h = L * std::sqrt(lambda / (2 - lambda));
  const double w = 2 * h / static_cast<double>(m);
  std::vector<std::vector<double>> R(m, std::vector<double>(m));
  for (size_t i = 0; i < m; ++i) {
    const double ci = -h + (static_cast<double>(i) + 0.5) * w;
    for (size_t j = 0; j < m; ++j) {
      const double cj = -h + (static_cast<double>(j) + 0.5) * w;
      R[i][j] = phi((cj + w / 2 - (1 - lambda) * ci) / lambda - shift) -
                phi((cj - w / 2 - (1 - lambda) * ci) / lambda - shift);
    }
  }
  return run_lengths(R)[m / 2];
}

double cusum_arl(double k, double h, double shift) {
  // The two sides' signals as two independent streams (Siegmund's
  // combination): 1 / ARL = 1 / ARL+ + 1 / ARL-.
  return 1 / (1 / upper_cusum_arl(k, h, shift) + 1 / upper_cusum_arl(k, h, -shift));
}

shift_chart ewma_chart(const std::vector<std::optional<double>>& z) {
  shift_chart c;
  c.in_control_arl = ewma_arl(kEwmaLambda, kEwmaL, 0);
  double e = 0, decay = 1;  // the statistic, and (1 - lambda)^(2i)
  for (const std::optional<double>& x : z) {
    if (!x) {
      c.points.emplace_back();
      continue;
    }
    e = kEwmaLambda * *x + (1 - kEwmaLambda) * e;
    decay *= (1 - kEwmaLambda) * (1 - kEwmaLambda);
    const double sigma = std::sqrt(kEwmaLambda / (2 - kEwmaLambda) * (1 - decay));
    c.points.push_back(shift_point{e, kEwmaL * sigma});
  }
  shift_alarms(c, run_rule::ewma,
               [](double strength) { return ewma_arl(kEwmaLambda, kEwmaL * strength, 0); });
  return c;
}

shift_chart cusum_chart(const std::vector<std::optional<double>>& z) {
  shift_chart c;
  c.in_control_arl = cusum_arl(kCusumK, kCusumH, 0);
  double up = 0, down = 0;
  for (const std::optional<double>& x : z) {
    if (!x) {
      c.points.emplace_back();
      continue;
    }
    up = std::max(0.0, up + *x - kCusumK);
    down = std::max(0.0, down - *x - kCusumK);
    c.points.push_back(shift_point{up >= down ? up : -down, kCusumH});
  }
  shift_alarms(c, run_rule::cusum,
               [](double strength) { return cusum_arl(kCusumK, kCusumH * strength, 0); });
  return c;
}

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
        open = spc_alarm{r.rule, t->first, t->last, side, 0, 0, 0, 0, false};
      }
      if (open)
        out.push_back(*open);
    }
  }
  for (spc_alarm& a : out) {
    a.points = a.last - a.first + 1;
    const run_rule_info& r = rule_info(a.rule);
    a.beyond = tripping_points(r, p, a.first, a.last, a.side);
    a.chance = span_chance_of(r, p, a);
    const size_t windows = p.size() - a.points + 1;
    a.expected = a.chance * static_cast<double>(windows);
    a.by_chance = a.expected >= kRuleBar;
    a.first = at[a.first];
    a.last = at[a.last];
  }
  std::sort(out.begin(), out.end(), [](const spc_alarm& x, const spc_alarm& y) {
    return x.first != y.first ? x.first < y.first : x.rule < y.rule;
  });
  return out;
}

double chi_square_quantile(double p, size_t df) {
  const double a = static_cast<double>(df) / 2;
  // P(X <= x) = gamma_p(df / 2, x / 2) rises with x: bisect a bracket that
  // doubles until it holds p.
  double lo = 0, hi = std::max(1.0, static_cast<double>(df));
  while (gamma_p(a, hi / 2) < p)
    hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; ++i) {
    const double mid = (lo + hi) / 2;
    (gamma_p(a, mid / 2) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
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
