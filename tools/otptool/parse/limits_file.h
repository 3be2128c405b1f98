// The limits file (--limits FILE.json): bounds on the metrics.
//
// {"awb": {"r_over_g_deviation_pct": 10}, "lsc": {"falloff_pct": [30, 85]}, ...}
//
// A number bounds the magnitude (|value| <= n); a pair is [lowest, highest].
#pragma once

#include <string>

#include "io/result.h"
#include "model/limits.h"

namespace otptool {

// The bounds, or what is wrong, naming the key: unknown key, wrong type,
// negative magnitude, lower bound above upper.
result<limits> read_limits(const std::string& json_text);

}  // namespace otptool
