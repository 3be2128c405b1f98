// The SQLite connection: statements prepared once and kept, a busy timeout
// so that writers wait for each other's transactions rather than fail.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "io/names.h"
#include "store/database.h"

namespace otptool {

std::unique_ptr<database> sqlite_database(sqlite3* db, std::string name);

namespace {

// Writers wait this long for one another; a run's transactions are short
// (a batch of entries), so only a stuck writer makes one wait so long.
constexpr int kBusyMilliseconds = 120'000;

// One connection with its kept statements, time limit and last insert text. Nothing here locks
// that state, so an object serves one thread at a time. A row callback must not run the same SQL
// text again on the connection: both would step the one kept statement.
class sqlite_connection : public database {
 public:
  sqlite_connection(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    // Errors then carry the detailed code, which is why ready_for_writers() masks it down to the
    // primary one.
    sqlite3_extended_result_codes(db_, 1);
  }
  ~sqlite_connection() override {
    // Statements are finalized before the close; with any left, sqlite3_close_v2 would keep the
    // connection alive until the last one went.
    for (auto& [sql, kept] : statements_)
      sqlite3_finalize(kept);
    sqlite3_close_v2(db_);
  }
  db_kind kind() const override { return db_kind::sqlite; }
  const std::string& name() const override { return name_; }
  std::string shown() const override { return quoted_name(name_); }
  const char* bytes_type() const override { return "BLOB"; }
  const char* generated_key() const override { return "INTEGER PRIMARY KEY"; }

  result<void> run(std::string_view sql, std::span<const db_value> params,
                   const std::function<bool(const db_row&)>& row) override {
    // Looked up by the text as the caller wrote it, with $n, so a statement seen before skips both
    // the rewriting and the preparing.
    auto kept = statements_.find(sql);
    if (kept == statements_.end()) {
      // $n is PostgreSQL's n-th parameter; written ?n for SQLite, which
      // then binds it by its number (a name would be looked up, and a
      // statement of thousands parsed in quadratic time).
      std::string text(sql);
      // Text in single quotes is left alone: in "a = $1 AND b = '$1'" only the first becomes ?1. A
      // doubled quote inside a literal flips the flag twice and so changes nothing.
      bool quoted = false;
      for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\'')
          quoted = !quoted;
        else if (!quoted && text[i] == '$' && text[i + 1] >= '0' && text[i + 1] <= '9')
          text[i] = '?';
      }
      sqlite3_stmt* made = nullptr;
      if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()),
                             SQLITE_PREPARE_PERSISTENT, &made, nullptr) != SQLITE_OK)
        return error();
      kept = statements_.emplace(std::string(sql), made).first;
    }
    sqlite3_stmt* s = kept->second;
    // A kept statement still holds the bindings of its last run, whose memory may be gone; they
    // are cleared before new ones are set.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    // With numbered parameters this is the highest number in the text, and binding beyond it would
    // be an error.
    const size_t holds = static_cast<size_t>(sqlite3_bind_parameter_count(s));
    for (size_t i = 0; i < params.size(); ++i) {
      const db_value& v = params[i];
      const int at = static_cast<int>(i + 1);
      if (i >= holds)
        break;  // a parameter the text does not hold is left
      int rc = SQLITE_OK;
      switch (v.kind) {
        case db_value::type::null:
          rc = sqlite3_bind_null(s, at);
          break;
        case db_value::type::integer:
          rc = sqlite3_bind_int64(s, at, v.integer);
          break;
        case db_value::type::real:
          rc = sqlite3_bind_double(s, at, v.real);
          break;
        case db_value::type::text:
          // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so `params`
          // must stay unchanged until run() returns.
          rc = sqlite3_bind_text64(s, at, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case db_value::type::blob:
          rc = sqlite3_bind_blob64(s, at, v.text.data(), v.text.size(), SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK)
        return error();
    }
    db_row values;
    if (limit_ms_ > 0)
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms_);
    for (;;) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE)
        break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(s);
        return error();
      }
      // Without a callback the rows are still stepped through to the end, so the statement does
      // all its work.
      if (!row)
        continue;
      const int n = sqlite3_column_count(s);
      // The same buffer is refilled for each row: a callback copies what it wants to keep.
      values.assign(static_cast<size_t>(n), db_value{});
      for (int c = 0; c < n; ++c)
        values[static_cast<size_t>(c)] = column(s, c);
      if (!row(values))
        break;
    }
    // Ends the statement even when the callback stopped early; left open, it would hold its read
    // lock and get in the way of later work on the connection.
    sqlite3_reset(s);
    return {};
  }

  result<void> insert_rows(std::string_view table, std::string_view columns, size_t per_row,
                           std::span<const db_value> values) override {
    // The statement made once for the table and columns last written.
    std::string& sql = insert_sql_;
    if (insert_table_ != table || insert_columns_ != columns || insert_per_row_ != per_row) {
      insert_table_ = table;
      insert_columns_ = columns;
      insert_per_row_ = per_row;
      sql = insert_row_sql(table, columns, per_row);
    }
    // One run of the kept statement per whole row: 6 values at 3 per row make two inserts. Rows
    // written before a failing one are undone only by the caller's transaction.
    for (size_t at = 0; per_row > 0 && at + per_row <= values.size(); at += per_row) {
      if (const result<void> added = run(sql, values.subspan(at, per_row), {}); !added)
        return added;
    }
    return {};
  }

  result<void> limit_statements(int milliseconds) override {
    limit_ms_ = milliseconds;
    if (milliseconds <= 0) {
      sqlite3_progress_handler(db_, 0, nullptr, nullptr);
      return {};
    }
    // Looked at every few thousand of SQLite's steps; past the deadline
    // the statement is interrupted.
    sqlite3_progress_handler(
        db_, 4096,
        [](void* self) -> int {
          // A result other than 0 makes the running sqlite3_step fail as interrupted, which run()
          // returns as an error. The deadline itself is set anew by each run().
          return std::chrono::steady_clock::now() > static_cast<sqlite_connection*>(self)->deadline_
                     ? 1
                     : 0;
        },
        this);
    return {};
  }

  result<void> script(std::string_view sql) override {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return error();
    return {};
  }

  // IMMEDIATE takes the write lock at the start, so the wait for another writer happens here,
  // before anything is read that the other could still change.
  result<void> begin_write(bool) override { return script("BEGIN IMMEDIATE"); }
  result<void> commit() override { return script("COMMIT"); }
  void rollback() override {
    // SQLite ends a transaction by itself on some errors, such as a full disk; autocommit is then
    // on again and there is nothing to roll back.
    if (!sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  result<std::vector<std::string>> tables() override {
    std::vector<std::string> names;
    // Views are not listed. An empty list is what open_schema() takes for a new database.
    const result<void> listed =
        run("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {},
            [&](const db_row& r) {
              names.push_back(r[0].text);
              return true;
            });
    if (!listed)
      return failure{listed.error()};
    return names;
  }

  result<std::vector<std::string>> columns(const std::string& table) override {
    std::vector<std::string> names;
    const db_value params[] = {db_value::of(table)};
    const result<void> listed =
        run("SELECT name FROM pragma_table_info($1) ORDER BY cid", params, [&](const db_row& r) {
          names.push_back(r[0].text);
          return true;
        });
    if (!listed)
      return failure{listed.error()};
    return names;
  }

  result<std::string> keep_copy(const std::string& suffix) override {
    // Takes the first free name: with suffix ".schema-3", DB.schema-3.bak, then DB.schema-3.2.bak,
    // then DB.schema-3.3.bak.
    std::string path = name_ + suffix + ".bak";
    for (int n = 2; access(path.c_str(), F_OK) == 0; ++n)
      path = name_ + suffix + "." + std::to_string(n) + ".bak";
    const db_value into[] = {db_value::of(path)};
    // VACUUM cannot run inside a transaction, so the copy has to be made before begin_write().
    if (const result<void> copied = run("VACUUM INTO $1", into, {}); !copied)
      return failure{copied.error()};
    return path;
  }

  // The journal's mode is changed outside any transaction and without the
  // busy handler: several stations opening a new file at once take turns.
  result<void> ready_for_writers() override {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
    for (;;) {
      std::string mode;
      result<void> asked = run("PRAGMA journal_mode", {}, [&](const db_row& r) {
        mode = r.empty() ? "" : r[0].text;
        return false;
      });
      // The mode is kept in the file, so a database already in WAL needs no switch. The query
      // above is reset by then, as run() does so when the callback returns false.
      if (asked && mode != "wal")
        asked = script("PRAGMA journal_mode = WAL");
      // Unlike the journal's mode, this setting belongs to the connection and is made at every
      // opening.
      if (asked)
        return script("PRAGMA synchronous = NORMAL");
      // The low byte is the primary code: 517, a busy snapshot, gives 5, SQLITE_BUSY. Busy or
      // locked is tried again until the time is up; any other error is returned at once.
      const int code = sqlite3_errcode(db_) & 0xff;
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() > until)
        return asked;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  int limit_ms_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  static db_value column(sqlite3_stmt* s, int c) {
    switch (sqlite3_column_type(s, c)) {
      case SQLITE_INTEGER:
        return db_value::of(static_cast<int64_t>(sqlite3_column_int64(s, c)));
      case SQLITE_FLOAT:
        return db_value::of(sqlite3_column_double(s, c));
      case SQLITE_TEXT: {
        // The text is fetched before its length, since fetching may convert it to UTF-8 and the
        // length must be that of the converted bytes.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        return db_value::of(std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(s, c))));
      }
      case SQLITE_BLOB: {
        // An empty blob comes as a null pointer with length 0, which a string_view can hold.
        const auto* b = static_cast<const char*>(sqlite3_column_blob(s, c));
        return db_value::bytes(
            std::string_view(b, static_cast<size_t>(sqlite3_column_bytes(s, c))));
      }
      default:
        return {};
    }
  }
  // Reads the connection's latest error, so it is called before another SQLite call can replace
  // the message.
  failure error() const { return failure{quoted_name(name_) + ": " + sqlite3_errmsg(db_)}; }

  sqlite3* db_;
  std::string name_;
  // Each statement prepared once.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  std::string insert_table_, insert_columns_, insert_sql_;
  size_t insert_per_row_ = 0;
};

}  // namespace

// The connection takes over `db` and closes it in its destructor.
std::unique_ptr<database> sqlite_database(sqlite3* db, std::string name) {
  return std::make_unique<sqlite_connection>(db, std::move(name));
}

}  // namespace otptool
