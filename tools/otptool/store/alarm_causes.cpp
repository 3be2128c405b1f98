/*
 * Writes assignable causes to the alarm_causes table and reads them back for one grouping of the
 * trend. Both functions turn the trend_by into the same word for the grouping column, so a cause
 * is found only under the grouping it was recorded with. Each value is bound as a parameter, and a
 * database error comes back as the result's failure.
 */
#include "store/alarm_causes.h"

#include <algorithm>

namespace otptool {

result<int64_t> record_cause(database& db, trend_by by, const assigned_cause& c) {
  // Bound by position, the first as $1 and the seventh as $7, so this order and the column list
  // below change together. An absent station or chart is stored as NULL.
  const db_value values[] = {db_value::of(c.recorded_at),
                             db_value::of(c.who),
                             db_value::of(std::string(to_string(by))),
                             db_value::text_or_null(c.station),
                             db_value::of(c.group),
                             db_value::text_or_null(c.chart),
                             db_value::of(c.cause)};
  std::optional<int64_t> id;
  const result<void> made = db.run(
      "INSERT INTO alarm_causes (recorded_at, who, grouping, station, group_key, chart, cause) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
      values, [&](const db_row& row) {
        // RETURNING gives the new row's key; returning false stops after that one row.
        id = row[0].integer;
        return false;
      });
  if (!made)
    return failure{made.error()};
  if (!id)
    return failure{db.name() + ": the cause's row was not made"};
  return *id;
}

result<std::vector<assigned_cause>> recorded_causes(database& db, trend_by by) {
  std::vector<assigned_cause> out;
  // A database of an older version, read as it is, has none.
  const result<std::vector<std::string>> tables = db.tables();
  if (!tables)
    return failure{tables.error()};
  if (std::find(tables->begin(), tables->end(), "alarm_causes") == tables->end())
    return out;
  const db_value values[] = {db_value::of(std::string(to_string(by)))};
  const result<void> read = db.run(
      "SELECT id, station, group_key, chart, cause, who, recorded_at FROM alarm_causes "
      "WHERE grouping = $1 ORDER BY id",
      values, [&](const db_row& row) {
        assigned_cause c;
        // The indexes follow the SELECT list, so a column put in the middle there shifts those
        // after it.
        c.id = row[0].integer;
        c.station = row[1].text_or_none();
        c.group = row[2].text;
        c.chart = row[3].text_or_none();
        c.cause = row[4].text;
        c.who = row[5].text;
        c.recorded_at = row[6].text;
        out.push_back(std::move(c));
        return true;
      });
  if (!read)
    return failure{read.error()};
  return out;
}

}  // namespace otptool
