// A line's history as the database keeps it: the runs, newest first, with
// their counts and yield; and one module's judgements across runs, found
// by its file's name or its image's digest. Rows are handed on one at a
// time as the database gives them, so a history of any length holds one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/sql_conditions.h"

namespace otptool {

// Which finished runs count: started on a day in [since, until], of a
// station, of a lot.
struct run_filter {
  std::optional<std::string> since, until;  // days, "2026-12-01", inclusive
  std::optional<std::string> station, lot;
};

// The runs' filter as a statement's conditions, over runs aliased r; a
// statement adds its own after them.
sql_conditions run_conditions(const run_filter& f);

struct history_filter : run_filter {
  std::optional<std::string> file;    // a name as given, or its last part
  std::optional<std::string> digest;  // an image's SHA-256, hex
  std::optional<int64_t> run;         // list_runs: that run alone
};

// The columns of each kind of row, as every output names them.
const std::vector<std::string>& run_columns();
const std::vector<std::string>& judgement_columns();

using history_row = std::function<bool(const db_row&)>;
result<void> list_runs(database& db, const history_filter& f, const history_row& row);
result<void> list_judgements(database& db, const history_filter& f, const history_row& row);

}  // namespace otptool
