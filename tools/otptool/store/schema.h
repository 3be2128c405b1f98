// The tables and views a line's history is kept in (docs/database.md),
// versioned in the database itself: made in an empty database, used as they
// are in one of this version, brought forward from an older one of ours,
// refused in any other (another program's, a newer otptool's, a file that
// is no database).
#pragma once

#include <cstdint>

#include "io/result.h"
#include "store/database.h"

namespace otptool {

inline constexpr int64_t kSchemaVersion = 4;

// Checks the database is ours, of this version or an older one, and with
// `write` makes the schema where there is none, or brings an older one to
// this version in one transaction, after a copy of the database is kept
// (SQLite: beside it, DB.schema-N.bak). A database refused is not written.
// `now` and `tool_version` are recorded with the version. What changed is
// said in the line it returns ("" when nothing did).
result<std::string> open_schema(database& db, bool write, const std::string& tool_version,
                                const std::string& now);

// The entries table's columns after its key (run_id, seq): the row walk's.
std::string entry_column_list();

}  // namespace otptool
