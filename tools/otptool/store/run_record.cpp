/*
 * Writes one run: begin() inserts its row, add() inserts each entry inside an open transaction,
 * flush() commits that transaction, and finish() flushes and then marks the run finished.
 * `pending_` ties them together: it counts the entries in the open transaction, and zero means the
 * recorder has none open. The caller keeps the database alive as long as the recorder and opens no
 * transaction of its own on it while a batch is pending.
 */
#include "store/run_record.h"

#include "model/entry_row.h"
#include "store/schema.h"

namespace otptool {

namespace {

// A batch is committed at this many entries, or this long after its first.
constexpr size_t kBatchEntries = 2000;
constexpr std::chrono::milliseconds kBatchTime{500};

// The row walk's cells as bound values, after the run's key and the seq.
class bound_cells : public row_writer {
 public:
  explicit bound_cells(db_row& values) : values_(values) {}
  void null(size_t c) override { at(c) = {}; }
  void integer(size_t c, int64_t v) override { at(c) = db_value::of(v); }
  void real(size_t c, double v) override { at(c) = db_value::of(v); }
  void single(size_t c, float v) override { at(c) = db_value::of(static_cast<double>(v)); }
  void text(size_t c, std::string_view v) override {
    at(c) = entry_columns()[c].kind == cell_kind::name_bytes ? db_value::bytes(v) : db_value::of(v);
  }

 private:
  // Slots 0 and 1 hold the run's id and the seq, so the walk's column 0 is values_[2], bound as
  // $3.
  db_value& at(size_t c) { return values_[2 + c]; }
  db_row& values_;
};

std::string insert_entry_sql() {
  std::string sql = "INSERT INTO entries (run_id, seq" + entry_column_list() + ") VALUES ($1";
  // With three columns the loop adds $2 to $5: the seq and the three, after the run's $1.
  for (size_t i = 2; i <= entry_columns().size() + 2; ++i)
    sql += ", $" + std::to_string(i);
  return sql + ")";
}

db_value optional_text(const std::optional<std::string>& v) {
  return v ? db_value::of(*v) : db_value{};
}

}  // namespace

result<run_recorder> run_recorder::begin(database& db, const run_header& h) {
  const db_value values[] = {
      db_value::of(h.started_at),  db_value::of(h.command),        db_value::of(h.tool_version),
      db_value::of(h.plugin_path), db_value::of(h.plugin_sha256),  db_value::of(h.plugin_machine),
      optional_text(h.limits),     optional_text(h.limits_sha256), db_value::of(h.options),
      optional_text(h.station),    optional_text(h.lot),           db_value::of(h.host)};
  std::optional<int64_t> id;
  // No transaction is opened here, so the INSERT commits by itself; RETURNING gives the new id
  // back in the same statement.
  const result<void> made = db.run(
      "INSERT INTO runs (started_at, command, tool_version, plugin_path, plugin_sha256, "
      "plugin_machine, limits, limits_sha256, options, station, lot, host) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING id",
      values, [&](const db_row& r) {
        id = r[0].integer;
        return true;
      });
  if (!made)
    return failure{made.error()};
  if (!id)
    return failure{db.name() + ": the run's row was not made"};
  return run_recorder(db, *id);
}

result<void> run_recorder::add(size_t seq, const entry_record& r) {
  if (pending_ == 0) {
    if (const result<void> begun = db_->begin_write(false); !begun)
      return begun;
    batch_began_ = std::chrono::steady_clock::now();
  }
  static const std::string sql = insert_entry_sql();
  // Made anew for each entry, so a cell that neither walk writes stays null.
  db_row values(entry_columns().size() + 2);
  values[0] = db_value::of(id_);
  values[1] = db_value::of(static_cast<int64_t>(seq));
  bound_cells cells(values);
  write_entry_cells(r, cells);
  write_lot_cells(r, cells);
  if (const result<void> added = db_->run(sql, values); !added) {
    // Undoes the whole batch, the entries added since the last commit included.
    db_->rollback();
    pending_ = 0;
    return added;
  }
  ++pending_;
  if (pending_ >= kBatchEntries || std::chrono::steady_clock::now() - batch_began_ >= kBatchTime)
    return flush();
  return {};
}

result<void> run_recorder::flush() {
  if (pending_ == 0)
    return {};
  // Zeroed before the commit, so that after a failed one the next add() begins a new transaction.
  pending_ = 0;
  const result<void> done = db_->commit();
  if (!done)
    db_->rollback();
  return done;
}

result<void> run_recorder::finish(const std::string& ended_at, int exit_status) {
  // The mark is set only once the last batch is committed; if that fails, the run stays
  // unfinished.
  if (const result<void> flushed = flush(); !flushed)
    return flushed;
  const db_value values[] = {db_value::of(ended_at),
                             db_value::of(static_cast<int64_t>(exit_status)), db_value::of(id_)};
  return db_->run("UPDATE runs SET finished = 1, ended_at = $1, exit_status = $2 WHERE id = $3",
                  values);
}

}  // namespace otptool
