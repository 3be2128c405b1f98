/*
 * Turns stored entry rows back into entry_record values and sums up the runs a selection takes.
 * Both public functions build their WHERE clause with selected_runs, so the page's head and its
 * entries cover the same runs. read_recorded_entries selects the columns in the order of
 * entry_columns(), and row_reader depends on that order to find a cell by name. Each row becomes a
 * record that goes straight to the caller's callback, so a long history is not gathered here.
 */
#include "store/recorded_entries.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "model/entry_row.h"
#include "store/schema.h"

namespace otptool {

namespace {

// The selection's conditions over runs aliased r: the runs' filter and the
// run if one is named; a run that did not finish among them, with what it
// recorded.
sql_conditions selected_runs(const recorded_selection& s) {
  // The named run is a further condition beside the filter, so a run the filter leaves out yields
  // nothing even when it is named.
  sql_conditions where = run_conditions(s.filter);
  if (s.run)
    where.add("r.id = CAST($ AS BIGINT)", db_value::of(*s.run));
  return where;
}

// Looks up a row's cells by column name. It keeps a reference to the row, so it must not outlive
// the callback that received it; the name index is built once and shared by later readers.
class row_reader {
 public:
  explicit row_reader(const db_row& r) : r_(r) {
    static const std::map<std::string, size_t> index = [] {
      std::map<std::string, size_t> m;
      for (size_t i = 0; i < entry_columns().size(); ++i)
        m[entry_columns()[i].name] = i;
      return m;
    }();
    index_ = &index;
  }
  // A name that is not among entry_columns() throws std::out_of_range; it is not taken for an
  // empty cell.
  const db_value& at(const std::string& name) const { return r_[index_->at(name)]; }
  std::optional<std::string> text(const std::string& name) const { return at(name).text_or_none(); }
  std::optional<double> number(const std::string& name) const {
    const db_value& v = at(name);
    if (v.kind == db_value::type::real)
      return v.real;
    if (v.kind == db_value::type::integer)
      return static_cast<double>(v.integer);
    return std::nullopt;
  }
  // A whole number as the row walk wrote it; 0 where the cell holds none
  // (a real beyond what an integer holds, or not a number at all).
  int64_t whole(const std::string& name) const {
    const db_value& v = at(name);
    if (v.kind == db_value::type::integer)
      return v.integer;
    // The bounds lie just inside the range of int64_t (about 9.22e18), since casting a double
    // beyond it is undefined. NaN fails both comparisons and ends as 0; 3.7 becomes 3.
    if (v.kind == db_value::type::real && v.real > -9.2e18 && v.real < 9.2e18)
      return static_cast<int64_t>(v.real);
    return 0;
  }
  // A single-precision value: one beyond its range is its infinity.
  std::optional<float> single(const std::string& name) const {
    const std::optional<double> v = number(name);
    if (!v)
      return std::nullopt;
    // NaN is let through by name because it would fail the range comparison. A value such as 1e39
    // is above the largest float, about 3.4e38, and becomes positive infinity below.
    if (std::isnan(*v) || std::abs(*v) <= std::numeric_limits<float>::max())
      return static_cast<float>(*v);
    return *v > 0 ? std::numeric_limits<float>::infinity()
                  : -std::numeric_limits<float>::infinity();
  }

 private:
  const db_row& r_;
  const std::map<std::string, size_t>* index_;
};

// Rebuilds a section's reason from its two cells. Parsing runs without exceptions: broken JSON
// gives a value that is no object, which leads to an empty reason, and the readable text is filled
// in either way.
section_reason reason_of(const std::string& section, const row_reader& in) {
  const std::optional<std::string> data = in.text(section + "_reason_data");
  const nlohmann::json j = data ? nlohmann::json::parse(*data, nullptr, false) : nlohmann::json();
  // Its kind and numbers as the row walk wrote them; any other is none.
  auto number = [&](const char* key) {
    // A missing key, a negative number, a fraction or anything above UINT32_MAX reads as 0, so the
    // cast cannot cut a value short.
    const auto v = j.find(key);
    return v != j.end() && v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX
               ? static_cast<unsigned>(v->get<uint64_t>())
               : 0u;
  };
  const auto kind = j.is_object() ? j.find("kind") : j.end();
  section_reason why = j.is_object() && kind != j.end() && kind->is_string()
                           ? reason_from_data(kind->get<std::string>(), number)
                           : section_reason{};
  why.text = in.text(section + "_reason").value_or("");
  return why;
}

// Splits at each "; ": "a; b" finds the separator at 1, stores "a", goes on from 3 and stores "b"
// after the loop. An empty cell gives one empty part, not an empty list.
std::vector<std::string> split_cell(const std::string& cell) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = cell.find("; ", at)) != std::string::npos; at = next + 2)
    parts.push_back(cell.substr(at, next - at));
  parts.push_back(cell.substr(at));
  return parts;
}

entry_record record_of(const db_row& row) {
  const row_reader in(row);
  entry_record r;
  const db_value& bytes = in.at("file_bytes");
  // The name's raw bytes win where the row holds them; the text column is used only when that cell
  // is null.
  r.file = bytes.null() ? in.text("file").value_or("") : bytes.text;
  r.bytes = static_cast<size_t>(in.whole("bytes"));
  r.image_sha256 = in.text("image_sha256").value_or("");
  const std::string status = in.text("status").value_or("");
  r.status = verdict_named(status);
  r.error = in.text("error").value_or("");
  r.mask = static_cast<uint32_t>(in.whole("error_mask"));
  for (size_t s = 0; s < kSectionCount; ++s) {
    const std::string name = section_name(s);
    const std::string state = in.text(name + "_state").value_or("not run");
    r.sections[s] = state_named(state);
    r.reasons[s] = reason_of(name, in);
  }
  // The fixed offsets need a ten-character date: "2026-12-24" gives year 26, month 12 and day 24.
  // With any other length the module stays unset, its id included. Parts that are not digits
  // remain 0.
  if (const std::optional<std::string> date = in.text("date"); date && date->size() == 10) {
    module_info m{};
    m.id = static_cast<unsigned>(in.whole("module_id"));
    std::from_chars(date->data() + 2, date->data() + 4, m.year);
    std::from_chars(date->data() + 5, date->data() + 7, m.month);
    std::from_chars(date->data() + 8, date->data() + 10, m.day);
    r.module = m;
  }
  // The first ratio decides whether the record has these values at all; a later ratio that is null
  // then counts as 0.
  if (in.number(std::string("awb_") + kAwbNames[0])) {
    awb_values a{};
    for (size_t i = 0; i < awb_values::count; ++i) {
      const std::string name = std::string("awb_") + kAwbNames[i];
      a.ratios[i] = in.single(name).value_or(0);
      a.codes[i] = static_cast<uint16_t>(in.whole(name + "_code"));
    }
    r.awb = a;
  }
  // A null cell reads as an empty object, and broken JSON fails the is_object() test below, so
  // both mean that no gap is known.
  const nlohmann::json gaps =
      nlohmann::json::parse(in.text("metric_gaps").value_or("{}"), nullptr, false);
  for (const metric& m : kMetrics) {
    for (size_t p = 0; p < planes_of(m); ++p) {
      const std::string column = csv_column(m, p);
      // A stored value or a recorded gap marks the metric's section as measured; a column with
      // neither leaves the section as it was.
      if (const std::optional<double> v = in.number(column)) {
        r.metrics.set(m.id, *v, p);
        r.metrics.measured[m.section] = true;
      } else if (gaps.is_object() && gaps.contains(column)) {
        // Gaps are stored by name and matched against the enum from 1 to right_gains_all_zero, so
        // a value added after that one needs this bound moved. A name that matches none sets no
        // gap, yet the section still counts as measured.
        for (size_t g = 1; g <= static_cast<size_t>(metric_gap::right_gains_all_zero); ++g) {
          if (gaps[column] == to_string(static_cast<metric_gap>(g)))
            r.metrics.set_gap(m.id, static_cast<metric_gap>(g), p);
        }
        r.metrics.measured[m.section] = true;
      }
    }
  }
  // Must follow the metrics loop, which sets the flag tested here.
  if (r.metrics.measured[kAf]) {
    r.af =
        af_codes{static_cast<int>(in.whole("af_macro")), static_cast<int>(in.whole("af_infinity")),
                 static_cast<int>(in.whole("af_start"))};
  }
  // The identical calibration's warning is the lot's, told again by
  // identical_to; the others are the entry's own.
  if (const std::optional<std::string> w = in.text("warnings")) {
    r.warnings = split_cell(*w);
    // The lot's warning is the last part of the cell: "a; b; c" with identical_to set leaves "a"
    // and "b".
    if (in.text("identical_to") && !r.warnings.empty())
      r.warnings.pop_back();
  }
  r.identical_to = in.text("identical_to");
  return r;
}

}  // namespace

result<void> read_recorded_entries(database& db, const recorded_selection& s,
                                   const std::function<bool(const entry_record&)>& take) {
  std::string columns;
  for (const row_column& c : entry_columns())
    columns += (columns.empty() ? "e." : ", e.") + c.name;
  const sql_conditions where = selected_runs(s);
  // The run's id stands between start time and seq so that two runs begun at the same time do not
  // mix their entries.
  return db.run("SELECT " + columns + " FROM entries e JOIN runs r ON r.id = e.run_id WHERE " +
                    where.text() + " ORDER BY r.started_at, r.id, e.seq",
                where.params(), [&](const db_row& row) { return take(record_of(row)); });
}

// Reads every selected run, newest first: the first row supplies the result's details, and all
// rows, that one included, are counted. No matching run gives none, which is not a failure.
result<std::optional<recorded_run>> newest_recorded_run(database& db, const recorded_selection& s) {
  const sql_conditions where = selected_runs(s);
  std::optional<recorded_run> newest;
  size_t runs = 0;
  const result<void> read = db.run(
      "SELECT r.id, r.started_at, r.plugin_path, r.plugin_machine, r.limits, r.finished, "
      "r.station, r.lot "
      "FROM runs r WHERE " +
          where.text() + " ORDER BY r.started_at DESC, r.id DESC",
      where.params(), [&](const db_row& row) {
        if (!newest) {
          // The two zeros are the places of runs and unfinished, which the counting fills in.
          newest =
              recorded_run{row[0].integer,        row[1].text, row[2].text, row[3].text,
                           row[4].text_or_none(), 0,           0,           row[6].text_or_none(),
                           row[7].text_or_none()};
        }
        ++runs;
        newest->unfinished += row[5].integer != 1;
        return true;
      });
  if (!read)
    return failure{read.error()};
  if (newest)
    newest->runs = runs;
  return newest;
}

}  // namespace otptool
