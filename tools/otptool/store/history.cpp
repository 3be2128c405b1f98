/*
 * Lists recorded runs, or single judgements, newest run first, handing each row to the caller as
 * the database yields it. Both queries share kRunFilterSql, whose $1 to $4 are since, until,
 * station and lot, so each parameter list must begin with these four in that order. A filter left
 * unset is bound as NULL, which switches its condition off and keeps the SQL text the same for any
 * choice of filters.
 */
#include "store/history.h"

namespace otptool {

namespace {

db_value text_or_null(const std::optional<std::string>& v) {
  return v ? db_value::of(*v) : db_value{};
}

}  // namespace

// Only the first ten characters of the start are compared, so that until takes in its whole day: a
// run started at "2024-05-07T16:00" passes an until of "2024-05-07", which the full text would
// exceed. The casts give PostgreSQL a type for a parameter that is tested for NULL.
const char* const kRunFilterSql =
    "(CAST($1 AS TEXT) IS NULL OR substr(r.started_at, 1, 10) >= CAST($1 AS TEXT)) "
    "AND (CAST($2 AS TEXT) IS NULL OR substr(r.started_at, 1, 10) <= CAST($2 AS TEXT)) "
    "AND (CAST($3 AS TEXT) IS NULL OR r.station = CAST($3 AS TEXT)) "
    "AND (CAST($4 AS TEXT) IS NULL OR r.lot = CAST($4 AS TEXT))";

db_row run_filter_params(const run_filter& f) {
  return {text_or_null(f.since), text_or_null(f.until), text_or_null(f.station),
          text_or_null(f.lot)};
}

// The names stand in the order of list_runs' SELECT; a column added to one must be added to the
// other at the same place.
const std::vector<std::string>& run_columns() {
  static const std::vector<std::string> c = {
      "run_id",  "started_at", "ended_at",   "finished",      "exit_status", "command",
      "station", "lot",        "host",       "plugin_sha256", "entries",     "ok",
      "fail",    "rejected",   "unreadable", "warned",        "yield"};
  return c;
}

// Paired by position with list_judgements' SELECT in the same way.
const std::vector<std::string>& judgement_columns() {
  static const std::vector<std::string> c = {"run_id", "started_at", "finished", "station",
                                             "lot",    "seq",        "file",     "image_sha256",
                                             "status", "error_mask", "errors",   "warnings"};
  return c;
}

// The left join keeps a run that has no entries. The yield is a fraction, not per cent: 47 ok of
// 50 gives 0.94.
result<void> list_runs(database& db, const history_filter& f, const history_row& row) {
  const db_value params[] = {text_or_null(f.since), text_or_null(f.until), text_or_null(f.station),
                             text_or_null(f.lot)};
  // An unfinished run's counts are what it recorded; its yield is none.
  const std::string sql =
      std::string(
          "SELECT r.id, r.started_at, r.ended_at, r.finished, r.exit_status, r.command, "
          "r.station, r.lot, r.host, r.plugin_sha256, COUNT(e.seq), "
          "SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.status = 'fail' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.status = 'rejected' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.status = 'unreadable' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.warnings IS NOT NULL THEN 1 ELSE 0 END), "
          "CASE WHEN r.finished = 1 THEN CAST(SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) "
          "AS DOUBLE PRECISION) / NULLIF(COUNT(e.seq), 0) END "
          "FROM runs r LEFT JOIN entries e ON e.run_id = r.id WHERE ") +
      kRunFilterSql +
      " GROUP BY r.id, r.started_at, r.ended_at, r.finished, r.exit_status, r.command, "
      "r.station, r.lot, r.host, r.plugin_sha256 ORDER BY r.started_at DESC, r.id DESC";
  return db.run(sql, params, [&](const db_row& r) {
    // SUM over no entries is NULL in both: a run of none counts 0.
    db_row out = r;
    // Columns 11 to 15 are the counts from ok to warned. The yield, 16, is left out, as its NULL
    // has a meaning: the run is unfinished or has no entries.
    for (size_t c = 11; c <= 15; ++c) {
      if (out[c].null())
        out[c] = db_value::of(int64_t{0});
    }
    return row(out);
  });
}

// $5 matches an entry by file or by name, $6 by its image's digest; within a run the entries come
// in seq order.
result<void> list_judgements(database& db, const history_filter& f, const history_row& row) {
  const db_value params[] = {text_or_null(f.since), text_or_null(f.until), text_or_null(f.station),
                             text_or_null(f.lot),   text_or_null(f.file),  text_or_null(f.digest)};
  const std::string sql =
      std::string(
          "SELECT r.id, r.started_at, r.finished, r.station, r.lot, e.seq, e.file, "
          "e.image_sha256, e.status, e.error_mask, e.errors, e.warnings "
          "FROM entries e JOIN runs r ON r.id = e.run_id WHERE ") +
      kRunFilterSql +
      " AND (CAST($5 AS TEXT) IS NULL OR e.file = CAST($5 AS TEXT) OR e.name = CAST($5 AS TEXT))"
      " AND (CAST($6 AS TEXT) IS NULL OR e.image_sha256 = CAST($6 AS TEXT))"
      " ORDER BY r.started_at DESC, r.id DESC, e.seq";
  return db.run(sql, params, row);
}

}  // namespace otptool
