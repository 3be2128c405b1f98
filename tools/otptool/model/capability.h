// How capable the line is against the user's limits: for every bounded
// metric (and plane), the lot's mean, standard deviation, Cp and Cpk, and
// the modules beyond each limit. Kept as running sums, so a lot of any size
// costs the same.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/limits.h"
#include "model/metrics.h"

namespace otptool {

struct capability_row {
  std::string metric;  // the limit key, "lsc.falloff_pct"
  std::string plane;   // "r" for a per-plane metric, "" otherwise
  // "lsc.falloff_pct (r)", as the warnings name it.
  std::string label() const { return plane.empty() ? metric : metric + " (" + plane + ")"; }
  // The limits; no lower one where the bound is an upper limit only (a
  // magnitude on a metric that is never below 0).
  std::optional<double> lower;
  double upper = 0;
  size_t modules = 0;       // with the metric computed
  size_t not_computed = 0;  // the section valid, the metric not computable
  // The mean (none without a module) and the sample standard deviation
  // (n - 1; none below two modules);
  // Cp = (upper - lower) / 6 sd (none for an upper limit only), Cpk = the
  // nearer limit's distance from the mean / 3 sd; none when sd is exactly 0
  // or the figure is not finite. Each rounded to four decimals (an sd that
  // would round to 0, to four significant digits).
  std::optional<double> mean, sd, cp, cpk;
  // 95 % confidence intervals: Cp's from the chi-square of n - 1 degrees of
  // freedom, Cpk's by Bissell's approximation; none where the figure is none.
  std::optional<double> cp_low, cp_high, cpk_low, cpk_high;
  size_t below = 0, above = 0;  // modules beyond each limit
};

// Every metric (and plane) the limits bound, in the metrics' order, with
// its limits: no lower one where the bound is an upper limit only.
struct limited_metric {
  const metric* m;
  size_t plane;
  std::optional<double> lower;
  double upper;
  std::string label() const;  // "lsc.falloff_pct (r)", "af.distance"
};
std::vector<limited_metric> limited_metrics(const limits& l);

// The figures of a capability_row from a sample's size, mean and sample
// standard deviation against the limits, rounded as the row says.
struct capability_figures {
  std::optional<double> mean, sd, cp, cpk;
  std::optional<double> cp_low, cp_high, cpk_low, cpk_high;
};
capability_figures capability_of(std::optional<double> lower, double upper, size_t n, double mean,
                                 double sd);

class capability_tally {
 public:
  explicit capability_tally(const limits& l);
  void add(const metric_values& m);
  std::vector<capability_row> rows() const;

 private:
  struct sums {
    capability_row row;
    metric_id id;
    size_t plane;
    double mean = 0, m2 = 0;  // Welford's running mean and sum of squares
  };
  std::vector<sums> sums_;
};

}  // namespace otptool
