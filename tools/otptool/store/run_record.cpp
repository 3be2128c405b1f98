/*
 * Writes runs and their entries, and answers what earlier runs recorded. A run_recorder makes the
 * run's row, collects entries inside an open transaction, and commits them together with the time
 * the station was seen; finish() commits the rest before it marks the run. pending_ counts the
 * entries of the open transaction and buffered_ those not yet inserted, so pending_ above 0 means
 * a transaction is open. A failed insert or commit rolls back the whole batch. The free functions
 * work on ready-made rows, so a row kept elsewhere can be written the same way.
 */
#include "store/run_record.h"

#include <iterator>

#include "io/utc_now.h"
#include "model/entry_row.h"
#include "store/schema.h"
#include "store/sql_conditions.h"

namespace otptool {

namespace {

// A batch is committed this long after its first entry, or at its count of
// entries (run_recorder::batch_up_to).
constexpr std::chrono::milliseconds kBatchTime{500};

// The row walk's cells as bound values, after the run's key and the seq.
class bound_cells : public row_writer {
 public:
  // Keeps a reference, so the row must outlive this object and already have its full size,
  // entry_row_values().
  explicit bound_cells(db_row& values) : values_(values) {}
  void null(size_t c) override { at(c) = {}; }
  void integer(size_t c, int64_t v) override { at(c) = db_value::of(v); }
  void real(size_t c, double v) override { at(c) = db_value::of(v); }
  void single(size_t c, float v) override { at(c) = db_value::of(static_cast<double>(v)); }
  void text(size_t c, std::string_view v) override {
    at(c) = entry_columns()[c].kind == cell_kind::name_bytes ? db_value::bytes(v) : db_value::of(v);
  }

 private:
  // Cell 0 lands at index 2, behind run_id and seq.
  db_value& at(size_t c) { return values_[2 + c]; }
  db_row& values_;
};

// Entries go to a server this many at a time, in one COPY; to SQLite, in
// this process, one by one, its fastest.
constexpr size_t kRowsPerCopy = 256;
size_t rows_per_write(const database& db) {
  return db.kind() == db_kind::postgresql ? kRowsPerCopy : 1;
}

// The columns of an entry's row: its run's key, its seq and its cells.
const std::string& entry_insert_columns() {
  // The list is joined on directly after "seq", so entry_column_list() has to bring its own
  // leading comma.
  static const std::string columns = "run_id, seq" + entry_column_list();
  return columns;
}
size_t entry_row_values() {
  return entry_columns().size() + 2;
}

// The statement that inserts one entry.
const std::string& insert_entry_sql() {
  static const std::string sql =
      insert_row_sql("entries", entry_insert_columns(), entry_row_values());
  return sql;
}

}  // namespace

// The order is a contract with make_run, which binds these values as $1 to $14 and reads the run's
// key at index 13. An empty key becomes null, which make_run takes as no key to search for.
db_row header_values(const run_header& h) {
  return {db_value::of(h.started_at),
          db_value::of(h.command),
          db_value::of(h.tool_version),
          db_value::of(h.plugin_path),
          db_value::of(h.plugin_sha256),
          db_value::of(h.plugin_machine),
          db_value::text_or_null(h.limits),
          db_value::text_or_null(h.limits_sha256),
          db_value::of(h.options),
          db_value::text_or_null(h.station),
          db_value::text_or_null(h.lot),
          db_value::of(h.host),
          h.follows ? db_value::of(*h.follows) : db_value{},
          h.run_key.empty() ? db_value{} : db_value::of(h.run_key)};
}

db_row entry_values(int64_t run_id, size_t seq, const entry_record& r) {
  // Cells start as null, so one that neither walk writes is stored as NULL.
  db_row values(entry_row_values());
  values[0] = db_value::of(run_id);
  values[1] = db_value::of(static_cast<int64_t>(seq));
  bound_cells cells(values);
  write_entry_cells(r, cells);
  write_lot_cells(r, cells);
  return values;
}

// With a key, an existing run's id is returned and nothing is inserted, which makes a repeated
// call harmless. Without a key, each call makes a new row.
result<int64_t> make_run(database& db, const db_row& header) {
  std::optional<int64_t> id;
  // Serves both statements below, since each gives the id as its first column.
  const auto take = [&](const db_row& r) {
    id = r[0].integer;
    return false;
  };
  if (!header[13].null()) {
    const db_value key[] = {header[13]};
    if (const result<void> found = db.run("SELECT id FROM runs WHERE run_key = $1", key, take);
        !found)
      return failure{found.error()};
    if (id)
      return *id;
  }
  const result<void> made = db.run(
      "INSERT INTO runs (started_at, command, tool_version, plugin_path, plugin_sha256, "
      "plugin_machine, limits, limits_sha256, options, station, lot, host, follows, run_key) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) RETURNING id",
      header, take);
  if (!made)
    return failure{made.error()};
  // A statement that succeeds but returns no row is reported as a failure, so an empty id is not
  // dereferenced.
  if (!id)
    return failure{db.name() + ": the run's row was not made"};
  return *id;
}

// An entry already there is left unchanged and the call still succeeds, so the caller cannot tell
// the two cases apart.
result<void> insert_entry_once(database& db, const db_row& entry) {
  static const std::string sql = insert_entry_sql() + " ON CONFLICT (run_id, seq) DO NOTHING";
  return db.run(sql, entry);
}

result<void> mark_finished(database& db, int64_t run_id, const std::string& ended_at,
                           int exit_status) {
  const db_value values[] = {db_value::of(ended_at),
                             db_value::of(static_cast<int64_t>(exit_status)), db_value::of(run_id)};
  return db.run("UPDATE runs SET finished = 1, ended_at = $1, exit_status = $2 WHERE id = $3",
                values);
}

result<run_recorder> run_recorder::begin(database& db, const run_header& h) {
  const result<int64_t> id = make_run(db, header_values(h));
  if (!id)
    return failure{id.error()};
  return run_recorder(db, *id);
}

result<void> run_recorder::add(size_t seq, const entry_record& r) {
  return add_row(entry_values(id_, seq, r));
}

result<void> run_recorder::add_row(db_row values) {
  // The first entry of a batch opens the transaction and starts its clock. If that fails, nothing
  // has been buffered and the next entry tries again.
  if (pending_ == 0) {
    if (const result<void> begun = db_->begin_write(false); !begun)
      return begun;
    batch_began_ = std::chrono::steady_clock::now();
  }
  rows_.insert(rows_.end(), std::make_move_iterator(values.begin()),
               std::make_move_iterator(values.end()));
  ++buffered_;
  ++pending_;
  // With PostgreSQL and a batch of 2,000, seven writes of 256 carry 1,792 entries and flush()
  // sends the remaining 208. With SQLite every entry is written at once.
  if (buffered_ >= rows_per_write(*db_)) {
    if (const result<void> written = write_rows(); !written)
      return written;
  }
  // The age is checked only when an entry arrives: one given at 0 ms and the next at 510 ms are
  // committed together by the second call.
  if (pending_ >= batch_entries_ || std::chrono::steady_clock::now() - batch_began_ >= kBatchTime)
    return flush();
  return {};
}

// Nothing here runs on a timer, so a caller waiting for entries has to ask this and call flush()
// itself.
bool run_recorder::due() const {
  return pending_ > 0 && std::chrono::steady_clock::now() - batch_began_ >= kBatchTime;
}

result<void> run_recorder::write_rows() {
  if (buffered_ == 0)
    return {};
  const result<void> added =
      db_->insert_rows("entries", entry_insert_columns(), entry_row_values(), rows_);
  // The buffer is emptied whether or not the insert worked. On failure the rollback also undoes
  // rows of this batch inserted earlier, so pending_ returns to 0 and the next entry opens a new
  // transaction.
  rows_.clear();
  buffered_ = 0;
  if (!added) {
    db_->rollback();
    pending_ = 0;
  }
  return added;
}

// Called from flush(), this belongs to the batch's transaction; called from beat() with nothing
// pending, it stands alone.
result<void> run_recorder::seen() {
  const db_value values[] = {db_value::of(utc_now()), db_value::of(id_)};
  return db_->run("UPDATE runs SET seen_at = $1 WHERE id = $2", values);
}

result<void> run_recorder::beat() {
  // flush() updates seen_at itself, so a batch that is waiting needs no separate update.
  if (pending_ > 0)
    return flush();
  return seen();
}

// The order is rows, seen_at, commit, so the entries and the time become visible together. With
// nothing pending it does nothing, not even update seen_at.
result<void> run_recorder::flush() {
  if (pending_ == 0)
    return {};
  if (const result<void> written = write_rows(); !written)
    return written;
  // Cleared before the steps that can still fail: each of them rolls back, and the recorder must
  // then count no open transaction.
  pending_ = 0;
  if (const result<void> said = seen(); !said) {
    db_->rollback();
    return said;
  }
  const result<void> done = db_->commit();
  if (!done)
    db_->rollback();
  return done;
}

// If the last batch cannot be committed, the run is not marked and stays unfinished.
result<void> run_recorder::finish(const std::string& ended_at, int exit_status) {
  if (const result<void> flushed = flush(); !flushed)
    return flushed;
  return mark_finished(*db_, id_, ended_at, exit_status);
}

result<std::optional<int64_t>> interrupted_run(database& db,
                                               const std::optional<std::string>& station,
                                               const std::optional<std::string>& lot,
                                               const std::string& command) {
  sql_conditions where;
  where.add("r.finished = 0").add("r.command = $", db_value::of(command));
  add_same(where, "r.station", station);
  add_same(where, "r.lot", lot);
  std::optional<int64_t> found;
  // A run that another one follows is passed over: if run 7 follows run 5 and neither finished, 7
  // is found and 5 is not.
  const result<void> asked =
      db.run("SELECT r.id FROM runs r WHERE " + where.text() +
                 " AND NOT EXISTS (SELECT 1 FROM runs later WHERE later.follows = r.id) "
                 "ORDER BY r.started_at DESC, r.id DESC LIMIT 1",
             where.params(), [&](const db_row& r) {
               found = r[0].integer;
               return false;
             });
  if (!asked)
    return failure{asked.error()};
  return found;
}

// Three outcomes: a failure when the database could not be asked, a text when the run cannot be
// taken over, and an empty optional when it can.
result<std::optional<std::string>> why_not_resumable(database& db, int64_t id) {
  const db_value params[] = {db_value::of(id)};
  std::optional<int64_t> finished, taken;
  bool found = false;
  // MIN over no rows is NULL, so a run nobody follows still returns its row, with `taken` left
  // unset.
  const result<void> asked = db.run(
      "SELECT r.finished, (SELECT MIN(l.id) FROM runs l WHERE l.follows = r.id) FROM runs r "
      "WHERE r.id = $1",
      params, [&](const db_row& r) {
        found = true;
        finished = r[0].integer;
        if (!r[1].null())
          taken = r[1].integer;
        return false;
      });
  if (!asked)
    return failure{asked.error()};
  const std::string run = "run " + std::to_string(id);
  if (!found)
    return std::optional<std::string>("there is no " + run);
  if (finished && *finished == 1)
    return std::optional<std::string>(run + " finished");
  if (taken)
    return std::optional<std::string>(run + " is taken over by run " + std::to_string(*taken) +
                                      " already");
  return std::optional<std::string>();
}

// A failed query gives the same answer as no match: false.
bool recorded_in_run(database& db, int64_t run, const std::string& file,
                     const std::string& digest) {
  const db_value params[] = {db_value::of(run), db_value::of(file), db_value::of(digest)};
  bool found = false;
  const result<void> asked =
      db.run("SELECT 1 FROM entries WHERE run_id = $1 AND file = $2 AND image_sha256 = $3 LIMIT 1",
             params, [&](const db_row&) {
               found = true;
               return false;
             });
  return asked && found;
}

// Name and digest must match in the same entry, so a known file name with new content is not
// found.
bool recorded_before(database& db, const std::string& file, const std::string& digest,
                     const std::optional<std::string>& station) {
  sql_conditions where;
  where.add("e.file = $", db_value::of(file)).add("e.image_sha256 = $", db_value::of(digest));
  add_same(where, "r.station", station);
  bool found = false;
  const result<void> asked = db.run(
      "SELECT 1 FROM entries e JOIN runs r ON r.id = e.run_id WHERE " + where.text() + " LIMIT 1",
      where.params(), [&](const db_row&) {
        found = true;
        return false;
      });
  return asked && found;
}

// A failed query counts as yes here, while recorded_before counts it as no.
bool recorded_name(database& db, const std::string& file,
                   const std::optional<std::string>& station) {
  sql_conditions where;
  where.add("e.file = $", db_value::of(file));
  add_same(where, "r.station", station);
  bool found = false;
  const result<void> asked = db.run(
      "SELECT 1 FROM entries e JOIN runs r ON r.id = e.run_id WHERE " + where.text() + " LIMIT 1",
      where.params(), [&](const db_row&) {
        found = true;
        return false;
      });
  // Where the database cannot tell, the content decides.
  return !asked || found;
}

}  // namespace otptool
