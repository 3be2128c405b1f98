// `otptool report --db DB` without a PATH: the lot page of recorded runs,
// made from the database alone (--run ID, or every finished run --lot,
// --station, --since and --until take), without their files: the same
// page as the run's own but for the heatmaps, which need the images.
#pragma once

#include <cstdint>
#include <optional>

#include "commands/lot_command.h"
#include "store/history.h"

namespace otptool {

struct recorded_report_options {
  std::optional<int64_t> run;
  std::optional<std::string> since, until;
};

int run_recorded_report(const lot_options& o, const recorded_report_options& r);

}  // namespace otptool
