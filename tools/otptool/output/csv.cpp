// CSV (RFC 4180): a header row, then one row per entry, unreadable ones
// included, with fixed columns (listed in docs/otptool.md). A field holding a
// comma, a quote or a line break is quoted, its quotes doubled. Rows end in
// CRLF. Streams as JSON Lines does. The metrics' columns follow the table
// of metrics. A text cell (a name, an error, a reason, a warning) that
// begins with =, +, -, @, a tab or a carriage return gets a leading ', so
// that a spreadsheet shows it rather than running it as a formula.
#include <cstdio>

#include "io/names.h"
#include "io/number_text.h"
#include "output/printer.h"

namespace otptool {

namespace {

// The columns before the metrics', and after them the warnings.
// The columns before the sections' states and reasons.
const char* const kEntryColumns[] = {"file",       "file_bytes", "bytes", "status",
                                     "error_mask", "errors",     "error"};
// The columns after them, before the metrics'.
const char* const kValueColumns[] = {"module_id",           "date",
                                     "awb_r_over_g",        "awb_b_over_g",
                                     "awb_gr_over_gb",      "awb_golden_r_over_g",
                                     "awb_golden_b_over_g", "awb_golden_gr_over_gb"};

// Text a spreadsheet would take for a formula, made inert.
std::string text_cell(const std::string& text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    return "'" + text;
  return text;
}

std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text)
    out += c == '"' ? "\"\"" : std::string(1, c);
  return out + "\"";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i)
    out += (i ? "; " : "") + parts[i];
  return out;
}

class csv_lot : public lot_printer {
 public:
  std::string begin() const override {
    std::string row;
    auto column = [&](const std::string& name) { row += (row.empty() ? "" : ",") + name; };
    for (const char* c : kEntryColumns)
      column(c);
    for (size_t i = 0; i < kSectionCount; ++i) {
      column(std::string(section_name(i)) + "_state");
      column(std::string(section_name(i)) + "_reason");
    }
    for (const char* c : kValueColumns)
      column(c);
    for (const metric& m : kMetrics) {
      for (size_t p = 0; m.csv && p < planes_of(m); ++p)
        column(csv_column(m, p));
    }
    column("warnings");
    return row + "\r\n";
  }

  entry_text entry(const entry_record& r, size_t) const override {
    std::vector<std::string> f;
    f.push_back(text_cell(utf8_text(r.file)));
    f.push_back(is_utf8(r.file) ? "" : text_cell(quoted_name(r.file)));
    const bool judged = r.judged();
    const bool read = r.status != verdict::unreadable;
    f.push_back(read ? std::to_string(r.bytes) : "");
    f.push_back(to_string(r.status));
    f.push_back(judged ? std::to_string(r.mask) : "");
    f.push_back(judged ? joined(error_names(r.mask)) : "");
    f.push_back(text_cell(utf8_text(r.error)));
    for (size_t i = 0; i < kSectionCount; ++i) {
      f.push_back(read ? to_string(r.sections[i]) : "");
      f.push_back(read ? text_cell(r.reasons[i].text) : "");
    }
    if (r.module) {
      f.push_back(std::to_string(r.module->id));
      f.push_back(date_text(*r.module));
    } else {
      f.insert(f.end(), 2, "");
    }
    for (size_t i = 0; i < awb_values::count; ++i)
      f.push_back(r.awb ? number_text(r.awb->ratios[i]) : "");
    for (const metric& m : kMetrics) {
      for (size_t p = 0; m.csv && p < planes_of(m); ++p) {
        const std::optional<double> v = r.metrics.get(m.id, p);
        f.push_back(v ? number_text(*v) : "");
      }
    }
    std::string row;
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0)
        row += ',';
      row += field(f[i]);
    }
    return {row, "\r\n"};
  }

  // The last column.
  std::string lot_part(const entry_record& r) const override {
    std::string cell(1, ',');
    cell += field(text_cell(utf8_text(joined(r.warning_lines(false)))));
    return cell;
  }

  std::string end(const lot_totals&) const override { return ""; }
};

}  // namespace

std::unique_ptr<lot_printer> csv_printer(const lot_context&) {
  return std::make_unique<csv_lot>();
}

}  // namespace otptool
