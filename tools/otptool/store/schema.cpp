#include "store/schema.h"

#include <algorithm>

#include "io/names.h"
#include "model/entry_row.h"

namespace otptool {

namespace {

const char* sql_type(cell_kind k, const database& d) {
  switch (k) {
    case cell_kind::integer:
      return "BIGINT";
    case cell_kind::real:
    case cell_kind::single:
      return "DOUBLE PRECISION";
    case cell_kind::text:
      return "TEXT";
    case cell_kind::name_bytes:
      return d.bytes_type();
  }
  return "TEXT";
}

// The views of this version. Every recorded judgement counts in them,
// whether or not its run finished: a run killed or cut off keeps what it
// recorded (`finished` says which runs did).
std::string views_sql() {
  auto counted = [](const char* status) {
    return std::string("SUM(CASE WHEN e.status = '") + status + "' THEN 1 ELSE 0 END) AS " +
           status + ",\n";
  };
  const std::string yield_columns =
      "COUNT(e.seq) AS entries,\n" + counted("ok") + counted("fail") + counted("rejected") +
      counted("unreadable") +
      "SUM(CASE WHEN e.warnings IS NOT NULL THEN 1 ELSE 0 END) AS warned,\n"
      "CAST(SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS DOUBLE PRECISION) / "
      "NULLIF(COUNT(e.seq), 0) AS yield\n";
  return "CREATE VIEW finished_runs AS SELECT * FROM runs WHERE finished = 1;\n"
         "CREATE VIEW judgements AS\n"
         "SELECT r.started_at, r.station, r.lot, r.plugin_sha256, r.finished AS run_finished, "
         "e.*\n"
         "FROM entries e JOIN runs r ON r.id = e.run_id;\n"
         "CREATE VIEW latest_verdicts AS\n"
         "SELECT image_sha256, run_id, seq, file, status, error_mask, errors, started_at, "
         "station, lot\n"
         "FROM (SELECT j.*, ROW_NUMBER() OVER (PARTITION BY image_sha256 ORDER BY started_at "
         "DESC, run_id DESC, seq DESC) AS newest\n"
         "      FROM judgements j WHERE image_sha256 IS NOT NULL) latest\n"
         "WHERE newest = 1;\n"
         "CREATE VIEW run_yield AS\n"
         "SELECT r.id AS run_id, r.started_at, r.station, r.lot, r.finished,\n" +
         yield_columns +
         "FROM runs r LEFT JOIN entries e ON e.run_id = r.id\n"
         "GROUP BY r.id, r.started_at, r.station, r.lot, r.finished;\n"
         "CREATE VIEW day_yield AS\n"
         "SELECT substr(r.started_at, 1, 10) AS day,\n" +
         yield_columns +
         "FROM runs r JOIN entries e ON e.run_id = r.id\n"
         "GROUP BY substr(r.started_at, 1, 10);\n"
         "CREATE VIEW station_yield AS\n"
         "SELECT r.station,\n" +
         yield_columns +
         "FROM runs r JOIN entries e ON e.run_id = r.id\n"
         "GROUP BY r.station;\n";
}

// The assignable causes recorded against the trend's alarms.
std::string causes_sql(const database& d) {
  return std::string("CREATE TABLE IF NOT EXISTS alarm_causes (\n  id ") + d.generated_key() +
         ",\n"
         "  recorded_at TEXT NOT NULL,\n"
         "  who TEXT NOT NULL,\n"
         "  grouping TEXT NOT NULL,\n"
         "  station TEXT,\n"
         "  group_key TEXT NOT NULL,\n"
         "  chart TEXT,\n"
         "  cause TEXT NOT NULL);\n";
}

// The schema of this version, in SQL both databases take; the run's key
// is each one's own kind of generated key. What a version adds is here and
// in its migration (kMigrations), which brings an older database to it: a
// column the row walk gains is a new version.
std::string schema_sql(const database& d) {
  const std::string key = std::string("id ") + d.generated_key();
  std::string entries;
  for (const row_column& c : entry_columns())
    entries += ",\n  " + c.name + " " + sql_type(c.kind, d);
  return "CREATE TABLE otptool_schema (\n"
         "  version BIGINT NOT NULL,\n"
         "  created_at TEXT NOT NULL,\n"
         "  created_by TEXT NOT NULL);\n"
         "CREATE TABLE runs (\n  " +
         key +
         ",\n"
         "  started_at TEXT NOT NULL,\n"
         "  ended_at TEXT,\n"
         "  finished BIGINT NOT NULL DEFAULT 0,\n"
         "  exit_status BIGINT,\n"
         "  command TEXT NOT NULL,\n"
         "  tool_version TEXT NOT NULL,\n"
         "  plugin_path TEXT NOT NULL,\n"
         "  plugin_sha256 TEXT NOT NULL,\n"
         "  plugin_machine TEXT NOT NULL,\n"
         "  limits TEXT,\n"
         "  limits_sha256 TEXT,\n"
         "  options TEXT NOT NULL,\n"
         "  station TEXT,\n"
         "  lot TEXT,\n"
         "  host TEXT NOT NULL,\n"
         "  follows BIGINT,\n"
         "  run_key TEXT,\n"
         "  seen_at TEXT);\n"
         "CREATE TABLE entries (\n"
         "  run_id BIGINT NOT NULL REFERENCES runs (id),\n"
         "  seq BIGINT NOT NULL" +
         entries +
         ",\n  PRIMARY KEY (run_id, seq));\n"
         "CREATE INDEX entries_by_image ON entries (image_sha256);\n"
         "CREATE INDEX entries_by_file ON entries (file);\n"
         "CREATE INDEX entries_by_name ON entries (name);\n"
         "CREATE INDEX runs_by_station ON runs (station);\n"
         "CREATE INDEX runs_by_start ON runs (started_at);\n"
         "CREATE UNIQUE INDEX runs_by_key ON runs (run_key);\n" +
         causes_sql(d) + views_sql();
}

result<int64_t> version_of(database& db) {
  int64_t version = -1;
  const result<void> read =
      db.run("SELECT MAX(version) FROM otptool_schema", {}, [&](const db_row& r) {
        if (!r.empty() && r[0].kind == db_value::type::integer)
          version = r[0].integer;
        return false;
      });
  if (!read)
    return failure{read.error()};
  return version;
}

// Why the database is refused, in a line that names it.
failure refusal(const database& db, const std::string& why) {
  return failure{db.shown() + ": " + why};
}

// The changes from each version to the next, in order: a database of
// version n is brought to this one by those after n, in one transaction.
struct migration {
  int64_t to;
  std::string (*sql)(const database&);
};
constexpr migration kMigrations[] = {
    // history --file finds a module by its name's last part; trends and
    // filters take the runs of a station.
    {2,
     [](const database&) {
       return std::string(
           "CREATE INDEX entries_by_name ON entries (name);\n"
           "CREATE INDEX runs_by_station ON runs (station);\n");
     }},
    // Every recorded judgement counts in the views, a run that did not
    // finish among them; a run records the interrupted one it resumes.
    {3,
     [](const database&) {
       return "DROP VIEW station_yield;\nDROP VIEW day_yield;\nDROP VIEW run_yield;\n"
              "DROP VIEW latest_verdicts;\nDROP VIEW judgements;\nDROP VIEW finished_runs;\n" +
              views_sql();
     }},
    // A quality engineer records an alarm's assignable cause; a run says
    // when its station was last seen (seen_at, added by the step).
    {4, causes_sql},
};
static_assert(kMigrations[std::size(kMigrations) - 1].to == kSchemaVersion);

// The schema's version (0: an empty database), or why it is refused.
result<int64_t> recognise(database& db) {
  const result<std::vector<std::string>> tables = db.tables();
  if (!tables)
    return failure{tables.error()};
  if (tables->empty())
    return int64_t{0};
  if (std::find(tables->begin(), tables->end(), "otptool_schema") == tables->end())
    return refusal(db, "holds tables of another program (" + tables->front() +
                           (tables->size() > 1 ? ", ..." : "") + "), not otptool's");
  const result<int64_t> version = version_of(db);
  if (!version)
    return failure{version.error()};
  if (*version > kSchemaVersion)
    return refusal(db, "its schema is version " + std::to_string(*version) +
                           ", newer than this otptool's (" + std::to_string(kSchemaVersion) +
                           "); record with a newer otptool");
  if (*version < 1)
    return refusal(db,
                   "its schema version (" + std::to_string(*version) + ") is not one otptool made");
  return *version;
}

// The entry columns of this version that the table lacks, added. Version 1
// shipped with two sets of columns (the sections' reason data, the white
// balance's codes and the metrics' gaps came in without a version of their
// own), so its step to 2 adds what each database lacks.
result<void> add_missing_columns(database& db) {
  const result<std::vector<std::string>> have = db.columns("entries");
  if (!have)
    return failure{have.error()};
  for (const row_column& c : entry_columns()) {
    if (std::find(have->begin(), have->end(), c.name) != have->end())
      continue;
    const std::string sql = "ALTER TABLE entries ADD COLUMN " + c.name + " " + sql_type(c.kind, db);
    if (const result<void> done = db.script(sql); !done)
      return done;
  }
  return {};
}

// The runs' columns version `to` adds, where the table lacks them.
result<void> add_missing_run_columns(database& db, int64_t to) {
  const result<std::vector<std::string>> have = db.columns("runs");
  if (!have)
    return failure{have.error()};
  const std::vector<const char*> added = to == 3 ? std::vector<const char*>{"follows", "run_key"}
                                                 : std::vector<const char*>{"seen_at"};
  for (const char* column : added) {
    if (std::find(have->begin(), have->end(), column) != have->end())
      continue;
    const std::string type = std::string(column) == "follows" ? " BIGINT" : " TEXT";
    if (const result<void> done =
            db.script("ALTER TABLE runs ADD COLUMN " + std::string(column) + type);
        !done)
      return done;
  }
  if (to != 3)
    return {};
  return db.script("CREATE UNIQUE INDEX IF NOT EXISTS runs_by_key ON runs (run_key)");
}

// The changes from `from` to this version.
result<void> migrate(database& db, int64_t from, const std::string& tool_version,
                     const std::string& now) {
  for (const migration& m : kMigrations) {
    if (m.to <= from)
      continue;
    if (const result<void> done = db.script(m.sql(db)); !done)
      return done;
    if (m.to == 2) {
      if (const result<void> done = add_missing_columns(db); !done)
        return done;
    }
    if (m.to == 3 || m.to == 4) {
      if (const result<void> done = add_missing_run_columns(db, m.to); !done)
        return done;
    }
  }
  const db_value version[] = {db_value::of(kSchemaVersion), db_value::of(now),
                              db_value::of(tool_version)};
  return db.run("INSERT INTO otptool_schema VALUES ($1, $2, $3)", version);
}

}  // namespace

std::string entry_column_list() {
  std::string list;
  for (const row_column& c : entry_columns())
    list += ", " + c.name;
  return list;
}

result<std::string> open_schema(database& db, bool write, const std::string& tool_version,
                                const std::string& now) {
  const result<int64_t> found = recognise(db);
  if (!found)
    return failure{found.error()};
  // An older schema of ours is read as it is: the changes since add no
  // column a reader needs.
  if (!write)
    return std::string();
  if (const result<void> ready = db.ready_for_writers(); !ready)
    return failure{ready.error()};
  if (*found == kSchemaVersion)
    return std::string();
  // A copy of the database as it was, before its schema changes.
  std::string kept;
  if (*found > 0) {
    const result<std::string> copy = db.keep_copy(".schema-" + std::to_string(*found));
    if (!copy)
      return failure{copy.error()};
    kept = *copy;
  }
  // Several stations may start at once: the first to take the lock makes
  // or changes the schema, the others find it done.
  if (const result<void> begun = db.begin_write(true); !begun)
    return failure{begun.error()};
  result<void> made;
  const result<int64_t> again = recognise(db);
  if (!again) {
    made = failure{again.error()};
  } else if (*again == 0) {
    made = db.script(schema_sql(db));
    if (made)
      made = migrate(db, kSchemaVersion, tool_version, now);
  } else if (*again < kSchemaVersion) {
    made = migrate(db, *again, tool_version, now);
  }
  if (!made) {
    db.rollback();
    return failure{made.error()};
  }
  if (const result<void> done = db.commit(); !done)
    return failure{done.error()};
  if (*found == 0 || *again == kSchemaVersion)
    return std::string();
  const std::string who = db.shown();
  return who + ": its schema changed from version " + std::to_string(*found) + " to " +
         std::to_string(kSchemaVersion) +
         (kept.empty() ? std::string(" in one transaction")
                       : "; the database as it was is kept in " + quoted_name(kept));
}

}  // namespace otptool
