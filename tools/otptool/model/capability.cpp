/*
 * Turns the metric values of a lot's modules into one capability row for each bounded metric and
 * plane. limited_metrics() pairs the metric table with the user's limits, and the tally opens one
 * running sum for each pair. add() takes in one module at a time; rows() derives the standard
 * deviation from the sums and leaves the figures, their rounding and their intervals to
 * capability_of(). rows() changes nothing, so it can be asked at any point of a lot.
 */
#include "model/capability.h"

#include <algorithm>
#include <cmath>

#include "model/spc.h"

namespace otptool {

std::vector<limited_metric> limited_metrics(const limits& l) {
  std::vector<limited_metric> out;
  for (const metric& m : kMetrics) {
    if (!m.limit)
      continue;
    const auto b = l.find(limit_key(m));
    if (b == l.end())
      continue;
    for (size_t p = 0; p < planes_of(m); ++p) {
      const auto [lo, hi] = b->second.interval();
      out.push_back({&m, p, upper_limit_only(m, b->second) ? std::nullopt : std::optional(lo), hi});
    }
  }
  return out;
}

std::string limited_metric::label() const {
  return m->per_plane ? limit_key(*m) + " (" + kPlaneNames[plane] + ")" : limit_key(*m);
}

capability_tally::capability_tally(const limits& l) {
  for (const limited_metric& lm : limited_metrics(l)) {
    sums s{{}, lm.m->id, lm.plane};
    s.row.metric = limit_key(*lm.m);
    s.row.plane = lm.m->per_plane ? kPlaneNames[lm.plane] : "";
    s.row.lower = lm.lower;
    s.row.upper = lm.upper;
    sums_.push_back(std::move(s));
  }
}

void capability_tally::add(const metric_values& m) {
  for (sums& s : sums_) {
    // kMetrics is indexed by the id, so its order must stay that of metric_id. A module whose
    // section was not measured counts nowhere, not even in not_computed.
    if (!m.measured[kMetrics[static_cast<size_t>(s.id)].section])
      continue;
    const std::optional<double> v = m.get(s.id, s.plane);
    capability_row& r = s.row;
    if (!v) {
      ++r.not_computed;
      continue;
    }
    ++r.modules;
    // Welford's step needs the mean both before and after the update. For 2 then 4: the mean goes
    // 2, 3 and m2 goes 0, 2 * (4 - 3) = 2, an sd of sqrt(2 / 1) = 1.414.
    const double delta = *v - s.mean;
    s.mean += delta / static_cast<double>(r.modules);
    s.m2 += delta * (*v - s.mean);
    r.below += r.lower && *v < *r.lower;
    r.above += *v > r.upper;
  }
}

namespace {

// A figure to four decimals; none where it is not finite (limits so wide
// that their distance overflows), in every output alike.
std::optional<double> finite(double v) {
  if (!std::isfinite(v))
    return std::nullopt;
  return four_decimals(v);
}

// The sd to four decimals, or, where that would show a spread as 0 beside a
// Cp it gives, to four significant digits.
double shown_sd(double sd) {
  const double rounded = four_decimals(sd);
  if (rounded != 0 || sd == 0 || !std::isfinite(sd))
    return rounded;
  // For 0.0000123456 the logarithm's floor is -5, the scale 10^8, and 1234.56 rounds to 1235:
  // 0.00001235 is shown.
  const double scale = std::pow(10.0, 3 - std::floor(std::log10(sd)));
  return std::round(sd * scale) / scale;
}

}  // namespace

capability_figures capability_of(std::optional<double> lower, double upper_limit, size_t n,
                                 double mean, double sd) {
  capability_figures f;
  if (n >= 1)
    f.mean = four_decimals(mean);
  if (n >= 2) {
    f.sd = shown_sd(sd);
    if (sd > 0) {
      // With limits 40 and 85, mean 70 and sd 3: 15 / 9 = 1.667 above, 30 / 9 = 3.333 below, so
      // Cpk is 1.667, and Cp is 45 / 18 = 2.5.
      const double upper = (upper_limit - mean) / (3 * sd);
      const double cpk = lower ? std::min(upper, (mean - *lower) / (3 * sd)) : upper;
      const double dof = static_cast<double>(n - 1);
      if (lower) {
        const double cp = (upper_limit - *lower) / (6 * sd);
        f.cp = finite(cp);
        if (f.cp) {
          // Cp scales with 1 / s, and (n - 1) s^2 / sigma^2 is chi-square.
          f.cp_low = finite(cp * std::sqrt(chi_square_quantile(0.025, n - 1) / dof));
          f.cp_high = finite(cp * std::sqrt(chi_square_quantile(0.975, n - 1) / dof));
        }
      }
      f.cpk = finite(cpk);
      if (f.cpk) {
        const double z = 1.959963984540054;  // the normal's 97.5 % point
        const double half = z * std::sqrt(1 / (9 * static_cast<double>(n)) + cpk * cpk / (2 * dof));
        f.cpk_low = finite(cpk - half);
        f.cpk_high = finite(cpk + half);
      }
    }
  }
  return f;
}

std::vector<capability_row> capability_tally::rows() const {
  std::vector<capability_row> out;
  for (const sums& s : sums_) {
    capability_row r = s.row;
    const double sd =
        r.modules >= 2 ? std::sqrt(std::max(0.0, s.m2) / static_cast<double>(r.modules - 1)) : 0;
    const capability_figures f = capability_of(r.lower, r.upper, r.modules, s.mean, sd);
    r.mean = f.mean;
    r.sd = f.sd;
    r.cp = f.cp;
    r.cpk = f.cpk;
    r.cp_low = f.cp_low;
    r.cp_high = f.cp_high;
    r.cpk_low = f.cpk_low;
    r.cpk_high = f.cpk_high;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace otptool
