// Each station's state as its newest run tells it: the run, when the
// station was last seen (each commit of its entries, a watch's beat), its
// counts and its last dump. Each read costs a few index lookups and one
// run's entries, whatever the history's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/result.h"
#include "store/database.h"

namespace otptool {

struct station_state {
  std::optional<std::string> station;  // none: runs of no station
  int64_t run_id = 0;
  std::string command, started_at;
  std::optional<std::string> lot, ended_at, seen_at, last_file;
  bool finished = false;
  int64_t entries = 0, ok = 0, fail = 0, rejected = 0, unreadable = 0, warned = 0;
};

// Every station that recorded a run, by name (runs of no station last).
result<std::vector<station_state>> station_states(database& db);

}  // namespace otptool
