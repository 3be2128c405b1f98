// Bounds the user sets on the metrics (--limits FILE.json). A metric
// outside its bound earns a warning; the plug-in's verdict stays as it is.
//
// {"awb": {"r_over_g_deviation_pct": 10}, "lsc": {"falloff_pct": [30, 85]}, ...}
//
// A number bounds the magnitude (|value| <= n); a pair is [lowest, highest].
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/otptool/metrics.h"

namespace otptool {

struct limits_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct bound {
  std::optional<double> magnitude;
  std::optional<std::pair<double, double>> range;
  bool holds(double v) const;
  std::string text() const;  // "±10" or "[30, 85]"
};

// Keyed "awb.r_over_g_deviation_pct", ...
using limits = std::map<std::string, bound>;

// Every key a limits file may hold.
extern const std::vector<std::string> kLimitKeys;

// Throws limits_error naming the key: unknown key, wrong type, negative
// magnitude, lower bound above upper.
limits read_limits(const std::string& json_text);

// One warning per metric outside its bound: "lsc.falloff_pct (gb) 28.5 is
// outside [30, 85]".
std::vector<std::string> limit_warnings(const limits& l, const image_metrics& m);

}  // namespace otptool
