// The assignable causes a line's quality engineers record against its
// alarms: each against a group of the trend (a station's day, a lot, a
// station) and one chart of it or all of them, with who said it and when.
#pragma once

#include <cstdint>
#include <vector>

#include "io/result.h"
#include "model/trend.h"
#include "store/database.h"

namespace otptool {

// Records the cause; its number.
result<int64_t> record_cause(database& db, trend_by by, const assigned_cause& c);

// Every cause recorded for a trend by `by`, oldest first.
result<std::vector<assigned_cause>> recorded_causes(database& db, trend_by by);

}  // namespace otptool
