// A lot's run checked before anything is opened for writing: every file it
// writes (the page, CSV, the plot, the database and its side files) against
// every file it reads (each input named, standard input's source, the
// limits, the plug-in, the baseline, a database read) and against each
// other, by the files they are once links are resolved; options that need
// another (each option's own value, an empty name or a day off the
// calendar, is refused where it is read, cli/shared_options). A refusal is
// one line (tool_error, exit 2), and nothing is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lot/inputs.h"
#include "lot/lot_run.h"
#include "model/limits.h"
#include "model/lot_summary.h"
#include "parse/limits_file.h"
#include "run/lot_options.h"
#include "store/database.h"

namespace otptool {

struct run_plan {
  std::vector<output_file> outputs;  // every file written, the database's among them
  std::optional<db_url> db;          // the database recorded into (or, read, the one read)
  bool from_database = false;        // report --db without a PATH: the page of recorded runs
};

// The plan of the run `o` asks for, or a tool_error. `o.plugin` is set to
// the plug-in built here where none is given.
run_plan plan_run(lot_options& o);

// The database's files as outputs: an SQLite file with its -wal, -shm and
// -journal, so that no input is one of them and a lot's directory holding
// them skips them; none for a server.
std::vector<output_file> database_outputs(const db_url& url);

// A file the run reads (the limits, the plug-in, a baseline, a database
// read; "-": standard input's source) is no output's: tool_error.
void refuse_output_over(const std::string& input, const std::vector<output_file>& outputs);

// Where a watch keeps its judgements while its database is away: --journal,
// else a file beside the watched folder ("/srv/dumps.otptool-journal").
std::string journal_path(const lot_options& o);

// The limits file's bounds, every station's own among them, and the
// file's whole text in `text` (none without a file).
station_limits load_station_limits(const std::string& path, std::optional<std::string>& text);
// Its bounds for `station` (its own where it has them).
limits load_limits(const std::string& path, std::optional<std::string>& text,
                   const std::optional<std::string>& station);

// A lot's exit status: 2 when it stopped or an entry was unreadable, 1
// when an entry is not "ok" (or, with --fail-on-warning, warned about).
int exit_status(const lot_options& o, const lot_outcome& outcome);

// "81 entries, 21 ok, 60 fail, 0 rejected, 0 unreadable, 41 warned".
std::string counts_text(const lot_summary& t);

}  // namespace otptool
