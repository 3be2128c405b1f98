// The pages `otptool serve` shows beside the lot and trend pages: the line
// now (each station's state, the latest alarms), and a table of history
// rows (the runs, one module's judgements). Self-contained, in the lot
// page's style; the line's page updates itself from /api/line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace otptool {

struct station_row {
  std::string station;      // "(none)" for runs of no station
  std::string state;        // "live", "stale", "interrupted", "ended"
  std::string state_words;  // "live, seen 3 s ago", "ended at 2026-12-30T06:01:02Z"
  int64_t run_id = 0;
  std::string lot, started_at, last_file;
  int64_t entries = 0, ok = 0, fail = 0, rejected = 0, unreadable = 0;
  std::optional<double> yield;
};

struct line_alarm_row {
  std::string station, chart, text, first;
  bool acknowledged = false;
};

struct line_page_context {
  std::string tool_version, database, made_at;
  std::vector<station_row> stations;
  std::string alarms_of;  // "the trend of the last 7 days, made 06:01:02 UTC"; "" not yet made
  std::vector<line_alarm_row> alarms;
};

std::string line_page(const line_page_context& c);

// A page of rows: its title, the columns' names, each row's cells (text),
// and per row a link for its first cell ("" none).
struct rows_page_context {
  std::string tool_version, database, title, heading, note;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> links;
  std::string next;  // the address of the next page of rows ("" none)
};
std::string rows_page(const rows_page_context& c);

}  // namespace otptool
