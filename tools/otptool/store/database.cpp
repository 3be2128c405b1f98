#include "store/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include "store/libpq.h"

#include <sqlite3.h>

#include "io/input_file.h"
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

namespace {

// libpq's keyword form, "dbname=line user=station_a": its first word one of
// libpq's keywords and "=". A file of such a name is sqlite:NAME.
bool keyword_form(const std::string& url) {
  static const char* const kKeywords[] = {"host",
                                          "hostaddr",
                                          "port",
                                          "dbname",
                                          "user",
                                          "password",
                                          "passfile",
                                          "service",
                                          "sslmode",
                                          "connect_timeout",
                                          "options",
                                          "application_name",
                                          "target_session_attrs"};
  const size_t start = url.find_first_not_of(" \t");
  if (start == std::string::npos)
    return false;
  const size_t equals = url.find('=', start);
  if (equals == std::string::npos)
    return false;
  std::string key = url.substr(start, equals - start);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
    key.pop_back();
  for (const char* k : kKeywords) {
    if (key == k)
      return true;
  }
  return false;
}

}  // namespace

result<db_url> parse_db_url(const std::string& url) {
  if (starts_with(url, "postgresql://") || starts_with(url, "postgres://") || keyword_form(url)) {
    if (const result<void> loaded = load_libpq(); !loaded)
      return failure{"--db: " + loaded.error()};
    if (const result<void> safe = refuse_password(url); !safe)
      return failure{safe.error()};
    return db_url{db_kind::postgresql, url};
  }
  const std::string path = starts_with(url, "sqlite:") ? url.substr(7) : url;
  if (path.empty())
    return failure{"--db " + quoted_name(url) + ": names no file"};
  if (path == "-")
    return failure{"--db -: a database is a file or a server, not standard output"};
  return db_url{db_kind::sqlite, path};
}

std::string insert_row_sql(std::string_view table, std::string_view columns, size_t per_row) {
  std::string sql = "INSERT INTO ";
  sql.append(table).append(" (").append(columns).append(") VALUES (");
  for (size_t c = 1; c <= per_row; ++c)
    sql.append(c == 1 ? "$" : ", $").append(std::to_string(c));
  return sql + ')';
}

std::string shown_name(const db_url& url) {
  return url.kind == db_kind::sqlite ? quoted_name(url.target) : url.target;
}

std::vector<std::string> database_files(const db_url& url) {
  if (url.kind != db_kind::sqlite)
    return {};
  struct stat st;
  const std::string file = lstat(url.target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                               ? resolved_path(url.target)
                               : url.target;
  return {url.target, file + "-wal", file + "-shm", file + "-journal"};
}

namespace {

// A file URI of `path`, for SQLite's URI open.
std::string file_uri(const std::string& path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

// A connection is used by one thread at a time (a lot's writer, a serving
// thread's own): SQLite's mutexes on each call are left out.
result<sqlite3*> open_sqlite(const std::string& name, const std::string& target, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(target.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return failure{quoted_name(name) + ": " + message};
  }
  return db;
}

}  // namespace

result<std::unique_ptr<database>> open_database(const db_url& url, db_access access) {
  if (url.kind == db_kind::sqlite) {
    if (access == db_access::write) {
      result<sqlite3*> db =
          open_sqlite(url.target, url.target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      if (!db)
        return failure{db.error()};
      return sqlite_database(*db, url.target);
    }
    // Where this reader may write the file and its folder, it opens it as
    // a writer would but may not write (query_only), so that the log files
    // it makes are removed when it closes, as a writer's are; elsewhere
    // SQLite's read-only open.
    const size_t slash = url.target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : url.target.substr(0, slash + 1);
    if (::access(url.target.c_str(), W_OK) == 0 && ::access(dir.c_str(), W_OK) == 0) {
      result<sqlite3*> db = open_sqlite(url.target, url.target, SQLITE_OPEN_READWRITE);
      if (!db)
        return failure{db.error()};
      if (sqlite3_exec(*db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(*db);
        sqlite3_close_v2(*db);
        return failure{quoted_name(url.target) + ": " + message};
      }
      return sqlite_database(*db, url.target);
    }
    result<sqlite3*> db = open_sqlite(url.target, url.target, SQLITE_OPEN_READONLY);
    if (!db)
      return failure{db.error()};
    // A file in write-ahead-log mode whose shared-memory file this reader
    // may neither find nor make (a folder it may only read): with no log
    // beside it, every page is in the file itself, read as it is.
    sqlite3_extended_result_codes(*db, 1);
    const int probe =
        sqlite3_exec(*db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    if ((probe & 0xff) == SQLITE_READONLY || (probe & 0xff) == SQLITE_CANTOPEN) {
      sqlite3_close_v2(*db);
      db = open_sqlite(url.target, file_uri(url.target) + "?immutable=1",
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      if (!db)
        return failure{db.error()};
    }
    return sqlite_database(*db, url.target);
  }
  if (const result<void> loaded = load_libpq(); !loaded)
    return failure{url.target + ": " + loaded.error()};
  PGconn* db = pq().connectdb(url.target.c_str());
  if (pq().status(db) != CONNECTION_OK) {
    const std::string message = one_line(pq().errorMessage(db));
    pq().finish(db);
    return failure{url.target + ": " + message};
  }
  // The server's notices ("relation already exists, skipping") are not
  // the tool's to print.
  pq().setNoticeProcessor(
      db, [](void*, const char*) {}, nullptr);
  std::unique_ptr<database> opened = postgres_database(db, url.target);
  if (access == db_access::read) {
    if (const result<void> set =
            opened->script("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        !set)
      return failure{set.error()};
  }
  return opened;
}

}  // namespace otptool
