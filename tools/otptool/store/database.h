// A connection to the database a line's runs are kept in: an SQLite file
// (the embedded default) or a PostgreSQL server (shared by many stations).
// Both take the same SQL, with parameters written $1, $2, ... and every
// value bound, never spliced into the text; where the two differ (the
// schema's key and byte types, taking the write lock, listing tables) the
// connection says its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/result.h"

namespace otptool {

struct db_value {
  enum class type : uint8_t { null, integer, real, text, blob };
  type kind = type::null;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // text, or a blob's bytes

  static db_value of(int64_t v) { return {type::integer, v, 0, {}}; }
  static db_value of(double v) { return {type::real, 0, v, {}}; }
  static db_value of(std::string_view v) { return {type::text, 0, 0, std::string(v)}; }
  static db_value bytes(std::string_view v) { return {type::blob, 0, 0, std::string(v)}; }
  // A text that may be absent: NULL where it is.
  static db_value text_or_null(const std::optional<std::string>& v) {
    return v ? of(*v) : db_value{};
  }
  bool null() const { return kind == type::null; }
  // A text column's value; none for NULL.
  std::optional<std::string> text_or_none() const {
    return null() ? std::nullopt : std::optional(text);
  }
  // A count or whole number, whichever type the database gives it in (a
  // SUM may come as a real); 0 for NULL.
  int64_t whole() const {
    return kind == type::integer ? integer : kind == type::real ? static_cast<int64_t>(real) : 0;
  }
};
using db_row = std::vector<db_value>;

enum class db_kind : uint8_t { sqlite, postgresql };

class database {
 public:
  virtual ~database() = default;
  virtual db_kind kind() const = 0;
  // How errors name it: the file, or the server's URL (which never holds
  // a password: the tool refuses one there).
  virtual const std::string& name() const = 0;
  // Its name as a line of the tool's says it (a file's quoted).
  virtual std::string shown() const = 0;
  // The schema's words for a column of bytes, and for the run's key, a
  // key the database generates.
  virtual const char* bytes_type() const = 0;
  virtual const char* generated_key() const = 0;

  // One statement; its rows, one at a time, to `row` (false stops them).
  // Statements are prepared once and kept.
  virtual result<void> run(std::string_view sql, std::span<const db_value> params = {},
                           const std::function<bool(const db_row&)>& row = {}) = 0;
  // Statements without parameters, one after another (the schema).
  virtual result<void> script(std::string_view sql) = 0;
  // Rows into `table`: its `columns` (names joined by ", "), `values` row
  // after row, `per_row` to a row. SQLite, in this process, inserts them
  // one by one, its fastest; PostgreSQL takes them in one COPY, one round
  // trip with no statement to parse or plan.
  virtual result<void> insert_rows(std::string_view table, std::string_view columns, size_t per_row,
                                   std::span<const db_value> values) = 0;
  // A transaction that writes, holding the lock writers take in turn
  // (SQLite's write lock at once; PostgreSQL's own locks, and with
  // `schema` a lock on changing the schema), and its end.
  virtual result<void> begin_write(bool schema) = 0;
  virtual result<void> commit() = 0;
  virtual void rollback() = 0;
  // The tables of the database (of the connection's schema on a server).
  virtual result<std::vector<std::string>> tables() = 0;
  // The columns of one of them, in their order.
  virtual result<std::vector<std::string>> columns(const std::string& table) = 0;
  // A copy of the whole database beside it, named with `suffix`, before
  // its schema changes; its name ("" where the server keeps none: its
  // schema changes in one transaction, undone whole if it fails).
  virtual result<std::string> keep_copy(const std::string& suffix) = 0;
  // Set once the database is known to be ours, before the first write:
  // SQLite's write-ahead log, so that readers and several writers share the
  // file.
  virtual result<void> ready_for_writers() = 0;
  // Each statement from now on is stopped once it has run this long (0: no
  // limit), and fails; a server's answer to a reader stays bounded.
  virtual result<void> limit_statements(int milliseconds) = 0;
};

// A client library's message as one line of the tool's: its lines joined,
// its trailing line break and blanks gone ("ERROR:  ..." and the detail
// lines of PostgreSQL's are one error).
std::string one_line(std::string message);

// What a --db URL names: "postgresql://..." or "postgres://..." (libpq's
// URIs), "sqlite:PATH", or else the path of an SQLite file.
struct db_url {
  db_kind kind;
  std::string target;  // the file's path, or libpq's connection string
};
result<db_url> parse_db_url(const std::string& url);

// How a line names the database: the file quoted, or the server's URL.
std::string shown_name(const db_url& url);

// The statement that inserts one row of `columns` (names joined by ", ")
// into `table`: "INSERT INTO t (a, b) VALUES ($1, $2)".
std::string insert_row_sql(std::string_view table, std::string_view columns, size_t per_row);

// The files the database is kept in: an SQLite file and its -wal, -shm and
// -journal, named as SQLite names them (after the file it opens, links
// followed); none for a server.
std::vector<std::string> database_files(const db_url& url);

// Opens the database. `write`: a run records into it (an SQLite file that
// does not exist is made); `read`: it is only read, with read access alone
// (SQLite's read-only open, PostgreSQL's read-only transactions), so that
// a quality engineer who may only read the line's file or the server's
// tables reads it. Nothing is written and nothing looked into here
// (store/schema does that).
enum class db_access : uint8_t { read, write };
result<std::unique_ptr<database>> open_database(const db_url& url, db_access access);

}  // namespace otptool
