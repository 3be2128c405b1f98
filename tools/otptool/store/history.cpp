/*
 * Builds and runs the two history queries, one row per run with its counts and one row per judged
 * entry, and streams the rows to the caller's callback. Both start from run_conditions and add
 * their own conditions before taking the text and the parameters from the same sql_conditions,
 * which keeps the placeholders and the values in step. Each callback wraps the caller's to adjust
 * or drop rows that SQL alone does not settle, and passes on its answer, so a false from the
 * caller stops the query.
 */
#include "store/history.h"

#include <algorithm>

#include "io/names.h"

namespace otptool {

sql_conditions run_conditions(const run_filter& f) {
  sql_conditions c;
  // Days compare as text on the first ten characters of started_at, which sorts rightly for
  // year-month-day. Without the cut, a run started later on the until day would sort after
  // "2026-12-01" and be lost.
  if (f.since)
    c.add("substr(r.started_at, 1, 10) >= CAST($ AS TEXT)", db_value::of(*f.since));
  if (f.until)
    c.add("substr(r.started_at, 1, 10) <= CAST($ AS TEXT)", db_value::of(*f.until));
  if (f.station)
    c.add("r.station = CAST($ AS TEXT)", db_value::of(*f.station));
  if (f.lot)
    c.add("r.lot = CAST($ AS TEXT)", db_value::of(*f.lot));
  return c;
}

const std::vector<std::string>& run_columns() {
  // These names stand in the order of list_runs' SELECT, nineteen of each, so a column is added to
  // both at the same place.
  static const std::vector<std::string> c = {
      "run_id",     "started_at", "ended_at",      "finished", "exit_status", "command", "station",
      "lot",        "host",       "plugin_sha256", "entries",  "ok",          "fail",    "rejected",
      "unreadable", "warned",     "yield",         "follows",  "resumed_by"};
  return c;
}

const std::vector<std::string>& judgement_columns() {
  static const std::vector<std::string> c = {"run_id", "started_at", "finished", "station",
                                             "lot",    "seq",        "file",     "image_sha256",
                                             "status", "error_mask", "errors",   "warnings"};
  return c;
}

result<void> list_runs(database& db, const history_filter& f, const history_row& row) {
  sql_conditions where = run_conditions(f);
  if (f.run)
    where.add("r.id = CAST($ AS BIGINT)", db_value::of(*f.run));
  // A schema before version 3 keeps no run's resumption: read as it is.
  const result<std::vector<std::string>> run_table = db.columns("runs");
  if (!run_table)
    return failure{run_table.error()};
  const bool resumes =
      std::find(run_table->begin(), run_table->end(), "follows") != run_table->end();
  // A run that did not finish counts what it recorded, its yield partial.
  const std::string sql =
      std::string(
          "SELECT r.id, r.started_at, r.ended_at, r.finished, r.exit_status, r.command, "
          "r.station, r.lot, r.host, r.plugin_sha256, COUNT(e.seq), "
          "SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.status = 'fail' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.status = 'rejected' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.status = 'unreadable' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN e.warnings IS NOT NULL THEN 1 ELSE 0 END), "
          "CAST(SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) "
          "AS DOUBLE PRECISION) / NULLIF(COUNT(e.seq), 0), ") +
      (resumes ? std::string("r.follows, (SELECT MIN(l.id) FROM runs l WHERE l.follows = r.id) ")
               : std::string("CAST(NULL AS BIGINT), CAST(NULL AS BIGINT) ")) +
      "FROM runs r LEFT JOIN entries e ON e.run_id = r.id WHERE " + where.text() +
      " GROUP BY r.id, r.started_at, "
      "r.ended_at, r.finished, r.exit_status, r.command, "
      "r.station, r.lot, r.host, r.plugin_sha256" +
      (resumes ? ", r.follows" : "") + " ORDER BY r.started_at DESC, r.id DESC";
  return db.run(sql, where.params(), [&](const db_row& r) {
    // SUM over no entries is NULL in both: a run of none counts 0.
    db_row out = r;
    // Columns 11 to 15 are the five sums, ok to warned. The yield at 16 stays NULL, since no
    // entries is not a yield of 0.
    for (size_t c = 11; c <= 15; ++c) {
      if (out[c].null())
        out[c] = db_value::of(int64_t{0});
    }
    return row(out);
  });
}

result<void> list_judgements(database& db, const history_filter& f, const history_row& row) {
  // A name is kept as text (invalid UTF-8 made U+FFFD) and as its bytes:
  // the text finds the candidates, the bytes decide.
  const std::optional<std::string> file =
      f.file ? std::optional<std::string>(utf8_text(*f.file)) : std::nullopt;
  sql_conditions where = run_conditions(f);
  if (file)
    where.add("e.file = CAST($ AS TEXT) OR e.name = CAST($ AS TEXT)", db_value::of(*file));
  if (f.digest)
    where.add("e.image_sha256 = CAST($ AS TEXT)", db_value::of(*f.digest));
  // Different invalid names can turn into the same text, so only a name that is not valid UTF-8
  // needs its bytes compared.
  const bool by_bytes = f.file && !is_utf8(*f.file);
  const history_row take = [&](const db_row& r) {
    if (by_bytes) {
      // Column 12 holds the raw bytes where they were kept; where it is NULL the text in column 6
      // stands for them. Returning true skips this row and goes on to the next.
      const std::string& bytes = r[12].null() ? r[6].text : r[12].text;
      if (bytes != *f.file && last_part(bytes) != *f.file)
        return true;
    }
    return row(r);
  };
  // file_bytes comes last, after the twelve named columns, so a row handed on has thirteen values.
  const std::string sql =
      std::string(
          "SELECT r.id, r.started_at, r.finished, r.station, r.lot, e.seq, e.file, "
          "e.image_sha256, e.status, e.error_mask, e.errors, e.warnings, e.file_bytes "
          "FROM entries e JOIN runs r ON r.id = e.run_id WHERE ") +
      where.text() + " ORDER BY r.started_at DESC, r.id DESC, e.seq";
  return db.run(sql, where.params(), take);
}

}  // namespace otptool
