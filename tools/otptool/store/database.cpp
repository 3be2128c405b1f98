/*
 * Turns a --db argument into an open connection in two steps: parse_db_url decides between SQLite
 * and PostgreSQL and turns down what cannot name a database, then open_database connects and wraps
 * the handle. libpq is loaded at run time, so load_libpq must succeed before pq() is used; both
 * steps see to that themselves, and an SQLite user never needs the library.
 */
#include "store/database.h"
#include "store/libpq.h"

#include <sqlite3.h>

#include "io/names.h"

namespace otptool {

std::unique_ptr<database> sqlite_database(sqlite3* db, std::string name);
std::unique_ptr<database> postgres_database(PGconn* db, std::string name);

namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// libpq reads a password from PGPASSWORD, ~/.pgpass or PGPASSFILE; one in
// the URL would stand in the shell's history, the process list, the runs'
// recorded options and every error line naming the database.
result<void> refuse_password(const std::string& conninfo) {
  // The message belongs to libpq, so it is copied before it is freed; it can be null when memory
  // ran out.
  char* why = nullptr;
  PQconninfoOption* options = pq().conninfoParse(conninfo.c_str(), &why);
  if (options == nullptr) {
    const std::string message = why != nullptr ? why : "cannot be read";
    pq().freemem(why);
    return failure{"--db: not a PostgreSQL connection string: " + one_line(message)};
  }
  bool password = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // An empty password counts as none. The list ends at the entry whose keyword is null.
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0')
      password = true;
  }
  pq().conninfoFree(options);
  if (password)
    return failure{
        "--db: the connection string holds a password; give it in ~/.pgpass, PGPASSFILE or "
        "PGPASSWORD instead"};
  return {};
}

}  // namespace

// "ERROR: a\nDETAIL: b\n" becomes "ERROR: a DETAIL: b"; the end is trimmed first, so that a last
// line break leaves no blank.
std::string one_line(std::string m) {
  while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
    m.pop_back();
  for (char& c : m) {
    if (c == '\n')
      c = ' ';
  }
  return m;
}

result<db_url> parse_db_url(const std::string& url) {
  if (starts_with(url, "postgresql://") || starts_with(url, "postgres://")) {
    if (const result<void> loaded = load_libpq(); !loaded)
      return failure{"--db: " + loaded.error()};
    if (const result<void> safe = refuse_password(url); !safe)
      return failure{safe.error()};
    return db_url{db_kind::postgresql, url};
  }
  const std::string path = starts_with(url, "sqlite:") ? url.substr(7) : url;
  if (path.empty())
    return failure{"--db " + quoted_name(url) + ": names no file"};
  // Tested after the prefix is cut, so "sqlite:-" is refused too.
  if (path == "-")
    return failure{"--db -: a database is a file or a server, not standard output"};
  return db_url{db_kind::sqlite, path};
}

result<std::unique_ptr<database>> open_database(const db_url& url, bool create) {
  if (url.kind == db_kind::sqlite) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // SQLite mostly hands back a handle even when opening fails; it holds the message, so it is
    // read before the handle is closed.
    if (sqlite3_open_v2(url.target.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close_v2(db);
      return failure{quoted_name(url.target) + ": " + message};
    }
    return sqlite_database(db, url.target);
  }
  if (const result<void> loaded = load_libpq(); !loaded)
    return failure{url.target + ": " + loaded.error()};
  PGconn* db = pq().connectdb(url.target.c_str());
  // A failed connection is an object too, and must be finished once its message is copied.
  if (pq().status(db) != CONNECTION_OK) {
    const std::string message = one_line(pq().errorMessage(db));
    pq().finish(db);
    return failure{url.target + ": " + message};
  }
  // The server's notices ("relation already exists, skipping") are not
  // the tool's to print.
  pq().setNoticeProcessor(
      db, [](void*, const char*) {}, nullptr);
  return postgres_database(db, url.target);
}

}  // namespace otptool
