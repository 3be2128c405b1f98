// What a command that judges a lot asks of its run (check, report, watch;
// report --db reads a recorded one): the options as they were given, which
// the run checks into one plan before anything is opened for writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/sandbox.h"

namespace otptool {

enum class lot_command { check, report, watch };

struct lot_options {
  lot_command command = lot_command::check;
  std::vector<std::string> inputs;  // empty: the built-in sample
  bool log = false;
  bool json = false;
  bool jsonl = false;
  bool recursive = false;
  bool fail_on_warning = false;
  std::optional<double> yield_target;  // report: the page's target, in per cent
  // report --db --run: the trend page that links to this run's page, linked
  // back from it ("" none).
  std::string trend_page;
  std::string plot;      // "" none, "-" standard output
  std::string csv;       // "" none, "-" standard output
  std::string limits;    // "" none
  std::string report;    // "" none: else the HTML page's path ("-" standard output)
  std::string baseline;  // report: a lot the page compares this one with ("" none)
  unsigned jobs = 1;
  // What each process that runs the build may take (0: no limit).
  uint64_t memory_bytes = kJudgeMemoryBytes;
  std::string plugin;  // the plug-in's path; "" with plugin_given false: the one built here
  bool plugin_given = false;
  bool fresh_load = false;         // the plain path: a fresh load per image, every line formatted
  std::vector<std::string> globs;  // --glob: which files a directory gives
  std::string db;                  // --db URL: the run recorded there
  // The run's station, and its lot's name (none: no station, the lot
  // directory's name); given, neither may be empty.
  std::optional<std::string> station, lot;
  bool since_start = false;       // watch: only the dumps that arrive
  std::optional<int64_t> resume;  // check, report: the interrupted run this one takes over
  std::string journal;  // watch: where judgements wait while the database is away ("": beside DIR)
  // report --db without a PATH: which recorded runs the page is of.
  std::optional<int64_t> run;
  std::optional<std::string> since, until;
};

// The option that names the page: "-o" (report), "--report" (watch).
inline const char* page_option(const lot_options& o) {
  return o.command == lot_command::watch ? "--report" : "-o";
}

// "check", "report", "watch": the command the run is recorded as.
inline const char* command_name(lot_command c) {
  switch (c) {
    case lot_command::check:
      return "check";
    case lot_command::report:
      return "report";
    case lot_command::watch:
      return "watch";
  }
  return "check";
}

}  // namespace otptool
