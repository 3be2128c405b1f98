/*
 * Turns an entry record into one row of cells, each handed to a row_writer with its column number.
 * The column list is built once, and the two write functions walk the record in that same order,
 * with a running counter as the link between a value and its column. An absent value therefore
 * still takes its place, as a NULL. Adding, moving or dropping a column means changing the list
 * and the walk together, or later values land under the wrong names.
 */
#include "model/entry_row.h"

#include "io/names.h"
#include "io/printf_string.h"

namespace otptool {

namespace {

std::vector<row_column> make_columns() {
  std::vector<row_column> c = {
      {"file", cell_kind::text, true},          {"file_bytes", cell_kind::name_bytes, true},
      {"name", cell_kind::text, false},         {"image_sha256", cell_kind::text, false},
      {"bytes", cell_kind::integer, true},      {"status", cell_kind::text, true},
      {"error_mask", cell_kind::integer, true}, {"errors", cell_kind::text, true},
      {"error", cell_kind::text, true},
  };
  for (size_t i = 0; i < kSectionCount; ++i) {
    const std::string s = section_name(i);
    c.push_back({s + "_state", cell_kind::text, true});
    c.push_back({s + "_reason", cell_kind::text, true});
    c.push_back({s + "_reason_kind", cell_kind::text, false});
    c.push_back({s + "_reason_data", cell_kind::text, false});
  }
  c.push_back({"module_id", cell_kind::integer, true});
  c.push_back({"date", cell_kind::text, true});
  for (const char* name : kAwbNames)
    c.push_back({std::string("awb_") + name, cell_kind::single, true});
  for (const char* name : kAwbNames)
    c.push_back({std::string("awb_") + name + "_code", cell_kind::integer, false});
  // A metric takes one column per plane, so the walk has to repeat this same double loop over
  // kMetrics and planes_of.
  for (const metric& m : kMetrics) {
    for (size_t p = 0; p < planes_of(m); ++p)
      c.push_back({csv_column(m, p), m.integer ? cell_kind::integer : cell_kind::real, m.csv});
  }
  c.push_back({"metric_gaps", cell_kind::text, false});
  c.push_back({"warnings", cell_kind::text, true});
  c.push_back({"identical_to", cell_kind::text, false});
  return c;
}

// Writes cells in the columns' order, counting them.
struct cells {
  // Each call must use up exactly one column, NULL or not. Code that writes to `w` directly has to
  // advance `at` itself.
  row_writer& w;
  size_t at;
  void null() { w.null(at++); }
  void integer(std::optional<int64_t> v) { v ? w.integer(at++, *v) : null(); }
  void text(std::optional<std::string_view> v) { v ? w.text(at++, *v) : null(); }
  // "" is no value.
  void some_text(std::string_view v) { text(v.empty() ? std::nullopt : std::optional(v)); }
};

// The reason's data as JSON's reason_data has it, with the same keys.
std::string reason_data_json(const section_reason& r) {
  // The object is left open here and closed at the return, so each case adds its members with a
  // leading comma. An empty section with flag_offset 16 and flag 255 adds
  // ,"flag_offset":16,"flag":255 before the brace.
  std::string out = printf_string("{\"kind\":\"%s\"", to_string(r.what));
  switch (r.what) {
    case section_reason::kind::none:
      break;
    case section_reason::kind::cut_short:
      out += printf_string(",\"image_bytes\":%u,\"needs_first\":%u,\"needs_last\":%u",
                           r.image_bytes, r.needs_first, r.needs_last);
      break;
    case section_reason::kind::empty:
      out += printf_string(",\"flag_offset\":%u,\"flag\":%u", r.flag_offset, unsigned{r.flag});
      break;
    case section_reason::kind::checksum:
      out += printf_string(",\"first\":%u,\"last\":%u,\"computed\":%u,\"stored\":%u", r.sum_first,
                           r.sum_last, unsigned{r.computed}, unsigned{r.stored});
      break;
  }
  return out + "}";
}

}  // namespace

const std::vector<row_column>& entry_columns() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<row_column> columns = make_columns();
  return columns;
}

size_t entry_columns_before_lot_part() {
  // The 2 stands for the last two columns, warnings and identical_to. It must change with them,
  // since write_lot_cells starts counting from here.
  return entry_columns().size() - 2;
}

std::string joined_cell(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i)
      out += "; ";
    out += parts[i];
  }
  return out;
}

void write_entry_cells(const entry_record& r, row_writer& w) {
  cells c{w, 0};
  const bool judged = r.judged();
  // A rejected entry is read but not judged: it gives its size and section states, while its mask
  // and errors are NULL.
  const bool read = r.status != verdict::unreadable;
  c.text(utf8_text(r.file));
  c.text(is_utf8(r.file) ? std::nullopt : std::optional<std::string_view>(r.file));
  c.text(utf8_text(last_part(r.file)));
  c.some_text(r.image_sha256);
  c.integer(read ? std::optional<int64_t>(r.bytes) : std::nullopt);
  c.text(to_string(r.status));
  c.integer(judged ? std::optional<int64_t>(r.mask) : std::nullopt);
  c.text(judged ? std::optional<std::string>(joined_cell(error_names(r.mask))) : std::nullopt);
  c.some_text(utf8_text(r.error));
  for (size_t i = 0; i < kSectionCount; ++i) {
    const section_reason& why = r.reasons[i];
    c.text(read ? std::optional<std::string_view>(to_string(r.sections[i])) : std::nullopt);
    c.some_text(read ? why.text : std::string());
    // A section without a reason gets NULL for both kind and data, so no JSON object is written
    // for it.
    c.text(read && why.what != section_reason::kind::none
               ? std::optional<std::string_view>(to_string(why.what))
               : std::nullopt);
    c.text(read && why.what != section_reason::kind::none
               ? std::optional<std::string>(reason_data_json(why))
               : std::nullopt);
  }
  c.integer(r.module ? std::optional<int64_t>(r.module->id) : std::nullopt);
  c.text(r.module ? std::optional<std::string>(date_text(*r.module)) : std::nullopt);
  for (size_t i = 0; i < awb_values::count; ++i) {
    if (r.awb)
      w.single(c.at++, r.awb->ratios[i]);
    else
      c.null();
  }
  // The codes need a second pass because the columns list all the ratios before the first code.
  for (size_t i = 0; i < awb_values::count; ++i)
    c.integer(r.awb ? std::optional<int64_t>(r.awb->codes[i]) : std::nullopt);
  for (const metric& m : kMetrics) {
    for (size_t p = 0; p < planes_of(m); ++p) {
      // The value is held as a double whatever the metric, so an integer metric is cast back,
      // which drops any fraction.
      const std::optional<double> v = r.metrics.get(m.id, p);
      if (!v)
        c.null();
      else if (m.integer)
        w.integer(c.at++, static_cast<int64_t>(*v));
      else
        w.real(c.at++, *v);
    }
  }
  // Gaps are keyed by column name, telling why a metric's cell is NULL. The first one opens the
  // brace and later ones add a comma. With no gap the string stays empty, and the cell is NULL,
  // not "{}".
  std::string gaps;
  for (const metric& m : kMetrics) {
    for (size_t p = 0; p < planes_of(m); ++p) {
      if (r.metrics.gap(m.id, p) != metric_gap::none)
        gaps += printf_string("%s\"%s\":\"%s\"", gaps.empty() ? "{" : ",", csv_column(m, p).c_str(),
                              to_string(r.metrics.gap(m.id, p)));
    }
  }
  c.some_text(gaps.empty() ? gaps : gaps + "}");
}

void write_lot_cells(const entry_record& r, row_writer& w) {
  // Counting starts at the lot's first column, so this works without write_entry_cells having run
  // on the same writer.
  cells c{w, entry_columns_before_lot_part()};
  c.some_text(utf8_text(joined_cell(r.warning_lines(false))));
  c.text(r.identical_to ? std::optional<std::string>(utf8_text(*r.identical_to)) : std::nullopt);
}

}  // namespace otptool
