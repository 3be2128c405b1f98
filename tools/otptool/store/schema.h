// The tables and views a line's history is kept in (docs/database.md),
// versioned in the database itself: made in an empty database, used as they
// are in one of this version, refused in any other (another program's, a
// newer otptool's, a file that is no database).
#pragma once

#include <cstdint>

#include "io/result.h"
#include "store/database.h"

namespace otptool {

inline constexpr int64_t kSchemaVersion = 1;

// Makes the schema where there is none (`write`), or checks it is ours
// and of this version; a database refused is not written.
// `now` and `tool_version` are recorded with a schema made.
result<void> open_schema(database& db, bool write, const std::string& tool_version,
                         const std::string& now);

// The entries table's columns after its key (run_id, seq): the row walk's.
std::string entry_column_list();

}  // namespace otptool
