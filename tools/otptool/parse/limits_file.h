// The limits file (--limits FILE.json): bounds on the metrics.
//
// {"awb": {"r_over_g_deviation_pct": 10}, "lsc": {"falloff_pct": [30, 85]}, ...}
//
// A number bounds the magnitude (|value| <= n); a pair is [lowest, highest].
// A station may have bounds of its own, each in place of the common one of
// its key:
//
// {"af": {"distance": [150, 900]}, "stations": {"B": {"af": {"distance": [200, 900]}}}}
#pragma once

#include <map>
#include <optional>
#include <string>

#include "io/result.h"
#include "model/limits.h"

namespace otptool {

// The bounds, or what is wrong, naming the key: unknown key, wrong type,
// negative magnitude, lower bound above upper.
result<limits> read_limits(const std::string& json_text);

struct station_limits {
  limits common;
  std::map<std::string, limits> stations;
  // The common bounds, each replaced by the station's own where it has one
  // (no station: the common ones).
  limits of(const std::optional<std::string>& station) const;
};
// Every station's bounds too, each checked as the common ones are.
result<station_limits> read_station_limits(const std::string& json_text);

}  // namespace otptool
