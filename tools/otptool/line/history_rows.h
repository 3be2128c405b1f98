// A line's history rows (store/history: runs, a module's judgements) as
// every output tells them: each column under its name, a cell as text.
#pragma once

#include <string>
#include <vector>

#include "output/json_writer.h"
#include "store/database.h"

namespace otptool {

// A cell as the text and CSV outputs write it ("" for null).
std::string cell_text(const db_value& v);

// A row as one JSON object, each column under its name.
void write_row_object(json_writer& w, const std::vector<std::string>& columns, const db_row& r);

}  // namespace otptool
