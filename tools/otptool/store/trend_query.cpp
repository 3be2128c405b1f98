/*
 * Sums up the recorded judgements by day and station, by lot or by station. trend_groups() has the
 * database do the counting in one grouped statement, then passes the groups to
 * add_first_judgements(), which walks the history image by image for the counts that depend on
 * order. Both use the same key and station expressions, so that a row of the second finds its
 * group from the first. latest_limits() stands apart and reads the newest limits recorded under
 * the same kind of filter.
 */
#include "store/trend_query.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "io/printf_string.h"
#include "io/progress.h"
#include "model/entry_row.h"

namespace otptool {

namespace {

// A production date the calendar has: "20YY-MM-DD", month 01..12, day
// 01..31.
constexpr const char* kModuleDay =
    "CASE WHEN r.module_info_state = 'valid' AND r.date IS NOT NULL "
    "AND substr(r.date, 6, 2) BETWEEN '01' AND '12' "
    "AND substr(r.date, 9, 2) BETWEEN '01' AND '31' THEN r.date "
    "ELSE substr(r.started_at, 1, 10) END";

// Column names are written into the SQL as they are, so only those of the row walk pass, and of
// these only the numeric ones, which can be summed.
bool known_column(const std::string& name) {
  const auto& c = entry_columns();
  return std::any_of(c.begin(), c.end(), [&](const row_column& k) {
    return k.name == name && (k.kind == cell_kind::integer || k.kind == cell_kind::real ||
                              k.kind == cell_kind::single);
  });
}

// SUM, MIN and MAX over no values are NULL and become 0 here; a column's count of 0 tells that
// from a real 0.
double number(const db_value& v) {
  return v.kind == db_value::type::real      ? v.real
         : v.kind == db_value::type::integer ? static_cast<double>(v.integer)
                                             : 0;
}

// Each image's first judgement in the whole history (before the filter),
// with its latest status, counted into the group it falls in where the
// filter takes it: the images first judged there, those that passed then,
// those whose latest passed. The judgements come in order of image (its
// index) and then of time, one image held at a time; a window function
// over the history would sort it whole.
result<void> add_first_judgements(database& db, const std::string& key, const std::string& station,
                                  const run_filter& f, std::vector<trend_group>& groups) {
  // The filter's conditions may name only r.started_at, r.station and r.lot, the columns that r
  // has in all three statements of this code that use them.
  const sql_conditions where = run_conditions(f);
  // The filter is a selected column, not a WHERE, so that an earlier judgement outside it still
  // counts as the first. An image judged at station A and then at B, with the filter on B, adds to
  // no group.
  const std::string sql =
      "SELECT r.image_sha256, r.status, " + key + ", " + station + ", CASE WHEN " + where.text() +
      " THEN 1 ELSE 0 END FROM (SELECT e.image_sha256, e.status, e.module_info_state, e.date, "
      "e.run_id, e.seq, r.started_at, r.station, r.lot FROM entries e JOIN runs r ON r.id = "
      "e.run_id WHERE e.image_sha256 IS NOT NULL) r ORDER BY r.image_sha256, r.started_at, "
      "r.run_id, r.seq";
  using group_key = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Points into `groups`, which must not grow or shrink while this map is in use.
  std::map<group_key, trend_group*> at;
  for (trend_group& g : groups)
    at[{g.key, g.station}] = &g;
  struct image {
    std::string digest;
    trend_group* first = nullptr;  // its first judgement's group, if the filter takes it
    bool first_ok = false, latest_ok = false;
  };
  std::optional<image> open;
  // Adds a finished image to the group of its first judgement, wherever the latest fell: failed on
  // Monday and ok on Tuesday, it gives Monday one first_judged and one final_ok, no first_ok, and
  // Tuesday nothing.
  auto close = [&] {
    if (open && open->first) {
      ++open->first->first_judged;
      open->first->first_ok += open->first_ok;
      open->first->final_ok += open->latest_ok;
    }
  };
  // The one pass over every judgement: its progress on a terminal.
  progress told("trend", "judgements read", std::nullopt);
  size_t seen = 0;
  const result<void> read = db.run(sql, where.params(), [&](const db_row& r) {
    told.at(++seen);
    const bool ok = r[1].text == "ok";
    // The order by image puts its judgements side by side, so a new digest means the one before is
    // complete.
    if (!open || open->digest != r[0].text) {
      close();
      open = image{r[0].text, nullptr, ok, ok};
      if (r[4].whole() == 1) {
        const auto g = at.find({r[2].text_or_none(), r[3].text_or_none()});
        open->first = g == at.end() ? nullptr : g->second;
      }
    }
    // Overwritten by each row in order of time, so the last one stands.
    open->latest_ok = ok;
    return true;
  });
  if (!read)
    return read;
  // No further digest follows the last image to close it.
  close();
  return {};
}

}  // namespace

result<std::vector<trend_group>> trend_groups(database& db, trend_by by, const run_filter& f,
                                              const std::vector<trend_column>& columns) {
  const std::string key = by == trend_by::day   ? kModuleDay
                          : by == trend_by::lot ? "r.lot"
                                                : "r.station";
  // Only days are split by station; for the other groupings this is NULL and g.station stays
  // empty.
  const std::string station = by == trend_by::day ? "r.station" : "CAST(NULL AS TEXT)";
  const sql_conditions where = run_conditions(f);
  // The callback below reads these by position: 0 to 5 the group and its runs, 6 to 15 the counts,
  // 16 to 23 the error bits, then five for each metric column. A change here needs the same change
  // there.
  std::string sql = "SELECT " + key + " AS grp, " + station +
                    " AS series, MIN(r.started_at), MIN(r.run_id), MAX(r.run_id), "
                    "COUNT(DISTINCT r.run_id), COUNT(*), "
                    "SUM(CASE WHEN r.status = 'ok' THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN r.status = 'fail' THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN r.status = 'rejected' THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN r.status = 'unreadable' THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN r.warnings IS NOT NULL THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN " +
                    std::string(kModuleDay) +
                    " = r.date THEN 1 ELSE 0 END), "
                    // An entry without an image (unreadable) is a first and
                    // latest judgement of its own; add_first_judgements()
                    // counts the images'.
                    "SUM(CASE WHEN r.image_sha256 IS NULL THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN r.image_sha256 IS NULL AND r.status = 'ok' THEN 1 ELSE 0 END), "
                    "SUM(CASE WHEN r.image_sha256 IS NULL AND r.status = 'ok' THEN 1 ELSE 0 END)";
  for (int b = 0; b < 8; ++b)
    sql +=
        ", SUM(CASE WHEN (r.error_mask & " + std::to_string(1 << b) + ") <> 0 THEN 1 ELSE 0 END)";
  for (const trend_column& c : columns) {
    if (!known_column(c.name))
      return failure{"no metric column " + c.name};
    // An infinity or NaN would be printed as a word, which is no number in SQL.
    if (!std::isfinite(c.reference))
      return failure{"no finite reference for " + c.name};
    const std::string x = "CAST(r." + c.name + " AS DOUBLE PRECISION)";
    // Sums are of the distance from the reference, which loses less precision where values are
    // large and close together. Reference 100 with values 101 and 103 gives n 2, sum 4 and squares
    // 10: mean 100 + 4 / 2 = 102. The space before the number matters: a negative reference would
    // otherwise make "--", a comment in SQL.
    const std::string d = "(" + x + " - " + printf_string("%.17g", c.reference) + ")";
    sql += ", COUNT(r." + c.name + "), SUM(" + d + "), SUM(" + d + " * " + d + "), MIN(" + x +
           "), MAX(" + x + ")";
  }
  // Every recorded judgement, finished run or not, whatever the schema's
  // version; its rows aliased r, as the runs' filter names them.
  sql +=
      " FROM (SELECT r.started_at, r.station, r.lot, e.* FROM entries e JOIN runs r ON "
      "r.id = e.run_id) r WHERE " +
      where.text() + " GROUP BY " + key + ", " + station +
      (by == trend_by::day ? " ORDER BY series, grp" : " ORDER BY MIN(r.started_at)");
  std::vector<trend_group> groups;
  const result<void> read = db.run(sql, where.params(), [&](const db_row& r) {
    trend_group g;
    if (!r[0].null())
      g.key = r[0].text;
    if (!r[1].null())
      g.station = r[1].text;
    g.first_run = r[2].text;
    g.first_run_id = r[3].whole();
    g.last_run_id = r[4].whole();
    g.runs = r[5].whole();
    // In the order of the SELECT from COUNT(*) on. The last three hold only the entries without an
    // image so far; add_first_judgements() adds the rest.
    int64_t* counts[] = {
        &g.entries,         &g.ok,           &g.fail,     &g.rejected, &g.unreadable, &g.warned,
        &g.dated_by_module, &g.first_judged, &g.first_ok, &g.final_ok};
    for (size_t i = 0; i < std::size(counts); ++i)
      *counts[i] = r[6 + i].whole();
    for (size_t b = 0; b < 8; ++b)
      g.bits[b] = r[16 + b].whole();
    for (size_t c = 0; c < columns.size(); ++c) {
      // The first metric starts at 24, the second at 29.
      const size_t at = 24 + 5 * c;
      column_sums s;
      s.n = r[at].whole();
      s.reference = columns[c].reference;
      s.sum = number(r[at + 1]);
      s.sum_squares = number(r[at + 2]);
      s.min = number(r[at + 3]);
      s.max = number(r[at + 4]);
      g.columns.push_back(s);
    }
    groups.push_back(std::move(g));
    return true;
  });
  if (!read)
    return failure{read.error()};
  if (const result<void> firsts = add_first_judgements(db, key, station, f, groups); !firsts)
    return failure{firsts.error()};
  return groups;
}

result<std::optional<recorded_limits>> latest_limits(database& db, const run_filter& f) {
  // With no filter the text is "1 = 1", so the AND before it still has a right side.
  const sql_conditions where = run_conditions(f);
  std::optional<recorded_limits> found;
  const result<void> read =
      db.run("SELECT r.id, r.limits FROM runs r WHERE r.limits IS NOT NULL AND " + where.text() +
                 " ORDER BY r.started_at DESC, r.id DESC",
             where.params(), [&](const db_row& r) {
               // The rows come newest first, the higher id winning among equal starts, and the
               // first one ends the read. With no such run the result is empty, not an error.
               found = recorded_limits{r[0].integer, r[1].text};
               return false;
             });
  if (!read)
    return failure{read.error()};
  return found;
}

}  // namespace otptool
