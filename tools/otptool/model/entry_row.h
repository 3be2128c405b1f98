// An entry as one row of named columns: the one walk of the record that
// every row-shaped output writes through (CSV, the database's entries
// table), so that each names and tells the same values. The columns follow
// the sections' table and the metrics' table: a new metric is a new column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/entry_record.h"

namespace otptool {

enum class cell_kind : uint8_t {
  integer,
  real,
  single,  // a single-precision value, told at its own precision
  text,
  name_bytes,  // the entry's name as bytes, given only where it is not UTF-8
};

struct row_column {
  std::string name;  // "af_distance", "lsc_r_falloff_pct"
  cell_kind kind;
  bool csv;  // also a CSV column (CSV keeps the columns it has always had)
};

// Every column, in order; the lot's own part (the warnings) last.
const std::vector<row_column>& entry_columns();
// How many of them the worker's walk gives: the rest is the lot's part.
size_t entry_columns_before_lot_part();

// Takes the cells of one row, in the columns' order, each by its kind or as
// a NULL; text is UTF-8 (a name's bytes made readable), except in a
// name_bytes cell, which carries the name's bytes as they are.
class row_writer {
 public:
  virtual ~row_writer() = default;
  virtual void null(size_t column) = 0;
  virtual void integer(size_t column, int64_t v) = 0;
  virtual void real(size_t column, double v) = 0;
  virtual void single(size_t column, float v) = 0;
  virtual void text(size_t column, std::string_view v) = 0;
};

// The cells of the entry's own part, then of the lot's part.
void write_entry_cells(const entry_record& r, row_writer& w);
void write_lot_cells(const entry_record& r, row_writer& w);

// A list as one cell: "a; b".
std::string joined_cell(const std::vector<std::string>& parts);

}  // namespace otptool
