// `otptool trend -o PAGE`: a self-contained HTML page of a line's trend in
// the lot page's style (no script, no network): the alarms first, each a
// row linked to its chart's point, then for each series its charts (SVG:
// the values, the centre line, each group's control limits, the baseline's
// points, every alarm's points ringed, those chance alone raises often
// ringed apart), and each point's runs, linked to their lot pages where a
// pattern names them.
#pragma once

#include <string>
#include <vector>

#include "model/trend.h"

namespace otptool {

struct trend_page_context {
  std::string tool_version;
  std::string database;  // as given
  trend_by by = trend_by::day;
  std::string limits_source, baseline;
  std::string made_at;
  // "runs/run-{id}.html": each run's lot page (otptool report --db --run);
  // "" links none.
  std::string run_page;
  // The runs taken, as the filters chose them ("station B, lot L7"; ""
  // all of them), for the title and the first line.
  std::string selection;
};

std::string trend_page(const trend_page_context& c, const trend_analysis& a);

}  // namespace otptool
