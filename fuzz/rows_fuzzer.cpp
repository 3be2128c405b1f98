// Rows read back from a database that another version or a hand made: an
// entry whose every column holds what the input says (NULL, an integer, a
// real, a text or bytes of any kind) reads back as a record or one
// message; nothing escapes, and no row crashes, hangs or takes memory
// without bound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/recorded_entries.h"
#include "store/schema.h"

namespace {

struct line {
  std::unique_ptr<otptool::database> db;
  std::vector<std::string> columns;
};

// This process's database, its schema made and one run in it.
line& the_line() {
  static line l = [] {
    line made;
    static const std::string path = "/tmp/otptool-rows-fuzz." + std::to_string(getpid()) + ".db";
    std::remove(path.c_str());
    std::atexit([] {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
    });
    auto db = otptool::open_database({otptool::db_kind::sqlite, path}, otptool::db_access::write);
    if (!db || !otptool::open_schema(**db, true, "fuzz", "2026-01-01T00:00:00Z"))
      __builtin_trap();
    made.db = std::move(*db);
    if (const otptool::result<void> run = made.db->run(
            "INSERT INTO runs (id, started_at, ended_at, finished, exit_status, command, "
            "tool_version, plugin_path, plugin_sha256, plugin_machine, options, host) VALUES (1, "
            "'2026-01-01T00:00:00Z', '2026-01-01T00:00:01Z', 1, 0, 'check', 'fuzz', 'p', 's', "
            "'x86-64', '{}', 'h')");
        !run) {
      std::fprintf(stderr, "%s\n", run.error().c_str());
      __builtin_trap();
    }
    const std::string list = otptool::entry_column_list();  // ", file, ..."
    for (size_t at = 0; at < list.size();) {
      const size_t start = list.find_first_not_of(", ", at);
      if (start == std::string::npos)
        break;
      const size_t end = list.find(',', start);
      made.columns.push_back(list.substr(start, end - start));
      at = end == std::string::npos ? list.size() : end;
    }
    return made;
  }();
  return l;
}

// The next value the input gives: its kind, then its bytes.
otptool::db_value take(const uint8_t*& data, size_t& size) {
  otptool::db_value v;
  if (size == 0)
    return v;
  const uint8_t kind = *data++;
  --size;
  const size_t n = size == 0 ? 0 : std::min<size_t>(*data++ % 40, --size);
  std::string bytes(reinterpret_cast<const char*>(data), n);
  data += n;
  size -= n;
  switch (kind % 6) {
    case 0:
      return v;
    case 1: {
      int64_t i = 0;
      std::memcpy(&i, bytes.data(), std::min(bytes.size(), sizeof i));
      return otptool::db_value::of(i);
    }
    case 2: {
      double d = 0;
      std::memcpy(&d, bytes.data(), std::min(bytes.size(), sizeof d));
      return otptool::db_value::of(d);
    }
    case 3:
      return otptool::db_value::bytes(bytes);
    default:
      return otptool::db_value::of(std::string_view(bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  line& l = the_line();
  if (const otptool::result<void> cleared = l.db->run("DELETE FROM entries"); !cleared) {
    std::fprintf(stderr, "%s\n", cleared.error().c_str());
    __builtin_trap();
  }
  std::string sql = "INSERT INTO entries (run_id, seq";
  std::string values = ") VALUES (1, 0";
  std::vector<otptool::db_value> params;
  for (const std::string& c : l.columns) {
    otptool::db_value v = take(data, size);
    if (v.null())
      continue;  // left to the column's default (NULL)
    params.push_back(std::move(v));
    sql += ", " + c;
    values += ", $" + std::to_string(params.size());
  }
  // A row the table's own checks refuse is no row.
  if (!l.db->run(sql + values + ")", params))
    return 0;
  size_t read = 0;
  const otptool::result<void> r = otptool::read_recorded_entries(
      *l.db, otptool::recorded_selection{1, {}}, [&](const otptool::entry_record&) {
        ++read;
        return true;
      });
  if (!r && r.error().empty())
    __builtin_trap();
  if (r && read != 1)
    __builtin_trap();  // the row, read back
  return 0;
}
