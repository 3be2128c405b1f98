// What `check` and `report` share: the options of a lot, and its run from
// the plan of its outputs to the exit status.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/shared_options.h"

namespace otptool {

struct lot_options {
  std::vector<std::string> inputs;  // empty: the built-in sample
  bool log = false;
  bool json = false;
  bool jsonl = false;
  bool recursive = false;
  bool fail_on_warning = false;
  std::string plot;    // "" none, "-" standard output
  std::string csv;     // "" none, "-" standard output
  std::string limits;  // "" none
  std::string report;  // "" none: else the HTML page's path ("-" standard output)
  unsigned jobs = 1;
  std::string plugin;  // the plug-in's path; "" with plugin_given false: the one built here
  bool plugin_given = false;
  bool fresh_load = false;         // the plain path: a fresh load per image, every line formatted
  std::vector<std::string> globs;  // --glob: which files a directory gives
  std::string db;                  // --db URL: the run recorded there
  std::string station, lot;        // the run's station, and its lot's name ("" the directory's)
};

// Adds the lot's options (paths, -r, --limits, --fail-on-warning, -j,
// --plugin, --db, --station, --lot) to a command.
void add_lot_options(CLI::App& cmd, lot_options& o);

// Judges the lot and writes its outputs; the exit status (0, 1 or 2).
// Raises tool_error for bad input found before the lot is judged.
int run_lot_command(lot_options o);

}  // namespace otptool
