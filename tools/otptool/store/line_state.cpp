/*
 * Builds one state per distinct station found in the runs, using the newest run of each. The names
 * are collected first; then each station takes three queries: its newest run, that run's entry
 * counts and its last file. The first query that fails ends the whole call, and the states
 * gathered until then are dropped.
 */
#include "store/line_state.h"

#include "store/sql_conditions.h"

namespace otptool {

result<std::vector<station_state>> station_states(database& db) {
  std::vector<std::optional<std::string>> stations;
  const result<void> listed =
      db.run("SELECT DISTINCT station FROM runs ORDER BY station", {}, [&](const db_row& r) {
        // DISTINCT treats NULLs as one value, so the runs of no station form a single group whose
        // name is none.
        stations.push_back(r[0].text_or_none());
        return true;
      });
  if (!listed)
    return failure{listed.error()};
  std::vector<station_state> out;
  for (const std::optional<std::string>& name : stations) {
    sql_conditions who;
    add_same(who, "r.station", name);
    std::optional<station_state> s;
    // Two runs with the same start time are told apart by id: the higher one counts as newer.
    const result<void> newest = db.run(
        "SELECT r.id, r.command, r.started_at, r.lot, r.ended_at, r.seen_at, r.finished FROM runs "
        "r WHERE " +
            who.text() + " ORDER BY r.started_at DESC, r.id DESC LIMIT 1",
        who.params(), [&](const db_row& r) {
          // The values follow the member order of station_state; last_file stays none here, and
          // the counts keep their zeros until the queries below.
          s = station_state{name,
                            r[0].integer,
                            r[1].text,
                            r[2].text,
                            r[3].text_or_none(),
                            r[4].text_or_none(),
                            r[5].text_or_none(),
                            std::nullopt,
                            r[6].integer == 1};
          return false;
        });
    if (!newest)
      return failure{newest.error()};
    if (!s)
      continue;
    const db_value run[] = {db_value::of(s->run_id)};
    const result<void> counted = db.run(
        "SELECT COUNT(*), SUM(CASE WHEN status = 'ok' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN status = 'fail' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN status = 'rejected' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN status = 'unreadable' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN warnings IS NOT NULL THEN 1 ELSE 0 END) FROM entries WHERE run_id = $1",
        run, [&](const db_row& r) {
          int64_t* into[] = {&s->entries,  &s->ok,         &s->fail,
                             &s->rejected, &s->unreadable, &s->warned};
          // SUM over no rows is NULL, so a run without entries gets 0 in each count. The order of
          // `into` must match the SELECT's columns.
          for (size_t i = 0; i < 6; ++i)
            *into[i] = r[i].kind == db_value::type::integer ? r[i].integer
                       : r[i].kind == db_value::type::real  ? static_cast<int64_t>(r[i].real)
                                                            : 0;
          return false;
        });
    if (!counted)
      return failure{counted.error()};
    const result<void> last =
        db.run("SELECT file FROM entries WHERE run_id = $1 ORDER BY seq DESC LIMIT 1", run,
               [&](const db_row& r) {
                 s->last_file = r[0].text_or_none();
                 return false;
               });
    if (!last)
      return failure{last.error()};
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace otptool
