// CSV (RFC 4180): a header row, then one row per entry, unreadable ones
// included, with the columns of model/entry_row that CSV has (listed in
// docs/otptool.md), each field as output/csv_field makes it. Rows end in
// CRLF. Streams as JSON Lines does.
#include <cstdio>

#include "io/names.h"
#include "io/number_text.h"
#include "model/entry_row.h"
#include "output/csv_field.h"
#include "output/printer.h"

namespace otptool {

namespace {

// The CSV columns' cells of a row, each after a comma but the row's first.
class csv_cells : public row_writer {
 public:
  explicit csv_cells(bool first) : first_(first) {}
  void null(size_t column) override { put(column, ""); }
  void integer(size_t column, int64_t v) override { put(column, std::to_string(v)); }
  void real(size_t column, double v) override { put(column, number_text(v)); }
  void single(size_t column, float v) override { put(column, number_text(v)); }
  void text(size_t column, std::string_view v) override {
    const bool bytes = entry_columns()[column].kind == cell_kind::name_bytes;
    put(column, csv_field(csv_text_cell(bytes ? quoted_name(v) : std::string(v))));
  }
  std::string take() { return std::move(row_); }

 private:
  void put(size_t column, const std::string& cell) {
    if (!entry_columns()[column].csv)
      return;
    if (!first_)
      row_ += ',';
    first_ = false;
    row_ += cell;
  }
  bool first_;
  std::string row_;
};

class csv_lot : public lot_printer {
 public:
  std::string begin() const override {
    std::string row;
    for (const row_column& c : entry_columns()) {
      if (c.csv)
        row += (row.empty() ? "" : ",") + c.name;
    }
    return row + "\r\n";
  }

  entry_text entry(const entry_record& r, size_t) const override {
    csv_cells cells(true);
    write_entry_cells(r, cells);
    return {cells.take(), "\r\n"};
  }

  // The last column.
  std::string lot_part(const entry_record& r) const override {
    csv_cells cells(false);
    write_lot_cells(r, cells);
    return cells.take();
  }

  std::string end(const lot_summary&) const override { return ""; }
};

}  // namespace

std::unique_ptr<lot_printer> csv_printer(const lot_context&) {
  return std::make_unique<csv_lot>();
}

}  // namespace otptool
