// What `check` and `report` share: the options of a lot, and its run from
// the plan of its outputs to the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/shared_options.h"
#include "lot/inputs.h"
#include "lot/lot_run.h"
#include "model/limits.h"
#include "model/lot_summary.h"

namespace otptool {

struct lot_options {
  std::vector<std::string> inputs;  // empty: the built-in sample
  bool log = false;
  bool json = false;
  bool jsonl = false;
  bool recursive = false;
  bool fail_on_warning = false;
  std::optional<double> yield_target;  // report: the page's target, in per cent
  std::string plot;    // "" none, "-" standard output
  std::string csv;     // "" none, "-" standard output
  std::string limits;  // "" none
  std::string report;  // "" none: else the HTML page's path ("-" standard output)
  std::string baseline;  // report: a lot the page compares this one with ("" none)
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

// The limits file's bounds, and its text in `text` (none without a file).
limits load_limits(const std::string& path, std::optional<std::string>& text);

// The limits file, the plug-in and a database read are inputs too: no
// output may be written over them (tool_error).
void refuse_output_over(const std::string& input, const std::vector<output_file>& outputs);

// A lot's exit status: 2 when it stopped or an entry was unreadable, 1
// when an entry is not "ok" (or, with --fail-on-warning, warned about).
int exit_status(const lot_options& o, const lot_outcome& outcome);

// "81 entries, 21 ok, 60 fail, 0 rejected, 0 unreadable, 41 warned".
std::string counts_text(const lot_summary& t);

// Judges the lot and writes its outputs; the exit status (0, 1 or 2).
// Raises tool_error for bad input found before the lot is judged.
int run_lot_command(lot_options o);

}  // namespace otptool
