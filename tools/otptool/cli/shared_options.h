// The options several commands take, each defined once: its names, value,
// checks and help, so that `check`, `report` and `compare` read the same
// words the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "run/lot_options.h"
#include "store/history.h"

namespace otptool {

// Refuses an empty value for a path, which would otherwise read as "not
// given" (a script's unset variable).
const CLI::Validator& non_empty_path();

// A whole number written in decimal digits that fits in 64 bits: "", "1e23",
// "-1" and 18446744073709551616 are refused, never read as 0 or clamped.
const CLI::Validator& whole_number();

// PATH...: image files, directories of them, or - for standard input;
// `globbed`: a directory gives the files --glob takes.
void add_paths(CLI::App& cmd, std::vector<std::string>& paths, bool globbed);
// -r, --recursive.
void add_recursive(CLI::App& cmd, bool& recursive);
// -j, --jobs N (1 to 256).
void add_jobs(CLI::App& cmd, unsigned& jobs);
// --json and --jsonl, one or the other.
void add_json_formats(CLI::App& cmd, bool& json, const char* json_help, bool& jsonl,
                      const char* jsonl_help);

// An option whose value, when given, is kept in `v` (none: not given).
CLI::Option* add_optional(CLI::App& cmd, const char* name, std::optional<std::string>& v,
                          const char* help, const char* type);

// A day of the calendar written YYYY-MM-DD (2026-02-30 is none).
const CLI::Validator& a_day();

// A name that is not empty (a station's, a lot's).
const CLI::Validator& a_name();

// A recorded run's id: a whole number from 1 to 2^63 - 1.
const CLI::Validator& a_run_id();

// --memory-limit SIZE: what a judging process may take ("512M", "2G",
// bytes; "0" for no limit), kept in `bytes`.
void add_memory_limit(CLI::App& cmd, uint64_t& bytes);

// --resume ID: the interrupted run a check or report takes over.
void add_resume(CLI::App& cmd, lot_options& o);

// A lot's options (paths, -r, --glob, --limits, --fail-on-warning, -j,
// --plugin, --fresh-load, --db, --station, --lot), as check, report and
// watch read them.
void add_lot_options(CLI::App& cmd, lot_options& o);

// --since DAY, --until DAY, --station NAME, --lot NAME: which recorded
// runs count (history, trend).
void add_run_filter(CLI::App& cmd, run_filter& f);

}  // namespace otptool
