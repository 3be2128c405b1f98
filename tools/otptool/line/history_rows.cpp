/*
 * Turns a database cell into plain text, or a row into a JSON object, by branching on the cell's
 * stored kind; JSON keeps nulls and numbers as such, and a kind without its own case is taken as
 * text.
 */
#include "line/history_rows.h"

#include "io/names.h"
#include "io/number_text.h"

namespace otptool {

std::string cell_text(const db_value& v) {
  switch (v.kind) {
    case db_value::type::null:
      return "";
    case db_value::type::integer:
      return std::to_string(v.integer);
    case db_value::type::real:
      return number_text(v.real);
    default:
      return v.text;
  }
}

void write_row_object(json_writer& w, const std::vector<std::string>& columns, const db_row& r) {
  w.begin_object();
  for (size_t c = 0; c < columns.size(); ++c) {
    w.key(columns[c]);
    // Cells are matched to names by position, so the row needs one for each column.
    const db_value& v = r[c];
    switch (v.kind) {
      case db_value::type::null:
        w.null();
        break;
      case db_value::type::integer:
        w.value(v.integer);
        break;
      case db_value::type::real:
        w.number(v.real);
        break;
      default:
        w.value(v.text);
        break;
    }
  }
  w.end_object();
}

}  // namespace otptool
