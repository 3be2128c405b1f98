// Bounds the user sets on the metrics (--limits FILE.json, read by
// parse/limits_file). A metric outside its bound earns a warning; the
// plug-in's verdict stays as it is.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/metrics.h"

namespace otptool {

// A number bounds the magnitude (|value| <= n); a pair is [lowest, highest].
struct bound {
  std::optional<double> magnitude;
  std::optional<std::pair<double, double>> range;
  bool holds(double v) const;
  std::string text() const;  // "±10" or "[30, 85]"
  // [lowest, highest] however it was given.
  std::pair<double, double> interval() const;
};

// A bound on the magnitude of metric `m`, which is never below 0, is an
// upper limit only: it has no lower one.
inline bool upper_limit_only(const metric& m, const bound& b) {
  return m.non_negative && b.magnitude.has_value();
}

// Keyed by limit_key(): "awb.r_over_g_deviation_pct", ...
using limits = std::map<std::string, bound>;

// One warning per metric outside its bound: "lsc.falloff_pct (gb) 28.5 is
// outside [30, 85]".
std::vector<std::string> limit_warnings(const limits& l, const metric_values& m);

}  // namespace otptool
